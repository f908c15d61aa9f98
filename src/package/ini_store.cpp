// The INI stores that stand in for "System.ini" and the registry: an INI text edited in place,
// and the setting of values in an INI file replaced whole.
#include <cerrno>

#include "package/desktop_settings.h"
#include "package/name_rules.h"
#include "package/settings_text.h"

namespace zelvo {

//----------------------------------------------------------------------------------------------
// INI stores
//----------------------------------------------------------------------------------------------

namespace {

// Unlike FolderOf in file_io.cpp, the result has no trailing separator and is never empty, so it
// can go straight to MakeDirectories: "a/b.ini" gives "a", "b.ini" gives ".".
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // The cut below would leave an empty string for a file directly under the root.
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// The section name of a header line "[name]"; false for any other line.
bool HeaderName(const std::string& line, std::string* name) {
    const std::string t = TrimSettingsText(line);
    if (t.size() < 2 || t.front() != '[')
        return false;
    // Whatever follows the first ']' is ignored, so "[a] x" is still the header of "a"; a line
    // without ']' is no header and does not end a section.
    const size_t close = t.find(']');
    if (close == std::string::npos)
        return false;
    *name = TrimSettingsText(t.substr(1, close - 1));
    return true;
}

// The key and value of a line "key=value"; false for comments and other lines.
bool KeyLine(const std::string& line, std::string* key, std::string* value) {
    const std::string t = TrimSettingsText(line);
    if (t.empty() || t[0] == ';' || t[0] == '#')
        return false;
    // The first '=' splits the line, so a value may hold more of them: "a=b=c" gives "a" and
    // "b=c".
    const size_t equals = t.find('=');
    if (equals == std::string::npos)
        return false;
    *key = TrimSettingsText(t.substr(0, equals));
    if (value)
        *value = TrimSettingsText(t.substr(equals + 1));
    return true;
}

bool IsBlank(const std::string& line) {
    return TrimSettingsText(line).empty();
}

void EndWithNewline(std::string* line) {
    if (!line->empty() && line->back() != '\n')
        *line += '\n';
}

}  // namespace

// Each line keeps its own ending, which lets Text() rebuild the document by plain joining.
IniDocument::IniDocument(const std::string& text) : lines_(SplitSettingsLines(text)) {}

// Returns the index of the header line. When a section appears twice the first one wins, for
// reading and setting alike.
int IniDocument::FindSection(const std::string& section) const {
    std::string name;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (HeaderName(lines_[i], &name) && SameIgnoringCase(name, section))
            return static_cast<int>(i);
    }
    return -1;
}

int IniDocument::SectionEnd(int header) const {
    std::string name;
    for (size_t i = static_cast<size_t>(header) + 1; i < lines_.size(); ++i) {
        if (HeaderName(lines_[i], &name))
            return static_cast<int>(i);
    }
    return static_cast<int>(lines_.size());
}

bool IniDocument::HasSection(const std::string& section) const {
    return FindSection(section) >= 0;
}

// `value` means something only when true is returned: KeyLine fills it for every key line passed
// on the way to the match.
bool IniDocument::GetValue(const std::string& section, const std::string& key,
                           std::string* value) const {
    const int header = FindSection(section);
    if (header < 0)
        return false;
    std::string k;
    for (int i = header + 1; i < SectionEnd(header); ++i) {
        if (KeyLine(lines_[static_cast<size_t>(i)], &k, value) && SameIgnoringCase(k, key))
            return true;
    }
    return false;
}

// Changes the first line with this key, or adds one at the end of the section, or adds the section
// at the end of the text. A replaced line takes the caller's spelling of the key.
void IniDocument::SetValue(const std::string& section, const std::string& key,
                           const std::string& value) {
    const std::string line = key + "=" + value + "\n";
    const int header = FindSection(section);
    if (header < 0) {
        if (!lines_.empty()) {
            // Without this, a last line lacking its newline would run into the header added below.
            EndWithNewline(&lines_.back());
            if (!IsBlank(lines_.back()))
                lines_.push_back("\n");
        }
        lines_.push_back("[" + section + "]\n");
        lines_.push_back(line);
        return;
    }
    const int end = SectionEnd(header);
    std::string k;
    for (int i = header + 1; i < end; ++i) {
        std::string& existing = lines_[static_cast<size_t>(i)];
        if (KeyLine(existing, &k, nullptr) && SameIgnoringCase(k, key)) {
            // The line keeps its own ending (a file written on Windows has "\r\n").
            const bool crlf =
                existing.size() >= 2 && existing.compare(existing.size() - 2, 2, "\r\n") == 0;
            existing = key + "=" + value + (crlf ? "\r\n" : "\n");
            return;
        }
    }
    // After the section's last line that is not blank, so that blank lines before the next
    // section stay where they are.
    int at = end;
    // With the header at 0, "a=1" at 1, a blank line at 2 and the next header at 3, `at` goes from
    // 3 to 2. It never drops below header + 1, so line at - 1 exists even in an empty section.
    while (at > header + 1 && IsBlank(lines_[static_cast<size_t>(at - 1)]))
        --at;
    EndWithNewline(&lines_[static_cast<size_t>(at - 1)]);
    lines_.insert(lines_.begin() + at, line);
}

std::string IniDocument::Text() const {
    std::string text;
    for (const std::string& line : lines_)
        text += line;
    return text;
}

int WriteIniValues(const std::string& path, const std::string& section,
                   const std::vector<std::pair<std::string, std::string>>& values,
                   bool onlyIfSection) {
    // Checked before anything is read or written: a line break would add lines of its own, a '='
    // would end the key early, and key "[a" with value "]" would read back as a header.
    for (const auto& [key, value] : values) {
        if (key.find_first_of("\r\n=[") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos)
            return EINVAL;
    }
    std::string text;
    // A missing file leaves `text` empty, and the document then starts from nothing.
    const int readError = ReadWholeFile(path, &text);
    if (readError && readError != ENOENT)
        return readError;
    IniDocument document(text);
    if (onlyIfSection && !document.HasSection(section))
        return ENOENT;
    for (const auto& [key, value] : values)
        document.SetValue(section, key, value);
    const std::string updated = document.Text();
    // An unchanged file is not rewritten, but a missing one is still created.
    if (!readError && updated == text)
        return 0;
    // The folder must exist first, because the temporary file is created in it.
    if (const int error = MakeDirectories(DirectoryOf(path)))
        return error;
    return WriteSettingsFile(path, updated, 0644);
}

// A file that cannot be read counts as having no section.
bool IniFileHasSection(const std::string& path, const std::string& section) {
    std::string text;
    return ReadWholeFile(path, &text) == 0 && IniDocument(text).HasSection(section);
}

}  // namespace zelvo
