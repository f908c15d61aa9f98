// The desktop's places and settings files that the screen-saver installation writes: the
// system directory, the settings directory, the desktop and Pictures folders and the
// installation's own folders; the INI stores that stand in for "System.ini" and the registry;
// the programs list of ~/.xscreensaver; and the freedesktop launcher.
//
// Every writer keeps what it does not own byte for byte and replaces a file only with a whole
// new one through package/file_io.h, so that a failure never leaves a half-written settings
// file or program behind.
#pragma once

#include <string>
#include <vector>

#include "package/file_io.h"  // the settings files are read and replaced through it

namespace zelvo {

//----------------------------------------------------------------------------------------------
// Places
//----------------------------------------------------------------------------------------------

// The user's home: $HOME, else the password database's entry.
std::string HomeDirectory();
// Where screen savers are installed: $ZELVO_SYSTEM_DIR, else $XDG_DATA_HOME/zelvo, else
// ~/.local/share/zelvo; always absolute, without a trailing separator. Not created here.
std::string SystemDirectory();
// Where the INI stores live: $XDG_CONFIG_HOME/zelvo, else ~/.config/zelvo.
std::string SettingsDirectory();
// One folder of $XDG_CONFIG_HOME/user-dirs.dirs ("XDG_DESKTOP_DIR"), else `fallback`.
std::string UserDirectory(const char* key, const std::string& fallback);
// The desktop folder: XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Desktop.
std::string DesktopDirectory();
// The user's pictures: XDG_PICTURES_DIR of user-dirs.dirs, else ~/Pictures.
std::string PicturesDirectory();
// Where a viewer goes whose panorama's folder cannot take it: Zelvo/ in the user's pictures.
std::string SavedViewersDirectory();

// The prefix of an installation whose viewer lives in `programDirectory` (<prefix>/lib/zelvo,
// as installed); empty for a program that lives elsewhere (the build folder, a copy).
std::string InstallationPrefix(const std::string& programDirectory);
// The folders an installation owns (<prefix>/bin, <prefix>/lib, <prefix>/share); none for a
// program outside an installation. Nothing the viewer makes is written below them.
std::vector<std::string> InstallationFolders(const std::string& programDirectory);
// The demo tour of the program in `programDirectory`: <prefix>/share/zelvo/demo for an
// installed one, the folder "demo" next to it otherwise (the build folder).
std::string DemoDirectory(const std::string& programDirectory);
// True when `path` (an existing file or folder) is `folder` or lies below it, both resolved.
bool IsInsideFolder(const std::string& path, const std::string& folder);
// Creates the directory and its missing parents. 0, or an errno value.
int MakeDirectories(const std::string& path);

//----------------------------------------------------------------------------------------------
// INI stores ("System.ini" and registry.ini)
//----------------------------------------------------------------------------------------------

// An INI text edited in place: sections "[name]" and lines "key=value", names compared without
// regard to case as the profile functions do. Lines it does not change stay byte for byte.
class IniDocument {
  public:
    explicit IniDocument(const std::string& text = std::string());
    bool HasSection(const std::string& section) const;
    // The value of the key in the section; false when there is none.
    bool GetValue(const std::string& section, const std::string& key, std::string* value) const;
    // Replaces the key's line, or adds it at the end of the section, or adds the section at the
    // end of the text.
    void SetValue(const std::string& section, const std::string& key, const std::string& value);
    std::string Text() const;

  private:
    int FindSection(const std::string& section) const;  // line index of its header, or -1
    int SectionEnd(int header) const;                   // index of the next header, or the end
    std::vector<std::string> lines_;                    // each with its line ending
};

// Sets one value in an INI file, creating file and directory when needed. `onlyIfSection`
// leaves the file alone (and returns ENOENT) unless the section already exists. 0, or an errno
// value; EINVAL for a value that holds a line break.
int WriteIniValues(const std::string& path, const std::string& section,
                   const std::vector<std::pair<std::string, std::string>>& values,
                   bool onlyIfSection);
// True when the INI file exists and holds the section.
bool IniFileHasSection(const std::string& path, const std::string& section);

//----------------------------------------------------------------------------------------------
// ~/.xscreensaver
//----------------------------------------------------------------------------------------------

// The programs entry that runs a screen saver full screen under xscreensaver: the program,
// quoted for the shell xscreensaver runs it with, and "-root". Empty for a path that cannot be
// written there (a line break in it).
std::string XScreenSaverCommand(const std::string& saverPath);

// The ~/.xscreensaver text with `command` in its programs list once (added at the list's end
// when it is missing, enabled when it was disabled) and selected ("selected:" its index,
// "mode:" one). Every other line stays byte for byte.
std::string SelectXScreenSaverProgram(const std::string& text, const std::string& command,
                                      const std::string& label);

// Applies SelectXScreenSaverProgram to ~/.xscreensaver when that file exists. 0 (also when it
// does not exist or nothing changes), or an errno value.
int RegisterWithXScreenSaver(const std::string& saverPath, const std::string& label);

//----------------------------------------------------------------------------------------------
// Desktop launcher
//----------------------------------------------------------------------------------------------

// The freedesktop launcher text that opens `target` in `workingDirectory` under the name
// `name`. Empty when a path cannot be expressed in a launcher (control characters, or '=' in
// the program's path).
std::string LauncherText(const std::string& name, const std::string& target,
                         const std::string& workingDirectory);

}  // namespace zelvo
