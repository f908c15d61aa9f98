// The command table of zelvo-tool. Each command lives in its own file and adds itself to the
// table with one static registration, so a new command is a new file and nothing else:
//
//   static const zelvo::tool::CommandRegistration kRender{
//       {"render", 40, "render FILE -o OUT.png [--yaw D] ...", "one view of a panorama as PNG",
//        RenderCommand}};
//
// `run` gets the arguments after the command's name and returns the exit status.
#pragma once

#include <vector>

namespace zelvo::tool {

struct ToolCommand {
    const char* name;
    int order;            // place in the help text, smaller first
    const char* usage;    // the command's arguments, one line per form
    const char* summary;  // one line
    int (*run)(int argc, char** argv);
};

// Adds a command to the table at static initialisation.
class CommandRegistration {
  public:
    explicit CommandRegistration(const ToolCommand& command);
};

// Every registered command, in help order.
std::vector<ToolCommand> RegisteredCommands();

}  // namespace zelvo::tool
