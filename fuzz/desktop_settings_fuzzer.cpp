// Fuzz target: the desktop's settings files that the screen-saver installation reads before it
// rewrites them: an INI store ("System.ini", registry.ini), the programs list of
// ~/.xscreensaver and the desktop folder of user-dirs.dirs. Each is text that someone else
// wrote. Edits must keep what they do not own, and doing the same edit twice changes nothing
// more.
//
// Input: the text of the file.
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "package/desktop_settings.h"

using namespace zelvo;

namespace {

constexpr char kCommand[] = "\"/home/me/.local/share/zelvo/360x180\xC2\xB0 Hall.scr\" -root";
constexpr char kLabel[] = "360x180\xC2\xB0 Zelvo";

void CheckIni(const std::string& text) {
    IniDocument ini(text);
    FUZZ_CHECK(ini.Text() == text);  // read and written back untouched
    IniDocument edited(text);
    edited.SetValue("boot", "SCRNSAVE.EXE", "Hall.scr");
    std::string value;
    FUZZ_CHECK(edited.GetValue("boot", "SCRNSAVE.EXE", &value) && value == "Hall.scr");
    FUZZ_CHECK(edited.HasSection("boot") && edited.HasSection("BOOT"));
    IniDocument again(edited.Text());
    again.SetValue("boot", "SCRNSAVE.EXE", "Hall.scr");
    FUZZ_CHECK(again.Text() == edited.Text());
}

void CheckXScreenSaver(const std::string& text) {
    const std::string once = SelectXScreenSaverProgram(text, kCommand, kLabel);
    FUZZ_CHECK(once.find(kCommand) != std::string::npos);
    FUZZ_CHECK(SelectXScreenSaverProgram(once, kCommand, kLabel) == once);
}

void CheckDesktopFolder(const std::string& text) {
    const std::string config = fuzz::ScratchDir() + "/config";
    MakeDirectories(config);
    fuzz::WriteScratchFile("config/user-dirs.dirs", text.data(), text.size());
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const std::string desktop = DesktopDirectory();
    // Absolute, without its trailing separator: the root folder is the empty path, as every
    // path here is joined with "/" + name.
    FUZZ_CHECK(desktop.empty() || (desktop[0] == '/' && desktop.back() != '/'));
    FUZZ_CHECK(desktop.find('\n') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    setenv("HOME", "/home/me", 1);
    CheckIni(text);
    CheckXScreenSaver(text);
    CheckDesktopFolder(text);
    return 0;
}
