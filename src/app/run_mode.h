// How the program runs, decided once at start from its own file name and its arguments.
#pragma once

#include <cstdint>
#include <string>

namespace zelvo {

struct SaverArguments {
    bool configure = false;  // end at once with status 0
    bool screenSaver = false;
    bool hasPreviewParent = false;  // draw into this native window, as the small preview
    uint64_t previewParent = 0;
    // xscreensaver's own window (XSCREENSAVER_WINDOW): the full-screen saver draws into it.
    bool hasSaverWindow = false;
    uint64_t saverWindow = 0;
};

// True when the program's file name ends in ".scr", letters in any case.
bool IsScreenSaverModule(const char* modulePath);
// The screen-saver argument table, applied to the arguments joined by single spaces, and the
// xscreensaver protocol on top of it: "-window-id N" draws the preview into window N, and
// `saverWindowEnv` (XSCREENSAVER_WINDOW, null when unset) names the full-screen window.
SaverArguments ParseSaverArguments(const std::string& tail, const char* saverWindowEnv = nullptr);

}  // namespace zelvo

namespace zelvo {

// A file the user named on the command line, opened in its own folder: the folder becomes the
// current one and `fileName` is the name left to open there. Only '/' separates folders here:
// the name is a path of this system, and a file may be called "10:30.360". A folder (or a
// name without one) is left as it is. False with a reason when the folder cannot be entered
// (the current folder then stays) or the file's own name is longer than 259 bytes.
bool EnterFolderOf(const char* path, std::string* fileName, std::string* error);

}  // namespace zelvo
