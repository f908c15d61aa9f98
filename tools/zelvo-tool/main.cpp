// zelvo-tool: the command line for people who make and check panoramas.
#include <cstdio>
#include <cstring>

namespace {

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: zelvo-tool COMMAND [ARGUMENTS]\n"
                 "\n"
                 "Makes and checks Zelvo panoramas (.360 files) and viewers.\n"
                 "\n"
                 "  --help       this text\n"
                 "  --version    the version\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        PrintUsage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 1 : 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("zelvo-tool %s\n", ZELVO_VERSION);
        return 0;
    }
    std::fprintf(stderr, "zelvo-tool: unknown command \"%s\" (see zelvo-tool --help)\n", argv[1]);
    return 1;
}
