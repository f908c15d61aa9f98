// The desktop's places and settings files: XDG directories, atomic file replacement, the INI
// stores, the programs list of ~/.xscreensaver and the freedesktop launcher. POSIX and the C
// library only.
#include "package/desktop_settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace zelvo {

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

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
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

std::string DesktopDirectory() {
    std::string text;
    const std::string file = WithoutTrailingSlashes(XdgBase("XDG_CONFIG_HOME", ".config"));
    if (ReadWholeFile(file + "/user-dirs.dirs", &text) == 0) {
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
            static constexpr char kKey[] = "XDG_DESKTOP_DIR=";
            if (line.rfind(kKey, 0) != 0)
                continue;
            const std::string value = UserDirValue(line.substr(sizeof kKey - 1));
            if (!value.empty())
                found = value;  // the last valid line wins, as in the shell
        }
        if (!found.empty())
            return WithoutTrailingSlashes(found);
    }
    return HomeDirectory() + "/Desktop";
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

//----------------------------------------------------------------------------------------------
// Whole-file reads and atomic replacement
//----------------------------------------------------------------------------------------------

int ReadWholeFile(const std::string& path, std::string* content) {
    content->clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return errno;
    char chunk[8192];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        content->append(chunk, got);
    const int error = std::ferror(file) ? EIO : 0;
    std::fclose(file);
    return error;
}

namespace {

// The file a write to `path` lands in: a symbolic link is followed, so that a settings file kept
// elsewhere (a dotfiles folder) is updated where it lives and the link stays.
std::string ResolveWriteTarget(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved))
            return resolved;
    }
    return path;
}

}  // namespace

PendingFile::PendingFile(const std::string& target) : target_(ResolveWriteTarget(target)) {
    // A hidden name that ends in random letters: no directory search for ".exe", ".scr" or
    // ".360" ever takes a half-written file for a finished one.
    const size_t slash = target_.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    if (base.size() > 200)
        base.resize(200);
    std::string pattern = directory + "." + base + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    const int fd = mkstemp(buffer.data());
    if (fd < 0) {
        error_ = errno;
        return;
    }
    close(fd);
    path_ = buffer.data();
    open_ = true;
}

PendingFile::~PendingFile() {
    Discard();
}

int PendingFile::Commit(mode_t mode) {
    if (!open_)
        return error_ ? error_ : EINVAL;
    const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    if (!error && fchmod(fd, mode) != 0)
        error = errno;
    if (!error && fsync(fd) != 0)
        error = errno;
    if (fd >= 0 && close(fd) != 0 && !error)
        error = errno;
    if (!error && std::rename(path_.c_str(), target_.c_str()) != 0)
        error = errno;
    if (error) {
        Discard();
        return error;
    }
    open_ = false;
    return 0;
}

void PendingFile::Discard() {
    if (!open_)
        return;
    unlink(path_.c_str());
    open_ = false;
}

int WriteFileAtomically(const std::string& path, const std::string& content, mode_t mode,
                        bool keepExistingMode) {
    PendingFile pending(path);
    if (pending.error())
        return pending.error();
    struct stat info;
    if (keepExistingMode && stat(path.c_str(), &info) == 0)
        mode = info.st_mode & 07777;
    std::FILE* file = std::fopen(pending.path().c_str(), "wb");
    if (!file)
        return errno;
    int error = 0;
    if (std::fwrite(content.data(), 1, content.size(), file) != content.size())
        error = EIO;
    if (std::fclose(file) != 0 && !error)
        error = errno ? errno : EIO;
    if (error)
        return error;
    return pending.Commit(mode);
}

