// Line handling shared by the settings editors (the INI stores and ~/.xscreensaver), which
// change a file line by line and keep every line they do not own byte for byte.
#pragma once

#include <string>
#include <vector>

namespace zelvo {

// The text cut into lines, each with its line ending ("\n"); the last one without when the text
// does not end in one.
inline std::vector<std::string> SplitSettingsLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// The text without the blanks and line endings at either end.
inline std::string TrimSettingsText(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const size_t last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

}  // namespace zelvo
