// The rules every part of the program applies to file and entry names: which characters end a
// directory part, and how letters compare without regard to case. Names come from Windows
// as often as from Linux, so '\\' and ':' end a directory part as '/' does, and only the
// letters a to z fold: a name's other bytes (UTF-8, or a Windows code page) stay as they are,
// whatever the locale.
#pragma once

#include <string_view>

namespace zelvo {

// True for the characters that end a directory part: '\\', '/' and ':'.
constexpr bool IsPathSeparator(char c) {
    return c == '\\' || c == '/' || c == ':';
}

// The letter in lower case for A to Z; every other byte unchanged.
constexpr char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The letter in upper case for a to z; every other byte unchanged.
constexpr char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// True when both hold the same bytes, letters a to z in any case.
constexpr bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    }
    return true;
}

// True when `text` begins with `prefix`, letters a to z in any case.
constexpr bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// True when `text` ends with `suffix`, letters a to z in any case.
constexpr bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           SameIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace zelvo
