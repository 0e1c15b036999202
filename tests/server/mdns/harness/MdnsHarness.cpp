// Runs the mDNS publisher as the server does, for the network tests:
//   mdns-harness NAME TYPE INSTANCE PORT
// starts it, waits up to 3000 ms for the name in use and prints it; SIGUSR1
// prints the name in use again (without waiting); SIGTERM or SIGINT stops it.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/mdns/Mdns.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: mdns-harness NAME TYPE INSTANCE PORT\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Blocked before any thread starts, so that only sigwait sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    {
        sarv::Mdns mdns(argv[1], argv[2], argv[3], std::atoi(argv[4]));
        if (mdns.start()) {
            std::printf("harness: name '%s'\n", mdns.publishedName(3000).c_str());
        } else {
            std::printf("harness: not started\n");
        }
        for (;;) {
            int sig = 0;
            if (sigwait(&signals, &sig) != 0) break;
            if (sig != SIGUSR1) break;
            std::printf("harness: name '%s'\n", mdns.publishedName(0).c_str());
        }
    }
    std::printf("harness: stopped\n");
    return 0;
}
