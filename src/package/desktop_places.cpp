// The desktop's places: the user's home, the system directory the screen savers are installed
// in, the settings directory of the INI stores, the desktop and Pictures folders
// (user-dirs.dirs), the installation's own folders and its demo tour as the program finds them
// from its own folder, and the creation of missing directories. POSIX and the C library only.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "package/desktop_settings.h"

namespace zelvo {

namespace {

// The installed layout (the build passes the folders it installs into, below the prefix).
#ifndef ZELVO_INSTALL_APPDIR
#define ZELVO_INSTALL_APPDIR "lib/zelvo"
#endif
#ifndef ZELVO_INSTALL_BINDIR
#define ZELVO_INSTALL_BINDIR "bin"
#endif
#ifndef ZELVO_INSTALL_DATADIR
#define ZELVO_INSTALL_DATADIR "share"
#endif
constexpr const char* kInstallAppDir = ZELVO_INSTALL_APPDIR;
constexpr const char* kInstallBinDir = ZELVO_INSTALL_BINDIR;
constexpr const char* kInstallDataDir = ZELVO_INSTALL_DATADIR;

}  // namespace

//----------------------------------------------------------------------------------------------
// Places
//----------------------------------------------------------------------------------------------

namespace {

// An XDG base directory variable: used only when it is set to an absolute path.
std::string XdgBase(const char* variable, const char* fallbackUnderHome) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/')
        return value;
    return HomeDirectory() + "/" + fallbackUnderHome;
}

std::string WithoutTrailingSlashes(std::string path) {
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

std::string CurrentDirectory() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string(".");
}

// The value of one XDG_*_DIR line of user-dirs.dirs: "$HOME/..." or an absolute path, in
// double quotes with backslash escapes. Empty when the line does not have that form.
std::string UserDirValue(const std::string& quoted) {
    if (quoted.size() < 2 || quoted.front() != '"')
        return {};
    std::string value;
    bool closed = false;
    for (size_t i = 1; i < quoted.size(); ++i) {
        const char c = quoted[i];
        if (c == '\\' && i + 1 < quoted.size()) {
            value += quoted[++i];
        } else if (c == '"') {
            closed = true;
            break;
        } else {
            value += c;
        }
    }
    if (!closed)
        return {};
    if (value.rfind("$HOME", 0) == 0) {
        const std::string rest = value.substr(5);
        if (!rest.empty() && rest[0] != '/')
            return {};
        return HomeDirectory() + rest;
    }
    return value[0] == '/' ? value : std::string();
}

}  // namespace

std::string HomeDirectory() {
    const char* home = std::getenv("HOME");
    if (home && home[0])
        return WithoutTrailingSlashes(home);
    const passwd* entry = getpwuid(getuid());
    if (entry && entry->pw_dir && entry->pw_dir[0])
        return WithoutTrailingSlashes(entry->pw_dir);
    return "";
}

std::string SystemDirectory() {
    const char* chosen = std::getenv("ZELVO_SYSTEM_DIR");
    std::string directory;
    if (chosen && chosen[0]) {
        directory = chosen[0] == '/' ? std::string(chosen) : CurrentDirectory() + "/" + chosen;
    } else {
        directory = XdgBase("XDG_DATA_HOME", ".local/share") + "/zelvo";
    }
    return WithoutTrailingSlashes(directory);
}

std::string SettingsDirectory() {
    return WithoutTrailingSlashes(XdgBase("XDG_CONFIG_HOME", ".config")) + "/zelvo";
}

std::string UserDirectory(const char* key, const std::string& fallback) {
    std::string text;
    const std::string file = WithoutTrailingSlashes(XdgBase("XDG_CONFIG_HOME", ".config"));
    if (ReadWholeFile(file + "/user-dirs.dirs", &text) == 0) {
        const std::string wanted = std::string(key) + "=";
        std::string found;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            start = end + 1;
            const size_t first = line.find_first_not_of(" \t");
            if (first == std::string::npos || line[first] == '#')
                continue;
            line = line.substr(first);
            if (line.rfind(wanted, 0) != 0)
                continue;
            const std::string value = UserDirValue(line.substr(wanted.size()));
            if (!value.empty())
                found = value;  // the last valid line wins, as in the shell
        }
        if (!found.empty())
            return WithoutTrailingSlashes(found);
    }
    return fallback;
}

std::string DesktopDirectory() {
    return UserDirectory("XDG_DESKTOP_DIR", HomeDirectory() + "/Desktop");
}

std::string PicturesDirectory() {
    return UserDirectory("XDG_PICTURES_DIR", HomeDirectory() + "/Pictures");
}

std::string SavedViewersDirectory() {
    return PicturesDirectory() + "/Zelvo";
}

//----------------------------------------------------------------------------------------------
// The installation
//----------------------------------------------------------------------------------------------

std::string InstallationPrefix(const std::string& programDirectory) {
    const std::string folder = WithoutTrailingSlashes(programDirectory);
    const std::string tail = std::string("/") + kInstallAppDir;
    if (folder.size() <= tail.size() ||
        folder.compare(folder.size() - tail.size(), tail.size(), tail) != 0)
        return {};
    return folder.substr(0, folder.size() - tail.size());
}

std::vector<std::string> InstallationFolders(const std::string& programDirectory) {
    const std::string prefix = InstallationPrefix(programDirectory);
    if (prefix.empty())
        return {};
    // An installation owns the top folder of each place below its prefix (lib of lib/zelvo,
    // share); a place given as an absolute path is owned as it is.
    std::vector<std::string> folders;
    for (const std::string place : {kInstallBinDir, kInstallAppDir, kInstallDataDir}) {
        if (place[0] == '/')
            folders.push_back(place);
        else
            folders.push_back(prefix + "/" + place.substr(0, place.find('/')));
    }
    return folders;
}

std::string DemoDirectory(const std::string& programDirectory) {
    const std::string folder = WithoutTrailingSlashes(programDirectory);
    const std::string prefix = InstallationPrefix(folder);
    if (prefix.empty())
        return folder + "/demo";  // the build folder: the demo lies next to the programs
    const std::string data =
        kInstallDataDir[0] == '/' ? std::string(kInstallDataDir) : prefix + "/" + kInstallDataDir;
    return data + "/zelvo/demo";
}

bool IsInsideFolder(const std::string& path, const std::string& folder) {
    char resolvedPath[PATH_MAX];
    char resolvedFolder[PATH_MAX];
    if (!realpath(path.c_str(), resolvedPath) || !realpath(folder.c_str(), resolvedFolder))
        return false;
    const std::string p = resolvedPath;
    const std::string f = WithoutTrailingSlashes(resolvedFolder);
    return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/');
}

int MakeDirectories(const std::string& path) {
    if (path.empty())
        return 0;
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0755) == 0 || errno == EEXIST)
            continue;
        return errno;
    }
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

}  // namespace zelvo
