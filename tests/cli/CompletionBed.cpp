#include "CompletionBed.h"

#include "support/Subprocess.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// The words of a NUL-separated list.
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1)
        out.push_back(text.substr(start, nul - start));
    return out;
}

// Offered texts, then how many words the shell reads from each and those words, all
// NUL-separated. The shell reads an offer as it would on a command line, in this folder, so a
// command substitution left unquoted runs here too.
const char kCompleteScript[] = R"(
source "$1" || exit 97
source "$2" || exit 98
PATH=$3:$PATH
cd "$4" || exit 99
shift 4
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
COMPREPLY=()
_lumarodns_cli lumarodns-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
for offer in "${COMPREPLY[@]}"; do
    eval "set -- $offer"
    printf '%s\0%s\0' "$offer" "$#"
    printf '%s\0' "$@"
done
)";

} // namespace

TCompletionBed::TCompletionBed(const std::vector<std::string>& connectionNames) : FBin(FDir.File("bin")) {
    std::filesystem::create_directory(FBin);
    std::ofstream names(FBin + "/names", std::ios::binary);
    for (const std::string& name : connectionNames)
        names << name << '\n';
    const std::string fake = FBin + "/lumarodns-cli";
    std::ofstream(fake) << "#!/bin/sh\n"
                           "bin=$(dirname \"$0\")\n"
                           "[ \"$1\" = connections ] && exec cat \"$bin/names\"\n"
                           "for word in \"$@\"; do printf '%s\\0' \"$word\"; done >>\"$bin/calls\"\n"
                           "printf '\\n' >>\"$bin/calls\"\n";
    chmod(fake.c_str(), 0755);
}

std::vector<TCompletionBed::TOffer> TCompletionBed::Complete(const std::vector<std::string>& words) const {
    std::vector<std::string> argv = {"/bin/bash",
                                     "--norc",
                                     "--noprofile",
                                     "-c",
                                     kCompleteScript,
                                     "complete",
                                     LUMARO_BASH_COMPLETION,
                                     LUMARO_COMPLETION_SCRIPT,
                                     FBin,
                                     Folder()};
    argv.insert(argv.end(), words.begin(), words.end());
    const auto r = testsupport::RunProcess(argv);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    const std::vector<std::string> fields = Split(r.Out);
    std::vector<TOffer> offers;
    for (size_t i = 0; i + 1 < fields.size();) {
        TOffer offer{fields[i], {}};
        const size_t count = std::stoul(fields[i + 1]);
        i += 2;
        for (size_t k = 0; k < count && i < fields.size(); ++k)
            offer.Read.push_back(fields[i++]);
        offers.push_back(offer);
    }
    return offers;
}

std::vector<std::string> TCompletionBed::Texts(const std::vector<std::string>& words) const {
    std::vector<std::string> texts;
    for (const TOffer& offer : Complete(words))
        texts.push_back(offer.Text);
    return texts;
}

std::vector<std::vector<std::string>> TCompletionBed::Type(const std::string& input) const {
    const std::string rc = FDir.File("bashrc");
    std::ofstream(rc) << "source '" << LUMARO_BASH_COMPLETION << "'\n"
                      << "source '" << LUMARO_COMPLETION_SCRIPT << "'\n"
                      << "PATH='" << FBin << "':$PATH\n"
                      << "unset HISTFILE\nPS1='$ '\ncd '" << Folder() << "'\n";
    std::filesystem::remove(FBin + "/calls");

    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        const std::string home = "HOME=" + Folder();
        char* const argv[] = {const_cast<char*>("bash"),     const_cast<char*>("--rcfile"),
                              const_cast<char*>(rc.c_str()), const_cast<char*>("--noprofile"),
                              const_cast<char*>("-i"),       nullptr};
        char* const env[] = {const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>(home.c_str()),
                             const_cast<char*>("TERM=dumb"),          const_cast<char*>("LANG=C.UTF-8"),
                             const_cast<char*>("INPUTRC=/dev/null"),  nullptr};
        execve("/bin/bash", argv, env);
        _exit(127);
    }
    // Typed ahead: the terminal keeps it until readline reads it.
    const std::string keys = input + "exit\n";
    EXPECT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    std::string screen;
    // A shell that never exits would hang the test; it is ended after a generous wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        pollfd fd{master, POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the shell did not end; its screen:\n" << screen;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(&fd, 1, 500) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0)
            screen.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break; // EIO: the shell and everything it started have let go of the terminal
    }
    close(master);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;

    std::ifstream in(FBin + "/calls", std::ios::binary);
    std::vector<std::vector<std::string>> calls;
    for (std::string line; std::getline(in, line);)
        calls.push_back(Split(line));
    return calls;
}
