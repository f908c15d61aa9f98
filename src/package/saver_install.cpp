// The screen-saver installation: the viewer's copy in the system directory named after its
// panorama, the shared screen saver and shared viewer made from it (without the panorama), the
// settings that register the shared screen saver ("System.ini", registry.ini and, where it is
// in use, ~/.xscreensaver), the desktop launcher, and the install command (F5), which ends by
// handing over to the desktop's screen-saver settings.
//
// Every program written here is a whole copy renamed into place, so an interrupted or failed
// installation leaves the earlier screen savers working.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "package/desktop_settings.h"
#include "package/distribution.h"
#include "package/name_rules.h"
#include "package/package.h"

namespace zelvo {

namespace {

// The registry keys the shared screen saver is registered under, in this order; the second,
// the policy key, only where it already exists.
constexpr const char* kDesktopKey = "Control Panel\\Desktop";
constexpr const char* kPolicyKey = "Software\\Policies\\Microsoft\\Windows\\Control Panel\\Desktop";

// The prefixes a screen saver's core loses, tried in this order; each degree sign in UTF-8 and
// as the single byte of names made on Windows.
constexpr const char* kSaverPrefixes[] = {
    "3D_", "3D ", "360_", "360\xC2\xB0 ", "360\xB0 ", "360x180\xC2\xB0 ", "360x180\xB0 ",
};

// Writes a copy of the screen saver without its last Package entry (its panorama) at
// `target`, replacing an earlier one only when the copy is whole. The result is not needed:
// the installation counts as done once the screen saver itself is in place.
void WriteSharedCopy(const std::string& saverPath, const std::string& target) {
    PendingFile pending(target);
    if (pending.error())
        return;
    if (CopyWithoutLastEntry(saverPath.c_str(), pending.writePath().c_str()) == 0)
        pending.Commit(0755);
}

void Report(ErrorReporter report, int error) {
    if (report)
        report(std::strerror(error));
}

// Registers the shared screen saver under both keys, then with xscreensaver.
void RegisterSharedScreenSaver(const std::string& sharedSaver, ErrorReporter report) {
    const std::string settings = SettingsDirectory();
    const std::string registry = settings + "/registry.ini";
    for (const char* key : {kDesktopKey, kPolicyKey}) {
        const bool policy = key == kPolicyKey;
        // The user's desktop key always exists; the policy key normally does not.
        if (policy && !IniFileHasSection(registry, key))
            continue;
        // The registered path is the file's own, and like a short path it cannot be had for a
        // file that is not there.
        struct stat info;
        if (stat(sharedSaver.c_str(), &info) != 0) {
            Report(report, errno);
            continue;
        }
        if (!policy)
            WriteIniValues(settings + "/System.ini", "boot", {{"SCRNSAVE.EXE", sharedSaver}},
                           false);
        const int error = WriteIniValues(
            registry, key, {{"SCRNSAVE.EXE", sharedSaver}, {"ScreenSaveActive", "1"}}, policy);
        if (error)
            Report(report, error);
    }
    if (const int error = RegisterWithXScreenSaver(sharedSaver, kSharedName))
        Report(report, error);
}

}  // namespace

//----------------------------------------------------------------------------------------------
// Names
//----------------------------------------------------------------------------------------------

bool ScreenSaverPath(const char* viewerPath, char systemDirectory[kMaxPath],
                     char saverPath[kMaxPath]) {
    systemDirectory[0] = 0;
    saverPath[0] = 0;
    // 1.-3. The core: the file name up to its extension, less a one-digit copy number.
    int d = ExtensionStart(viewerPath);
    const int nameStart = FileNameStart(viewerPath, d);
    if (d > 3 && d - 3 >= nameStart && viewerPath[d - 3] == '[' && viewerPath[d - 2] >= '0' &&
        viewerPath[d - 2] <= '9' && viewerPath[d - 1] == ']')
        d -= 3;
    const int b = FileNameStart(viewerPath, d);
    const char* core = viewerPath + b;
    int coreLength = d - b;

    // 4. The system directory.
    const std::string system = SystemDirectory();
    if (system.size() > static_cast<size_t>(kMaxPath - 1))
        return false;
    std::memcpy(systemDirectory, system.c_str(), system.size() + 1);

    // 5. One prefix off.
    for (const char* prefix : kSaverPrefixes) {
        if (StartsWithIgnoringCase(std::string_view(core, static_cast<size_t>(coreLength)),
                                   prefix)) {
            const int n = static_cast<int>(std::strlen(prefix));
            core += n;
            coreLength -= n;
            break;
        }
    }

    // 6. "<system>/360x180° <core>.scr".
    const int written = std::snprintf(saverPath, kMaxPath, "%s/360x180\xC2\xB0 %.*s.scr",
                                      systemDirectory, coreLength, core);
    if (written < 0 || written >= kMaxPath) {
        saverPath[0] = 0;
        return false;
    }
    return true;
}

bool IsInstalledAsScreenSaver() {
    char systemDirectory[kMaxPath];
    char saverPath[kMaxPath];
    return ScreenSaverPath(ModulePath(), systemDirectory, saverPath) && FileExists(saverPath);
}

//----------------------------------------------------------------------------------------------
// Installation
//----------------------------------------------------------------------------------------------

int CreateDesktopShortcut(const char* target, const char* workingDirectory) {
    const std::string text = LauncherText(kSharedName, target, workingDirectory);
    if (text.empty())
        return -1;
    const std::string desktop = DesktopDirectory();
    if (MakeDirectories(desktop) != 0)
        return -1;
    // A launcher on the desktop runs only when it may be executed.
    const std::string path = desktop + "/" + kSharedName + ".desktop";
    return WriteFileAtomically(path, text, 0755, false) == 0 ? 0 : -1;
}

int InstallViewerAsScreenSaver(const char* viewerPath, ErrorReporter report) {
    // 1. Where the copy goes.
    char systemDirectory[kMaxPath];
    char saverPath[kMaxPath];
    if (!ScreenSaverPath(viewerPath, systemDirectory, saverPath))
        return -1;
    // A viewer that cannot be read installs nothing, not even the system directory.
    std::FILE* viewer = std::fopen(viewerPath, "rb");
    if (!viewer)
        return -1;
    std::fclose(viewer);
    if (MakeDirectories(systemDirectory) != 0)
        return -1;

    // 2.-3. The viewer's own screen saver, whole or not at all.
    if (CopyFileAtomically(viewerPath, saverPath, 0755) != 0)
        return -1;

    // 4. The shared screen saver, unless the copy is that file itself.
    const std::string system = systemDirectory;
    const std::string sharedSaver = system + "/" + kSharedName + ".scr";
    if (sharedSaver != saverPath)
        WriteSharedCopy(saverPath, sharedSaver);

    // 5. The shared screen saver becomes the screen saver.
    RegisterSharedScreenSaver(sharedSaver, report);

    // 6. The shared viewer and the launcher that opens it among the installed panoramas.
    const std::string sharedViewer = system + "/" + kSharedName + ".exe";
    if (sharedViewer != saverPath) {
        WriteSharedCopy(saverPath, sharedViewer);
        CreateDesktopShortcut(sharedViewer.c_str(), systemDirectory);
    }
    return 0;
}

void ShowErrorBox(const char* text) {
    platform::MessageBox(text, kErrorCaption, platform::BoxIcon::Information);
}

void ExecScreenSaverSettings() {
    std::vector<std::string> candidates;
    const char* chosen = std::getenv("ZELVO_SAVER_SETTINGS");
    if (chosen && chosen[0]) {
        candidates.push_back(chosen);
    } else {
        candidates = {"xscreensaver-settings", "xscreensaver-demo"};
    }
    // Whatever this process still has to say must be out before its image is replaced.
    std::fflush(nullptr);
    for (const std::string& program : candidates) {
        // The program by itself, no shell: the name is taken as a file name, never as a command.
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        execvp(argv[0], argv);
    }
}

//----------------------------------------------------------------------------------------------
// The viewer's commands
//----------------------------------------------------------------------------------------------

int View360::InstallScreenSaver(const char* viewerPath) {
    return InstallViewerAsScreenSaver(viewerPath, ShowErrorBox);
}

void View360::InstallCommand() {
    platform::SetWaitCursor();
    if (!input.cursorShown) {
        platform::ShowCursor(true);
        input.cursorShown = true;
    }
    char target[kMaxPath];
    // A failed export has told the user and posted the quit: nothing is installed then, or an
    // older file of the target's name would become the screen saver.
    if (!ExportViewer(target)) {
        platform::SetArrowCursor();
        return;
    }
    if (InstallScreenSaver(target) != 0) {
        platform::MessageBox(kUnableToCopyText, kWindowTitle);
    } else {
        // In place of the viewer; returns only when no settings program can be started.
        ExecScreenSaverSettings();
    }
    platform::SetArrowCursor();
}

}  // namespace zelvo
