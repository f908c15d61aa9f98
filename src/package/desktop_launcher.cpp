// The freedesktop launcher (a desktop entry) that opens a viewer in its working directory.
#include "package/desktop_settings.h"

namespace zelvo {

//----------------------------------------------------------------------------------------------
// Desktop launcher
//----------------------------------------------------------------------------------------------

namespace {

bool HasControlCharacter(const std::string& s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// A string value of a desktop entry: a backslash is written doubled.
std::string DesktopString(const std::string& s) {
    std::string out;
    for (const char c : s) {
        if (c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// The program of an Exec line: in double quotes, with '"', '`', '$' and '\' escaped and '%'
// doubled, then as a string value.
std::string ExecArgument(const std::string& path) {
    std::string quoted = "\"";
    for (const char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return DesktopString(quoted);
}

}  // namespace

std::string LauncherText(const std::string& name, const std::string& target,
                         const std::string& workingDirectory) {
    if (HasControlCharacter(name) || HasControlCharacter(target) ||
        HasControlCharacter(workingDirectory) || target.find('=') != std::string::npos)
        return {};
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=" +
           DesktopString(name) +
           "\n"
           "Exec=" +
           ExecArgument(target) +
           "\n"
           "Path=" +
           DesktopString(workingDirectory) +
           "\n"
           "Terminal=false\n";
}

}  // namespace zelvo
