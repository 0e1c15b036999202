// vantrel-sarv: the server's entry point.
//
// The server's start-up is not built yet; until it is, the program says so
// and exits, so that 'make run' shows what there is.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("usage: vantrel-sarv [options]\n(the server's start-up is not built yet)\n");
            return 0;
        }
    }
    std::fprintf(stderr,
                 "vantrel-sarv: the server's start-up is not built yet; this build has the "
                 "driver platform and the receiver API records, and nothing to serve\n");
    return 0;
}
