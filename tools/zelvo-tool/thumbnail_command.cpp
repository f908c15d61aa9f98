// zelvo-tool thumbnail: the panorama's start view as a PNG for file managers, drawn on the
// processor. Thumbnailers run in a sandbox without a display or a graphics device, so nothing
// here touches OpenGL; the picture comes from DrawStartView (render/start_view.h), which turns
// any panorama the viewer takes into the cube faces of that view.
//
//   zelvo-tool thumbnail -s SIZE IN OUT.png      (the thumbnailer entry's %s %i %o)
//
// Depends on: the start view, the tool's PNG encoder and package/file_io.h. The whole PNG is
// made in memory first. An OUT that exists already is written into (tumbler makes it and reads
// the result through the descriptor it holds; a rename over it would go unseen); one that does
// not (GNOME's sandboxed thumbnailers) is made through a temporary file and a rename. A refused
// or failed thumbnail never leaves part of a PNG under OUT.
//
// A file manager runs this on every panorama it shows, so it keeps its own time budget: a
// file not drawn within it is refused (status 1, one line, no PNG) by an alarm, whatever the
// drawing is doing then. The alarm is off before the PNG is written.
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "commands.h"
#include "package/file_io.h"
#include "render/start_view.h"
#include "tool_files.h"

namespace zelvo::tool {

namespace {

constexpr const char* kCommand = "thumbnail";
// The sizes that `pack --thumbnail-size` takes for the stored thumbnail, which cover the
// desktops' normal (128), large (256), x-large (512) and xx-large (1024) thumbnails.
constexpr int kMinSize = 8;
constexpr int kMaxSize = 1024;
constexpr const char* kUsage = "usage: zelvo-tool thumbnail -s SIZE FILE OUT.png";

// How long a thumbnail may take to draw, so that the thumbnailer ends within 2 s: a 16384 x
// 8192 progressive photo, the costliest the decoder takes, draws in about 1.4 s.
constexpr int kBudgetMilliseconds = 1700;

// The line written when the budget is spent, made before the alarm is set (the handler can
// only write and end).
char g_overBudgetLine[1024];
size_t g_overBudgetLength = 0;

void EndOverBudget(int) {
    [[maybe_unused]] const ssize_t written = write(2, g_overBudgetLine, g_overBudgetLength);
    _exit(1);
}

void SetAlarm(int milliseconds) {
    itimerval timer{};
    timer.it_value.tv_sec = milliseconds / 1000;
    timer.it_value.tv_usec = (milliseconds % 1000) * 1000;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

void StartBudget(const std::string& panorama) {
    std::string line = std::string("zelvo-tool ") + kCommand + ": " + panorama +
                       ": not drawn within the thumbnailer's " +
                       std::to_string(kBudgetMilliseconds) + " ms";
    std::replace(line.begin(), line.end(), '\n', ' ');
    line.resize(std::min(line.size(), sizeof g_overBudgetLine - 1));
    line += '\n';
    std::memcpy(g_overBudgetLine, line.data(), line.size());
    g_overBudgetLength = line.size();
    struct sigaction action {};
    action.sa_handler = EndOverBudget;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    SetAlarm(kBudgetMilliseconds);
}

struct ThumbnailOptions {
    int size = 0;
    std::string panorama;
    std::string output;
};

bool ParseOptions(int argc, char** argv, ThumbnailOptions* options, std::string* error) {
    std::string files[2];
    int fileCount = 0;
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-s" || argument == "--size") {
            if (i + 1 >= argc || !ParseInt(argv[++i], kMinSize, kMaxSize, &options->size)) {
                *error = "-s needs the thumbnail's longer side, " + std::to_string(kMinSize) +
                         " to " + std::to_string(kMaxSize) + " pixels";
                return false;
            }
        } else if (argument.size() > 1 && argument[0] == '-') {
            *error = "unknown option " + argument;
            return false;
        } else if (fileCount < 2) {
            files[fileCount++] = argument;
        } else {
            *error = "one panorama and one PNG at a time";
            return false;
        }
    }
    if (options->size == 0 || fileCount != 2) {
        *error = kUsage;
        return false;
    }
    options->panorama = files[0];
    options->output = files[1];
    return true;
}

int ThumbnailCommand(int argc, char** argv) {
    ThumbnailOptions options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error))
        return Refuse(kCommand, error);
    StartBudget(options.panorama);
    RgbImage picture;
    const bool drawn = DrawStartView(options.panorama, options.size, &picture, &error);
    SetAlarm(0);
    if (!drawn)
        return Refuse(kCommand, options.panorama + ": " + error);
    std::vector<uint8_t> png;
    if (!EncodePng(picture.pixels, picture.width, picture.height, &png))
        return Refuse(kCommand, "the PNG cannot be encoded");
    if (const int failure = WriteIntoFile(options.output, png, OrdinaryFileMode()))
        return Refuse(kCommand,
                      options.output + ": cannot be written: " + WriteFailureText(failure));
    return 0;
}

const CommandRegistration kRegistration{{
    "thumbnail",
    45,
    "thumbnail -s SIZE FILE OUT.png",
    "the start view as a PNG thumbnail, drawn without display or graphics device",
    ThumbnailCommand,
}};

}  // namespace

}  // namespace zelvo::tool
