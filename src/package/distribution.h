// Writing viewers and installing them: the viewer export (a copy of the program with a Package
// of the UI images, the link file and a panorama), the screen-saver installation into the
// system directory with the shared screen saver and shared viewer, the desktop launcher, and
// the hand-over to the desktop's screen-saver settings.
//
// The View360 methods (ExportViewer, ExportCommand, InstallScreenSaver, InstallCommand) are thin
// shells over the free functions here, which need no window: zelvo-tool and the tests use them
// as they stand.
#pragma once

#include <string>

#include "app/view360.h"

namespace zelvo {

//----------------------------------------------------------------------------------------------
// Names and texts
//----------------------------------------------------------------------------------------------

// The name of the shared screen saver, the shared viewer and the launcher.
inline constexpr const char* kSharedName = "360x180\xC2\xB0 Zelvo";
// The five files every exported viewer carries, in Package order.
inline constexpr const char* kExportFiles[5] = {"ui_mask.jpg", "ui.jpg", "ui_keyboard_mask.jpg",
                                                "ui_keyboard.jpg", "360.pan"};

inline constexpr const char* kUnableToFind = "Unable to find";
inline constexpr const char* kUnableToWrite = "Unable to write";
inline constexpr const char* kErrorCaption = "Error";
inline constexpr const char* kUnableToCopyText =
    "Error - Unable to copy.\n\nHata - kopyalanamad\xC3\xBD.";

//----------------------------------------------------------------------------------------------
// Path helpers
//----------------------------------------------------------------------------------------------

// Index of the '.' that starts the extension of the path's last component; the path's length
// when that component has none (a dot in a directory name is no extension).
int ExtensionStart(const char* path);
// Index just after the last separator before `end`; 0 when there is none.
int FileNameStart(const char* path, int end);
// True when both paths name one existing file.
bool SameFile(const char* a, const char* b);

//----------------------------------------------------------------------------------------------
// Viewer export
//----------------------------------------------------------------------------------------------

// Why an export wrote nothing: the caption and text of the box that tells the user.
struct ExportFailure {
    const char* caption = nullptr;  // null when the export went through
    std::string text;
    bool Failed() const { return caption != nullptr; }
};

// Chooses the export target for the panorama `panoramaName` (empty: none) and makes the
// panorama's directory the current directory: the panorama's path with ".exe" for its
// extension (made absolute, since the current directory changes), or `moduleDirectory` +
// "360x180° Zelvo.exe" without a panorama. Fails with "Unable to find" when the panorama's
// directory cannot be entered and with "Unable to write" when the target does not fit.
ExportFailure ChooseExportTarget(const char* panoramaName, const char* moduleDirectory,
                                 char target[kMaxPath]);

// Moves the export target (chosen by ChooseExportTarget) into SavedViewersDirectory, under the
// same file name, when its folder cannot be written or lies in one of the installation's
// folders of the program in `moduleDirectory`; `moved` then says why ("<folder> cannot be
// written"), and stays empty when the target stays. The new folder is created; "Unable to
// write" when it cannot be or the new path does not fit.
ExportFailure KeepTargetOutOfReadOnlyFolders(const char* moduleDirectory, char target[kMaxPath],
                                             std::string* moved);

// Writes the viewer at `target`: the program image of `imagePath`, then a Package of the five
// files of `filesDirectory` (a directory path with its last separator) and, when named, the
// panorama found in the current directory (or in `panoramaDirectory`, a directory path with
// its last separator, when given). Each file must be found exactly once by its name's end. The
// viewer appears at `target` only when it is written whole, with mode 0755; an earlier file
// there stays untouched by a failed export.
ExportFailure WriteExportedViewer(const char* imagePath, const char* filesDirectory,
                                  const char* panoramaName, const char* target,
                                  const char* panoramaDirectory = "");

//----------------------------------------------------------------------------------------------
// Screen-saver installation
//----------------------------------------------------------------------------------------------

// The system directory (as SystemDirectory, without its trailing separator) and the screen
// saver named after the viewer's panorama: "<system>/360x180° <core>.scr", the core being the
// viewer's file name without extension, a one-digit copy number "[n]" before it, and one of
// the prefixes "3D_", "3D ", "360_", "360° ", "360x180° ". False when either does not fit.
bool ScreenSaverPath(const char* viewerPath, char systemDirectory[kMaxPath],
                     char saverPath[kMaxPath]);

// True when the running program's own screen-saver copy exists (the shared one does not count).
bool IsInstalledAsScreenSaver();

// Writes the desktop launcher "360x180° Zelvo.desktop" that opens `target` in
// `workingDirectory`. 0, or -1 when it cannot be written.
int CreateDesktopShortcut(const char* target, const char* workingDirectory);

// Reports one failed settings step: the system's text for the error, caption "Error".
using ErrorReporter = void (*)(const char* text);
// The box of a failed settings step, as the viewer shows it.
void ShowErrorBox(const char* text);

// Installs the viewer at `viewerPath` as the screen saver: its copy named after its panorama,
// the shared screen saver and shared viewer next to it, the settings that register the shared
// screen saver, and the launcher. 0 once the copy is in place, -1 when the viewer cannot be
// read or the copy cannot be written. Failed settings steps go to `report` and change nothing
// in the result; failed shared copies are not reported.
int InstallViewerAsScreenSaver(const char* viewerPath, ErrorReporter report);

// Replaces the running program with the desktop's screen-saver settings: $ZELVO_SAVER_SETTINGS
// when set, else xscreensaver-settings, else xscreensaver-demo. Returns only when none of them
// can be started.
void ExecScreenSaverSettings();

}  // namespace zelvo
