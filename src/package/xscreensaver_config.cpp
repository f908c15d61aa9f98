// The programs list of ~/.xscreensaver: the entry that runs a screen saver full screen, and
// the edit that puts it in the list once and selects it, every other line kept byte for byte.
#include <cerrno>
#include <cstring>
#include <map>

#include "package/desktop_settings.h"
#include "package/name_rules.h"
#include "package/settings_text.h"

namespace zelvo {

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
                logical.key = TrimSettingsText(head.substr(start, colon - start));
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
    std::vector<std::string> lines = SplitSettingsLines(text);
    const std::vector<LogicalLine> logical = LogicalLines(lines);
    const LogicalLine* programs = nullptr;
    const LogicalLine* selected = nullptr;
    const LogicalLine* mode = nullptr;
    for (const LogicalLine& l : logical) {  // a later setting overrides an earlier one
        if (SameIgnoringCase(l.key, "programs"))
            programs = &l;
        if (SameIgnoringCase(l.key, "selected"))
            selected = &l;
        if (SameIgnoringCase(l.key, "mode"))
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
                    TrimSettingsText(line.substr(colon + 1, line.size() - 2 - (colon + 1))).empty();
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
        const std::string current =
            TrimSettingsText(lines[static_cast<size_t>(selected->first)].substr(
                lines[static_cast<size_t>(selected->first)].find(':') + 1));
        if (selected->first != selected->last || current != indexText)
            replaced[selected->first] =
                ReplacedSetting(lines[static_cast<size_t>(selected->first)], indexText);
    } else {
        appended += "selected:\t" + indexText + "\n";
    }
    if (mode) {
        const std::string& line = lines[static_cast<size_t>(mode->first)];
        if (mode->first != mode->last ||
            !SameIgnoringCase(TrimSettingsText(line.substr(line.find(':') + 1)), "one"))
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
    return WriteSettingsFile(path, updated, 0644);
}

}  // namespace zelvo
