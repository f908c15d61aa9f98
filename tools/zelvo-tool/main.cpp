// zelvo-tool: the command line for people who make and check panoramas. The commands come from
// the table in commands.h; this file only finds the one named and prints the help.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "commands.h"

namespace zelvo::tool {

namespace {

// Keeps the command table, lists it as help and runs the command that the first argument names.
// Registrations fill the table before main starts, in an order that C++ leaves open between source
// files, so the table is a local static that exists from the first call on. The help and the
// lookup both work on sorted copies from RegisteredCommands.
std::vector<ToolCommand>& Table() {
    static std::vector<ToolCommand> table;
    return table;
}

// Every line of a command's usage, each after the program's name.
void PrintCommandUsage(std::FILE* out, const ToolCommand& c) {
    const char* line = c.usage;
    while (*line) {
        const char* end = std::strchr(line, '\n');
        const int length = end ? static_cast<int>(end - line) : static_cast<int>(std::strlen(line));
        std::fprintf(out, "  zelvo-tool %.*s\n", length, line);
        line += length + (end ? 1 : 0);
    }
}

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: zelvo-tool COMMAND [ARGUMENTS]\n"
                 "\n"
                 "Makes and checks Zelvo panoramas (.360 files) and viewers.\n"
                 "\n");
    for (const ToolCommand& c : RegisteredCommands())
        std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
    std::fprintf(out, "\n");
    for (const ToolCommand& c : RegisteredCommands())
        PrintCommandUsage(out, c);
    std::fprintf(out,
                 "\n"
                 "  --help       this text\n"
                 "  --version    the version\n");
}

}  // namespace

CommandRegistration::CommandRegistration(const ToolCommand& command) {
    Table().push_back(command);
}

std::vector<ToolCommand> RegisteredCommands() {
    std::vector<ToolCommand> commands = Table();
    // A stable sort keeps commands of equal order as they were registered.
    std::stable_sort(commands.begin(), commands.end(),
                     [](const ToolCommand& a, const ToolCommand& b) { return a.order < b.order; });
    return commands;
}

}  // namespace zelvo::tool

int main(int argc, char** argv) {
    using zelvo::tool::RegisteredCommands;
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        zelvo::tool::PrintUsage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 1 : 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("zelvo-tool %s\n", ZELVO_VERSION);
        return 0;
    }
    for (const auto& command : RegisteredCommands()) {
        if (std::strcmp(argv[1], command.name) != 0)
            continue;
        // "zelvo-tool info --help": the command's own usage, as every command answers it.
        if (argc == 3 && (std::strcmp(argv[2], "--help") == 0 || std::strcmp(argv[2], "-h") == 0)) {
            std::printf("zelvo-tool %s: %s\n\nusage:\n", command.name, command.summary);
            zelvo::tool::PrintCommandUsage(stdout, command);
            return 0;
        }
        return command.run(argc - 2, argv + 2);
    }
    std::fprintf(stderr, "zelvo-tool: unknown command \"%s\" (see zelvo-tool --help)\n", argv[1]);
    return 1;
}
