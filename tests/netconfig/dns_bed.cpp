// A bed of loopback DNS responders for test scripts: the one-click check against a private
// NetworkManager measures these instead of real servers.
//   lumaro-dns-bed PORT_FILE ADDRESS:DELAY_MS|ADDRESS:silent...
// Writes the shared port into PORT_FILE once every responder is bound, then serves until
// SIGTERM or SIGINT.
#include "support/LoopbackBed.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: lumaro-dns-bed PORT_FILE ADDRESS:DELAY_MS|ADDRESS:silent...\n");
        return 2;
    }
    std::vector<testbed::TResponderPlan> plans;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t colon = arg.find(':');
        if (colon == std::string::npos || arg.compare(0, 4, "127.") != 0) {
            std::fprintf(stderr, "lumaro-dns-bed: not ADDRESS:DELAY on 127/8: %s\n", argv[i]);
            return 2;
        }
        testbed::TResponderPlan s;
        s.Address = arg.substr(0, colon);
        const std::string what = arg.substr(colon + 1);
        if (what == "silent")
            s.Behaviour = testbed::TBehaviour::Silent;
        else
            s.DelayMs = std::atoi(what.c_str());
        plans.push_back(s);
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // Blocked before the bed's thread starts, so only sigwait below takes them.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    testbed::TLoopbackBed bed(plans);
    {
        const std::string tmp = std::string(argv[1]) + ".tmp";
        std::ofstream out(tmp);
        out << bed.Port() << "\n";
        out.close();
        if (!out || std::rename(tmp.c_str(), argv[1]) != 0) {
            std::fprintf(stderr, "lumaro-dns-bed: cannot write %s\n", argv[1]);
            return 1;
        }
    }
    int sig = 0;
    sigwait(&stop, &sig);
    return 0;
}
