// The viewer export: a new self-contained viewer made of this program's image and a Package of
// the four UI images, the link file "360.pan" and the current panorama; and the export command
// (F11), which exports and then goes on to the next panorama. A viewer that already carries a
// Package writes nothing and names its own file. A viewer whose panorama's folder cannot be
// written, or belongs to the installation (the installed demo), goes into Zelvo/ of the user's
// pictures instead: nothing the viewer makes may outlive the package in its folders.
//
// The new viewer is written to a temporary file next to the target and renamed into place only
// when it is whole, so that a failed export never leaves a file that looks like a viewer, nor
// destroys an earlier good one of the same name.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "package/catalogue.h"
#include "package/desktop_settings.h"  // SavedViewersDirectory, InstallationFolders
#include "package/distribution.h"
#include "package/file_io.h"
#include "package/name_rules.h"
#include "package/package.h"
#include "render/photo.h"  // a photo exported as the .360 packed from it

namespace zelvo {

//----------------------------------------------------------------------------------------------
// Path helpers
//----------------------------------------------------------------------------------------------

int ExtensionStart(const char* path) {
    const int length = static_cast<int>(std::strlen(path));
    // Back over the last component only; its first character is never an extension's dot.
    for (int i = length - 1; i > 0 && !IsPathSeparator(path[i - 1]); --i) {
        if (path[i] == '.')
            return i;
    }
    return length;
}

int FileNameStart(const char* path, int end) {
    for (int i = end - 1; i >= 0; --i) {
        if (IsPathSeparator(path[i]))
            return i + 1;
    }
    return 0;
}

//----------------------------------------------------------------------------------------------
// Export
//----------------------------------------------------------------------------------------------

namespace {

ExportFailure Failure(const char* caption, const std::string& text) {
    ExportFailure failure;
    failure.caption = caption;
    failure.text = text;
    return failure;
}

// Copies `text` into a 260-byte path field; false when it does not fit.
bool StorePath(const std::string& text, char out[kMaxPath]) {
    if (text.size() > static_cast<size_t>(kMaxPath - 1)) {
        std::snprintf(out, kMaxPath, "%s", text.c_str());
        return false;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// Searches `prefix` for the one file whose name ends in `suffix`; false when there is none or
// more than one (old_ui.jpg next to ui.jpg makes "ui.jpg" ambiguous).
bool FindExactlyOne(const char* prefix, const char* suffix, FoundFiles* found) {
    const int before = found->Count();
    return FindFilesBySuffix(prefix, suffix, found) - before == 1;
}

}  // namespace

bool SameFile(const char* a, const char* b) {
    struct stat x;
    struct stat y;
    return stat(a, &x) == 0 && stat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

ExportFailure ChooseExportTarget(const char* panoramaName, const char* moduleDirectory,
                                 char target[kMaxPath]) {
    target[0] = 0;
    if (!panoramaName[0]) {
        const std::string path = std::string(moduleDirectory) + kSharedName + ".exe";
        if (!StorePath(path, target))
            return Failure(kUnableToWrite, target);
        return {};
    }
    const int d = ExtensionStart(panoramaName);
    const int b = FileNameStart(panoramaName, d);
    std::string path = std::string(panoramaName, static_cast<size_t>(d)) + ".exe";
    // The target is taken before the directory changes, so that a relative name with a
    // directory part keeps meaning the file the user named.
    if (b > 0 && path[0] != '/') {
        char here[PATH_MAX];
        if (!getcwd(here, sizeof here))
            return Failure(kUnableToWrite, path);
        path = std::string(here) + "/" + path;
    }
    if (b > 0) {
        const std::string directory(panoramaName, static_cast<size_t>(b));
        // A directory that cannot be entered holds no panorama to find: the current directory
        // must not stand in for it, or another file of the same name would be exported.
        if (chdir(directory.c_str()) != 0)
            return Failure(kUnableToFind, panoramaName + b);
    }
    if (!StorePath(path, target))
        return Failure(kUnableToWrite, target);
    return {};
}

ExportFailure KeepTargetOutOfReadOnlyFolders(const char* moduleDirectory, char target[kMaxPath],
                                             std::string* moved) {
    moved->clear();
    const char* name = target + FileNameStart(target, static_cast<int>(std::strlen(target)));
    std::string folder(target, static_cast<size_t>(name - target));
    if (folder.size() > 1)
        folder.pop_back();  // its separator
    if (folder.empty()) {
        char here[PATH_MAX];
        if (!getcwd(here, sizeof here))
            return Failure(kUnableToWrite, target);
        folder = here;
    }
    std::string why;
    for (const std::string& owned : InstallationFolders(moduleDirectory)) {
        if (IsInsideFolder(folder, owned))
            why = folder + " belongs to the installation";
    }
    // Root may write anywhere, but a read-only mount refuses it too.
    if (why.empty() && access(folder.c_str(), W_OK | X_OK) != 0)
        why = folder + " cannot be written";
    if (why.empty())
        return {};
    const std::string saved = SavedViewersDirectory();
    const std::string path = saved + "/" + name;
    if (MakeDirectories(saved) != 0 || !StorePath(path, target))
        return Failure(kUnableToWrite, path);
    *moved = why;
    return {};
}

ExportFailure WriteExportedViewer(const char* imagePath, const char* filesDirectory,
                                  const char* panoramaName, const char* target,
                                  const char* panoramaDirectory) {
    FoundFiles found;
    for (const char* name : kExportFiles) {
        if (!FindExactlyOne(filesDirectory, name, &found))
            return Failure(kUnableToFind, name);
    }
    if (panoramaName[0]) {
        const char* fileName =
            panoramaName + FileNameStart(panoramaName, ExtensionStart(panoramaName));
        if (!FindExactlyOne(panoramaDirectory, fileName, &found))
            return Failure(kUnableToFind, fileName);
    }

    // The program never replaces itself: a plain authoring program named like the shared
    // viewer would otherwise turn into a packaged viewer that can export no more (writing
    // over a running program fails on its own elsewhere).
    if (SameFile(imagePath, target))
        return Failure(kUnableToWrite, target);
    // A panorama shown from inside a viewer (Hall.exe, opened from the chooser) names that
    // viewer as its target: writing it would read the file being replaced, and the result
    // would double with every export and open on the chooser instead of its panorama.
    if (panoramaName[0] && SameFile(found.names.back().c_str(), target))
        return Failure(kUnableToWrite, target);

    std::vector<const char*> names;
    for (const std::string& name : found.names)
        names.push_back(name.c_str());
    PendingFile pending(target);
    if (pending.error() ||
        WritePackagedExecutable(names.data(), found.sizes.data(), found.Count(), imagePath,
                                pending.writePath().c_str(), true) != 0 ||
        pending.Commit(0755) != 0)
        return Failure(kUnableToWrite, target);
    return {};
}

namespace {

// After ChooseExportTarget made the panorama's folder the current one, a relative name with a
// folder part ("trip/hall.360") no longer leads to the panorama: it is named from its own
// folder from then on, so that the export and the next panorama read the right file.
void NameFromItsOwnFolder(char name[kMaxPath]) {
    if (name[0] == '/')
        return;
    const int b = FileNameStart(name, ExtensionStart(name));
    if (b > 0)
        std::memmove(name, name + b, std::strlen(name + b) + 1);
}

}  // namespace

//----------------------------------------------------------------------------------------------
// The viewer's commands
//----------------------------------------------------------------------------------------------

bool View360::ExportViewer(char target[kMaxPath]) {
    if (HasPackage()) {
        std::snprintf(target, kMaxPath, "%s", ModulePath());
        return true;
    }
    char moduleDirectory[kMaxPath];
    ModuleDirectory(moduleDirectory);
    ExportFailure failure = ChooseExportTarget(currentPanorama.name, moduleDirectory, target);
    if (!failure.Failed())
        NameFromItsOwnFolder(currentPanorama.name);
    std::string moved;
    if (!failure.Failed())
        failure = KeepTargetOutOfReadOnlyFolders(moduleDirectory, target, &moved);
    if (!failure.Failed() && IsPhotoName(currentPanorama.name)) {
        // A photo travels as the ".360" file packed from it, named after it, made in a folder
        // of its own that goes again once the viewer is written.
        PackedPhoto packed;
        std::string error;
        if (!PackPhotoToTemporaryFile(currentPanorama.name, &packed, &error)) {
            std::fprintf(stderr, "zelvo: %s: %s\n", currentPanorama.name, error.c_str());
            failure = Failure(kUnableToWrite, target);
        } else {
            failure = WriteExportedViewer(ModulePath(), moduleDirectory, packed.fileName.c_str(),
                                          target, packed.directory.c_str());
        }
    } else if (!failure.Failed()) {
        failure = WriteExportedViewer(ModulePath(), moduleDirectory, currentPanorama.name, target);
    }
    if (!failure.Failed()) {
        // A viewer that did not go next to its panorama says where it went.
        if (!moved.empty()) {
            notice = std::string("Viewer saved as ") + target + "\n(" + moved + ")";
            std::fprintf(stderr, "zelvo: viewer saved as %s (%s)\n", target, moved.c_str());
        }
        return true;
    }
    // The renderer goes first so that the box can be seen over a full-screen window.
    ReleaseRenderer();
    platform::MessageBox(failure.text.c_str(), failure.caption);
    platform::PostQuitMessage(-1);
    return false;
}

void View360::ExportCommand() {
    platform::SetWaitCursor();
    const bool madeVisible = !input.cursorShown;
    if (madeVisible)
        platform::ShowCursor(true);
    char target[kMaxPath];
    const bool exported = ExportViewer(target);
    platform::SetArrowCursor();
    if (madeVisible)
        platform::ShowCursor(false);
    // After a failure the renderer is gone and the program is on its way out: loading the next
    // panorama would only work against a released device.
    if (exported)
        GoToNearestArea(false);
}

}  // namespace zelvo
