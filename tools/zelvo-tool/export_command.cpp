// zelvo-tool export: the viewer export for one panorama without opening a window. The image
// copied is the `zelvo` viewer next to this tool (never the tool itself; a link followed to the
// viewer it names), with the five files that lie next to that viewer; the checks and messages are
// the viewer's own, said on standard error. The new viewer appears under its name only when it is
// complete.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "package/distribution.h"
#include "package/package.h"
#include "platform/platform.h"
#include "tool_files.h"

namespace zelvo::tool {

namespace {

constexpr const char* kCommand = "export";

struct ExportOptions {
    std::string panorama;
    std::string output;  // empty: the panorama's name with ".exe"
};

bool ParseOptions(int argc, char** argv, ExportOptions* options, std::string* error) {
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-o" || argument == "--output") {
            if (i + 1 >= argc) {
                *error = "-o needs a file name";
                return false;
            }
            options->output = argv[++i];
        } else if (argument.size() > 1 && argument[0] == '-') {
            *error = "unknown option " + argument;
            return false;
        } else if (options->panorama.empty()) {
            options->panorama = argument;
        } else {
            *error = "one panorama at a time";
            return false;
        }
    }
    if (options->panorama.empty()) {
        *error = "usage: zelvo-tool export FILE.360 [-o OUT.exe]";
        return false;
    }
    return true;
}

std::string Absolute(const std::string& path) {
    if (path.empty() || path[0] == '/')
        return path;
    char here[PATH_MAX];
    return getcwd(here, sizeof here) ? std::string(here) + "/" + path : path;
}

// The viewer next to this tool, where its link leads: installed, bin/zelvo links to the viewer
// in lib/zelvo/, which has its five files beside it. Refused when it cannot serve as the image
// of a new viewer.
bool FindViewer(std::string* viewer, std::string* error) {
    const std::string tool = platform::ExecutablePath();
    const size_t slash = tool.rfind('/');
    *viewer = (slash == std::string::npos ? std::string() : tool.substr(0, slash + 1)) + "zelvo";
    char resolved[PATH_MAX];
    if (realpath(viewer->c_str(), resolved))
        *viewer = resolved;
    PackageDirectory directory;
    switch (ReadPackageDirectory(viewer->c_str(), &directory)) {
        case DirectoryResult::NoPackage:
            return true;
        case DirectoryResult::Unreadable:
            *error = "no viewer to copy: cannot read " + *viewer;
            return false;
        case DirectoryResult::NoMarker:
            *error = *viewer + " is not a Zelvo viewer (no Package marker)";
            return false;
        case DirectoryResult::Ok:
        case DirectoryResult::Damaged:
            break;
    }
    *error = *viewer + " already carries a Package; export needs the plain viewer";
    return false;
}

int ExportCommand(int argc, char** argv) {
    ExportOptions options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error))
        return Refuse(kCommand, error);
    if (options.panorama.size() > static_cast<size_t>(kMaxPath - 1))
        return Refuse(kCommand, "the panorama's path is longer than 259 bytes");
    std::string viewer;
    if (!FindViewer(&viewer, &error))
        return Refuse(kCommand, error);
    // A viewer for something that is no panorama would open on nothing.
    if (FindPanoramaInFile(options.panorama.c_str()) < 0)
        return Refuse(kCommand, options.panorama + " does not end with a panorama trailer");
    // Taken before the export enters the panorama's folder.
    const std::string output = Absolute(options.output);

    const std::string directory = viewer.substr(0, viewer.rfind('/') + 1);
    char target[kMaxPath];
    ExportFailure failure = ChooseExportTarget(options.panorama.c_str(), directory.c_str(), target);
    if (!failure.Failed() && !output.empty()) {
        if (output.size() > static_cast<size_t>(kMaxPath - 1))
            return Refuse(kCommand, std::string(kUnableToWrite) + ": " + output);
        std::memcpy(target, output.c_str(), output.size() + 1);
    }
    if (!failure.Failed())
        failure = WriteExportedViewer(viewer.c_str(), directory.c_str(), options.panorama.c_str(),
                                      target);
    if (failure.Failed())
        return Refuse(kCommand, std::string(failure.caption) + ": " + failure.text);
    std::printf("%s\n", target);
    return 0;
}

const CommandRegistration kRegistration{{
    "export",
    50,
    "export FILE.360 [-o OUT.exe]",
    "a self-contained viewer for a panorama (the viewer's F11 without a window)",
    ExportCommand,
}};

}  // namespace

}  // namespace zelvo::tool
