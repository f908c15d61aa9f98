// Program entry: closes the instances already running, chooses the run mode from the program's
// own file name and arguments, builds the one viewer, runs its main loop and ends with the
// status of the run (0, or 255 when the viewer could not start).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "app/run_mode.h"
#include "app/view360.h"

namespace {

constexpr int kStatusFailed = -1;  // 255 as the shell sees it

void PrintUsage() {
    std::printf(
        "usage: zelvo [PANORAMA]\n"
        "\n"
        "Zelvo shows panoramas that cover the whole sphere (.360 files, and 360-degree photos:\n"
        "equirectangular JPEGs, 2:1 or placed by Photo Sphere metadata) full screen.\n"
        "Started with a panorama (or a .pan link file, or a photo) it shows it and works in\n"
        "its folder: links lead to the panoramas there and that folder's 360.pan is read.\n"
        "Started without one it opens the thumbnails of the panoramas in the current folder,\n"
        "else of those in the Pictures folder and its folders, else the demo tour. A viewer\n"
        "that carries its own panorama shows it.\n"
        "\n"
        "Keys: mouse or cursor keys look around, wheel or Page Up/Down zoom, click walks to\n"
        "the linked area nearest the pointer, Enter the next panorama, A rotates by itself,\n"
        "R frame rate, F1 help, F9 thumbnails, F11 save as a viewer, F5 install as screen\n"
        "saver, L linking mode, Escape quits. A viewer whose panorama's folder cannot be\n"
        "written (or belongs to the installation) is saved in Zelvo/ of the Pictures folder.\n"
        "\n"
        "Linking mode (L) makes the links of a walk-through by pointing: the area's links show\n"
        "as markers; a click places a new one where the pointer aims, with the current zoom;\n"
        "pick its target in the thumbnails (Enter or a click), look the way to arrive and press\n"
        "Enter: the record goes into the folder's 360.pan, every other line kept. Delete\n"
        "removes the link nearest the pointer, Escape or L ends linking. zelvo-tool link does\n"
        "the same from the command line.\n"
        "\n"
        "Screen saver: a copy whose name ends in \".scr\" is a screen saver. It takes the\n"
        "arguments \"/s\" (full screen), \"/p N\" (preview inside the native window N),\n"
        "\"/c\" (configure: ends at once) and xscreensaver's \"-root\" and \"-window-id N\"\n"
        "(and XSCREENSAVER_WINDOW). A preview window that does not exist ends the program with\n"
        "status 255 before anything is shown. Any key, click, wheel turn or mouse move ends it.\n"
        "\n"
        "  --demo       the demo tour\n"
        "  --help       this text\n"
        "  --version    the version\n");
}

// The arguments after the program, joined by single spaces: the screen-saver tail.
std::string ArgumentTail(int argc, char** argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            tail += ' ';
        tail += argv[i];
    }
    return tail;
}

// A viewer started on a file works in the file's folder, as a file manager starts it: the
// targets of its links, the next panorama and the chooser are found there, and the folder's
// "360.pan" is read after the program's own. What keeps the file from opening is said on the
// screen instead of opening the chooser of another folder.
void OpenInItsFolder(zelvo::View360& view, const char* argument) {
    std::string name;
    std::string error;
    if (!zelvo::EnterFolderOf(argument, &name, &error)) {
        std::fprintf(stderr, "zelvo: %s: %s\n", argument, error.c_str());
        view.unshownPanorama = std::string(argument) + ": " + error;
        return;
    }
    std::snprintf(view.currentPanorama.name, zelvo::kMaxPath, "%s", name.c_str());
    view.currentPanorama.dataOffset = 0;
    view.runMode.inFileFolder = true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zelvo;
    platform::RestartWithLargePageAllocations(argv);
    platform::ShareArenasUnderAddressLimit();
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        PrintUsage();
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("zelvo %s\n", ZELVO_VERSION);
        return 0;
    }

    // Earlier instances close before this one builds anything.
    platform::CloseRunningInstances(kWindowClass);

    SetModulePath(platform::ExecutablePath().c_str());
    SaverArguments saver;
    if (IsScreenSaverModule(ModulePath())) {
        saver = ParseSaverArguments(ArgumentTail(argc, argv), std::getenv("XSCREENSAVER_WINDOW"));
        if (saver.configure)
            return 0;  // there is no settings dialog
    }

    if (!platform::InitVideo()) {
        std::fprintf(stderr, "zelvo: no display can be opened\n");
        return kStatusFailed;
    }

    std::unique_ptr<View360> view(new (std::nothrow) View360(gfx::CreateOpenGLSystem()));
    if (!view)
        return kStatusFailed;

    if (saver.screenSaver) {
        view->runMode.screenSaver = true;
        if (saver.hasPreviewParent) {
            view->settings.fullScreen = false;
            view->settings.textureSize = 256;
        } else if (saver.hasSaverWindow) {
            // A foreign window cannot be taken over exclusively: draw into it windowed.
            view->settings.fullScreen = false;
        }
    }

    // Without a Package the first argument names the panorama to show, or asks for the demo.
    const bool demo = argc == 2 && std::strcmp(argv[1], "--demo") == 0;
    if (demo && !HasPackage()) {
        if (!view->OpenDemoTour())
            std::fprintf(stderr, "zelvo: the demo tour is not installed\n");
    } else if (!HasPackage() && argc > 1 && !saver.screenSaver) {
        OpenInItsFolder(*view, argv[1]);
    } else if (!HasPackage() && argc > 1) {
        if (std::strlen(argv[1]) >= static_cast<size_t>(kMaxPath)) {
            std::fprintf(stderr, "zelvo: the name \"%.40s...\" is longer than %d bytes\n", argv[1],
                         kMaxPath - 1);
        } else {
            std::snprintf(view->currentPanorama.name, kMaxPath, "%s", argv[1]);
            view->currentPanorama.dataOffset = 0;
        }
    }

    // Started with nothing to show (from the desktop's menu, in the home folder).
    if (!HasPackage() && argc == 1 && !IsScreenSaverModule(ModulePath()))
        view->ChooseWhatToShowWithoutArgument();

    if (view->Create(saver.previewParent, saver.hasPreviewParent, saver.saverWindow) == -1)
        return kStatusFailed;
    view->Run();
    // A run ended by a failure (a fatal renderer error, a failed export) says so: -1, which
    // the shell sees as 255. Every other end of the loop is 0.
    const int status = view->quitCode == -1 ? kStatusFailed : 0;
    view.reset();
    platform::ShutdownVideo();
    return status;
}