int CopyFileAtomically(const std::string& source, const std::string& target, mode_t mode) {
    std::FILE* from = std::fopen(source.c_str(), "rb");
    if (!from)
        return errno;
    PendingFile pending(target);
    std::FILE* to = pending.error() ? nullptr : std::fopen(pending.path().c_str(), "wb");
    if (!to) {
        const int error = pending.error() ? pending.error() : errno;
        std::fclose(from);
        return error;
    }
    int error = 0;
    char chunk[8192];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, from)) > 0) {
        if (std::fwrite(chunk, 1, got, to) != got) {
            error = EIO;
            break;
        }
    }
    // A read error is not the end of the file: the copy would be cut short.
    if (!error && std::ferror(from))
        error = EIO;
    std::fclose(from);
    if (std::fclose(to) != 0 && !error)
        error = EIO;
    if (error)
        return error;
    return pending.Commit(mode);
}

//----------------------------------------------------------------------------------------------
// INI stores
//----------------------------------------------------------------------------------------------

namespace {

std::vector<std::string> SplitLines(const std::string& text) {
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

std::string Trim(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const size_t last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The section name of a header line "[name]"; false for any other line.
bool HeaderName(const std::string& line, std::string* name) {
    const std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[')
        return false;
    const size_t close = t.find(']');
    if (close == std::string::npos)
        return false;
    *name = Trim(t.substr(1, close - 1));
    return true;
}

// The key and value of a line "key=value"; false for comments and other lines.
bool KeyLine(const std::string& line, std::string* key, std::string* value) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#')
        return false;
    const size_t equals = t.find('=');
    if (equals == std::string::npos)
        return false;
    *key = Trim(t.substr(0, equals));
    if (value)
        *value = Trim(t.substr(equals + 1));
    return true;
}

bool IsBlank(const std::string& line) {
    return Trim(line).empty();
}

void EndWithNewline(std::string* line) {
    if (!line->empty() && line->back() != '\n')
        *line += '\n';
}

}  // namespace

IniDocument::IniDocument(const std::string& text) : lines_(SplitLines(text)) {}

int IniDocument::FindSection(const std::string& section) const {
    std::string name;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (HeaderName(lines_[i], &name) && SameName(name, section))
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

bool IniDocument::GetValue(const std::string& section, const std::string& key,
                           std::string* value) const {
    const int header = FindSection(section);
    if (header < 0)
        return false;
    std::string k;
    for (int i = header + 1; i < SectionEnd(header); ++i) {
        if (KeyLine(lines_[static_cast<size_t>(i)], &k, value) && SameName(k, key))
            return true;
    }
    return false;
}

void IniDocument::SetValue(const std::string& section, const std::string& key,
                           const std::string& value) {
    const std::string line = key + "=" + value + "\n";
    const int header = FindSection(section);
    if (header < 0) {
        if (!lines_.empty()) {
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
        if (KeyLine(existing, &k, nullptr) && SameName(k, key)) {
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
    for (const auto& [key, value] : values) {
        if (key.find_first_of("\r\n=[") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos)
            return EINVAL;
    }
    std::string text;
    const int readError = ReadWholeFile(path, &text);
    if (readError && readError != ENOENT)
        return readError;
    IniDocument document(text);
    if (onlyIfSection && !document.HasSection(section))
        return ENOENT;
    for (const auto& [key, value] : values)
        document.SetValue(section, key, value);
    const std::string updated = document.Text();
    if (!readError && updated == text)
        return 0;
    if (const int error = MakeDirectories(DirectoryOf(path)))
        return error;
    return WriteFileAtomically(path, updated, 0644);
}

bool IniFileHasSection(const std::string& path, const std::string& section) {
    std::string text;
    return ReadWholeFile(path, &text) == 0 && IniDocument(text).HasSection(section);
}

//----------------------------------------------------------------------------------------------
// ~/.xscreensaver
//----------------------------------------------------------------------------------------------
//
// The file is a list of "key: value" lines. A line ending in a backslash goes on on the next
// line; inside a value "\n" is a line break, "\r" and "\t" what they say, and a backslash before
// any other character stands for that character. The programs value holds one screen saver per
// line: an optional "-" (disabled), an optional visual ("GL:"), an optional "name" in double
// quotes, then the shell command. "selected:" is the index of a program in that list, used in
// "mode: one".

namespace {

// Whitespace runs squeezed to one space up to the first shell quoting character, trailing
// whitespace dropped: the form in which xscreensaver compares and shows a command.
std::string NormalCommand(const std::string& command) {
    std::string out;
    size_t i = 0;
    while (i < command.size()) {
        const char c = command[i];
        if (c == '\'' || c == '"' || c == '`' || c == '\\') {
            out += command.substr(i);
            break;
        }
        if (c == ' ' || c == '\t') {
            while (i < command.size() && (command[i] == ' ' || command[i] == '\t'))
                ++i;
            out += ' ';
            continue;
        }
        out += c;
        ++i;
    }
    while (!out.empty() && std::strchr(" \t\r\n", out.back()))
        out.pop_back();
    return out;
}

// The command part of one programs line, and whether the line is disabled.
std::string ProgramCommand(const std::string& line, bool* disabled) {
    size_t i = 0;
    auto skipSpace = [&] {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
    };
    skipSpace();
    *disabled = i < line.size() && line[i] == '-';
    if (*disabled) {
        ++i;
        skipSpace();
    }
    size_t j = i;
    while (j < line.size() && line[j] != ':' && line[j] != '"' &&
           !std::isspace(static_cast<unsigned char>(line[j])))
        ++j;
    if (j < line.size() && line[j] == ':') {
        i = j + 1;
        skipSpace();
    }
    if (i < line.size() && line[i] == '"') {
        const size_t close = line.find('"', i + 1);
        i = close == std::string::npos ? line.size() : close + 1;
        skipSpace();
    }
    return NormalCommand(line.substr(i));
}

// Escapes text for a value of the file: a backslash would otherwise start an escape.
std::string EscapeValue(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// One logical line of the file: its physical lines [first, last] and its key.
struct LogicalLine {
    int first = 0;
    int last = 0;
    std::string key;
};

bool IsContinued(const std::string& line) {
    if (line.size() < 2 || line.back() != '\n')
        return false;
    // An odd run of backslashes before the line break continues the line; an even run is
    // escaped backslashes, and the setting ends there.
    size_t backslashes = 0;
    for (size_t i = line.size() - 1; i-- > 0 && line[i] == '\\';)
        ++backslashes;
    return backslashes % 2 == 1;
}

std::vector<LogicalLine> LogicalLines(const std::vector<std::string>& lines) {
    std::vector<LogicalLine> result;
    for (size_t i = 0; i < lines.size(); ++i) {
        LogicalLine logical;
        logical.first = static_cast<int>(i);
        while (i + 1 < lines.size() && IsContinued(lines[i]))
            ++i;
        logical.last = static_cast<int>(i);
        const std::string& head = lines[static_cast<size_t>(logical.first)];
        const size_t start = head.find_first_not_of(" \t\r\n");
        if (start != std::string::npos && !std::strchr("#!;", head[start])) {
            const size_t colon = head.find(':', start);
            if (colon != std::string::npos)
                logical.key = Trim(head.substr(start, colon - start));
        }
        result.push_back(logical);
    }
    return result;
}

// One character of an unescaped value and the physical line and byte it came from.
struct ValueChar {
    char c;
    int line;
    size_t at;
};

// The value of a logical line, unescaped, every character tagged with where it stands.
std::vector<ValueChar> UnescapedValue(const std::vector<std::string>& lines,
                                      const LogicalLine& logical) {
    std::vector<ValueChar> joined;
    for (int l = logical.first; l <= logical.last; ++l) {
        const std::string& line = lines[static_cast<size_t>(l)];
        const size_t length = IsContinued(line) ? line.size() - 2 : line.size();
        for (size_t i = 0; i < length; ++i)
            joined.push_back({line[i], l, i});
    }
    std::vector<ValueChar> value;
    bool seenColon = false;
    for (size_t i = 0; i < joined.size(); ++i) {
        ValueChar v = joined[i];
        // A backslash at the very end (a file cut after it) escapes nothing and is nothing.
        if (v.c == '\\' && i + 1 == joined.size())
            break;
        if (v.c == '\\' && i + 1 < joined.size()) {
            const char next = joined[++i].c;
            v.c = next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
        }
        if (!seenColon) {
            seenColon = v.c == ':';
            continue;
        }
        value.push_back(v);
    }
    return value;
}

// One program of the list: its text and where its first character stands.
struct ProgramLine {
    std::string text;
    int line = 0;
    size_t at = 0;
};

// The programs of a value, counted as xscreensaver counts them: every line break ends one, and
// lines of blanks only are no program.
std::vector<ProgramLine> ProgramLines(const std::vector<ValueChar>& value) {
    std::vector<ProgramLine> programs;
    size_t i = 0;
    while (i < value.size()) {
        // Blanks as Trim counts them, so that a header the insertion takes for empty holds no
        // program here either.
        while (i < value.size() && std::strchr(" \t\r\n", value[i].c) && value[i].c != 0)
            ++i;
        if (i >= value.size())
            break;
        ProgramLine program;
        program.line = value[i].line;
        program.at = value[i].at;
        while (i < value.size() && value[i].c != '\n')
            program.text += value[i++].c;
        programs.push_back(program);
    }
    return programs;
}

// True when a continued physical line ends its program: "\\n" before the continuation, its
// backslash not itself escaped ("\\\\n" is a backslash and an n, and the program goes on).
bool EndsProgram(const std::string& line) {
    if (line.size() < 4 || line.compare(line.size() - 4, 4, "\\n\\\n") != 0)
        return false;
    size_t backslashes = 0;
    for (size_t i = line.size() - 3; i-- > 0 && line[i] == '\\';)
        ++backslashes;
    return backslashes % 2 == 1;
}

// Replaces the value of a one-line setting, keeping its key and the blanks after the colon.
std::string ReplacedSetting(const std::string& line, const std::string& value) {
    const size_t colon = line.find(':');
    const size_t start = line.find_first_not_of(" \t", colon + 1);
    const std::string prefix = line.substr(0, start == std::string::npos ? colon + 1 : start);
    return prefix + value + "\n";
}

}  // namespace

std::string XScreenSaverCommand(const std::string& saverPath) {
    for (const char c : saverPath) {
        if (static_cast<unsigned char>(c) < 0x20)
            return {};
    }
    // Single quotes for the shell: nothing inside them is special but the quote itself.
    std::string quoted = "'";
    for (const char c : saverPath)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "' -root";
}

std::string SelectXScreenSaverProgram(const std::string& text, const std::string& command,
                                      const std::string& label) {
    std::vector<std::string> lines = SplitLines(text);
    const std::vector<LogicalLine> logical = LogicalLines(lines);
    const LogicalLine* programs = nullptr;
    const LogicalLine* selected = nullptr;
    const LogicalLine* mode = nullptr;
    for (const LogicalLine& l : logical) {  // a later setting overrides an earlier one
        if (SameName(l.key, "programs"))
            programs = &l;
        if (SameName(l.key, "selected"))
            selected = &l;
        if (SameName(l.key, "mode"))
            mode = &l;
    }

    const std::string wanted = NormalCommand(command);
    const std::string entry = "  GL: \t\"" + label + "\"  " + EscapeValue(command);
    std::map<int, std::string> replaced;  // physical line -> new text (may be several lines)
    std::map<int, std::string> insertAfter;
    std::string appended;
    int index = -1;

    if (programs) {
        const std::vector<ProgramLine> list = ProgramLines(UnescapedValue(lines, *programs));
        for (size_t i = 0; i < list.size() && index < 0; ++i) {
            bool disabled = false;
            if (ProgramCommand(list[i].text, &disabled) != wanted)
                continue;
            index = static_cast<int>(i);
            if (disabled) {  // ours, switched off: switch it on again, in place
                std::string& line = lines[static_cast<size_t>(list[i].line)];
                line[list[i].at] = ' ';
            }
        }
        if (index < 0) {
            // After the last physical line that ends a program ("\n" and a continuation), or
            // after a header with nothing after its colon: between programs, never inside one.
            int after = -1;
            for (int l = programs->first; l < programs->last; ++l) {
                const std::string& line = lines[static_cast<size_t>(l)];
                const bool endsProgram = EndsProgram(line);
                // Every line before the last is continued: its last two bytes are "\\\n".
                const size_t colon = line.find(':');
                const bool emptyHeader =
                    l == programs->first && colon != std::string::npos &&
                    Trim(line.substr(colon + 1, line.size() - 2 - (colon + 1))).empty();
                if (endsProgram || emptyHeader)
                    after = l;
            }
            if (after >= 0) {
                insertAfter[after] = entry + "\t\\n\\\n";
                index = 0;
                for (const ProgramLine& p : list) {
                    if (p.line <= after)
                        ++index;
                }
            } else {
                std::string last = lines[static_cast<size_t>(programs->last)];
                if (!last.empty() && last.back() == '\n')
                    last.pop_back();
                replaced[programs->last] = last + " \\n\\\n" + entry + "\n";
                index = static_cast<int>(list.size());
            }
        }
    } else {
        appended += "programs:\t\\\n" + entry + "\t\\n\\\n\n";
        index = 0;
    }

    const std::string indexText = std::to_string(index);
    if (selected) {
        const std::string current = Trim(lines[static_cast<size_t>(selected->first)].substr(
            lines[static_cast<size_t>(selected->first)].find(':') + 1));
        if (selected->first != selected->last || current != indexText)
            replaced[selected->first] =
                ReplacedSetting(lines[static_cast<size_t>(selected->first)], indexText);
    } else {
        appended += "selected:\t" + indexText + "\n";
    }
    if (mode) {
        const std::string& line = lines[static_cast<size_t>(mode->first)];
        if (mode->first != mode->last || !SameName(Trim(line.substr(line.find(':') + 1)), "one"))
            replaced[mode->first] = ReplacedSetting(line, "one");
    } else {
        appended += "mode:\t\tone\n";
    }

    // A setting that ran over several physical lines is replaced whole.
    std::vector<bool> dropped(lines.size(), false);
    for (const LogicalLine* l : {selected, mode}) {
        if (l && replaced.count(l->first)) {
            for (int i = l->first + 1; i <= l->last; ++i)
                dropped[static_cast<size_t>(i)] = true;
        }
    }

    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (dropped[i])
            continue;
        const auto r = replaced.find(static_cast<int>(i));
        out += r != replaced.end() ? r->second : lines[i];
        const auto a = insertAfter.find(static_cast<int>(i));
        if (a != insertAfter.end())
            out += a->second;
    }
    if (!appended.empty()) {
        if (!out.empty() && out.back() != '\n')
            out += '\n';
        // A last line continued by a backslash would swallow the first appended setting (and
        // every later install would append it again): an empty line ends it first.
        if (IsContinued(out))
            out += '\n';
        out += appended;
    }
    return out;
}

int RegisterWithXScreenSaver(const std::string& saverPath, const std::string& label) {
    const std::string path = HomeDirectory() + "/.xscreensaver";
    std::string text;
    const int readError = ReadWholeFile(path, &text);
    if (readError == ENOENT)
        return 0;  // xscreensaver is not in use here
    if (readError)
        return readError;
    const std::string command = XScreenSaverCommand(saverPath);
    if (command.empty())
        return EINVAL;
    const std::string updated = SelectXScreenSaverProgram(text, command, label);
    if (updated == text)
        return 0;
    return WriteFileAtomically(path, updated, 0644);
}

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
