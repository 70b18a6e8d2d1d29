// lumarodns-cli: the window's engine without the window, for scripts and servers, and the
// system command through which the window writes DNS settings. The commands stand in the
// command table (Commands.cpp).
#include "Cli.h"
#include "Writer.h"

#include <clocale>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Numbers are formatted locale-independently; keep the C locale anyway so nothing drifts.
    std::setlocale(LC_ALL, "C");
    cli::NoteStarter();
    return cli::RunCommandLine(cli::StartConsole(argc, argv));
}
