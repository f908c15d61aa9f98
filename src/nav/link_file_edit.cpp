// Writing link files: the checks a record must pass, its line, and the line-keeping edits of a
// ".pan" file's text and of the file itself.
//
// Depends on: the link record reader (nav/area_links.h), which decides what a record is, so that
// what is written here reads back the same; the atomic file writer (package/file_io.h).
#include "nav/link_file_edit.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/c_locale.h"
#include "nav/area_links.h"      // ParseLinkRecord, kMaxLinkLine
#include "package/catalogue.h"   // CoreName
#include "package/file_io.h"     // ReadWholeFile, WriteFileAtomically
#include "package/name_rules.h"  // SameIgnoringCase

namespace zelvo {

namespace {

//----------------------------------------------------------------------------------------------
// Constants
//----------------------------------------------------------------------------------------------

// A link file is a few lines a link; this is far beyond any tour and keeps a stray huge file
// from being read into memory.
constexpr size_t kMaxLinkFileBytes = 16u << 20;

}  // namespace

//----------------------------------------------------------------------------------------------
// Numbers
//----------------------------------------------------------------------------------------------

std::string LinkNumberText(double value) {
    CLocaleScope c;
    const float f = static_cast<float>(value);
    char text[32];
    // Fixed notation: a link file is read by people too, and records hold angles.
    for (int decimals = 0; decimals <= 9; ++decimals) {
        std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(f));
        if (std::strtof(text, nullptr) == f)
            break;
    }
    return text[0] == '-' && std::strtof(text, nullptr) == 0.0f ? std::string(text + 1) : text;
}

namespace {

//----------------------------------------------------------------------------------------------
// Text helpers
//----------------------------------------------------------------------------------------------

// One line of a text: where it starts, the length of its content (no line end) and of the
// whole line with its end.
struct TextLine {
    size_t start;
    size_t contentLength;
    size_t fullLength;
};

// The lines of a text as the reader splits them: at '\n', a carriage return before it not part
// of the content. A last line without an end counts when it holds anything.
std::vector<TextLine> SplitLines(const std::string& text) {
    std::vector<TextLine> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const size_t stop = end == std::string::npos ? text.size() : end;
        size_t content = stop - start;
        if (content > 0 && text[stop - 1] == '\r')
            --content;
        const size_t full = (end == std::string::npos ? text.size() : end + 1) - start;
        lines.push_back(TextLine{start, content, full});
        start += full;
    }
    return lines;
}

// The record a line holds; false for a line the reader skips (too long included).
bool RecordOfLine(const std::string& text, const TextLine& line, AreaLink* record) {
    if (line.contentLength > static_cast<size_t>(kMaxLinkLine))
        return false;
    const std::string content = text.substr(line.start, line.contentLength);
    return ParseLinkRecord(content.c_str(), record);
}

std::string_view CoreOf(const char* name) {
    int length = 0;
    const char* core = CoreName(name, &length);
    return std::string_view(core, static_cast<size_t>(length));
}

std::string NameProblem(const char* what, const char* name) {
    const std::string quoted = std::string("\"") + name + "\"";
    if (!name[0])
        return std::string("the ") + what + " name is empty";
    if (std::strlen(name) >= static_cast<size_t>(kMaxPath))
        return std::string("the ") + what + " name is longer than 259 bytes";
    if (std::strchr(name, '"'))
        return std::string("the ") + what + " name " + quoted + " holds a double quote";
    if (std::strpbrk(name, "\r\n"))
        return std::string("the ") + what + " name holds a line break";
    return {};
}

std::string RangeProblem(const char* what, double value, double low, double high, bool open) {
    const bool inside = std::isfinite(value) &&
                        (open ? value > low && value < high : value >= low && value <= high);
    if (inside)
        return {};
    CLocaleScope c;
    char text[160];
    std::snprintf(text, sizeof text, "the %s %g is outside %g to %g%s", what, value, low, high,
                  open ? " (both excluded)" : "");
    return text;
}

// The file's text; an absent file is an empty one. False with a reason.
bool ReadLinkText(const std::string& path, std::string* text, std::string* error) {
    std::vector<uint8_t> bytes;
    const int read = ReadWholeFile(path, &bytes, kMaxLinkFileBytes);
    if (read == ENOENT) {
        text->clear();
        return true;
    }
    if (read != 0) {
        *error = path + ": " + (read == EFBIG ? "too large for a link file" : std::strerror(read));
        return false;
    }
    text->assign(bytes.begin(), bytes.end());
    return true;
}

bool WriteLinkText(const std::string& path, const std::string& text, std::string* error) {
    const int written = WriteFileAtomically(path, text, OrdinaryFileMode());
    if (written != 0) {
        *error = path + ": " + WriteFailureText(written);
        return false;
    }
    return true;
}

}  // namespace

//----------------------------------------------------------------------------------------------
// Records
//----------------------------------------------------------------------------------------------

std::string LinkRecordProblem(const AreaLink& r) {
    for (const std::string& problem :
         {NameProblem("from", r.from), NameProblem("to", r.to),
          RangeProblem("link yaw", r.linkYaw, -360, 360, false),
          RangeProblem("link pitch", r.linkPitch, -90, 90, false),
          RangeProblem("link field of view", r.linkFov, 0, 180, true),
          RangeProblem("start yaw", r.startYaw, -360, 360, false),
          RangeProblem("start pitch", r.startPitch, -90, 90, false),
          RangeProblem("start field of view", r.startFov, 0, 180, true)}) {
        if (!problem.empty())
            return problem;
    }
    return {};
}

std::string FormatLinkRecord(const AreaLink& r) {
    return std::string("\"") + r.from + "\" " + LinkNumberText(r.linkYaw) + " " +
           LinkNumberText(r.linkPitch) + " " + LinkNumberText(r.linkFov) + " \"" + r.to + "\" " +
           LinkNumberText(r.startYaw) + " " + LinkNumberText(r.startPitch) + " " +
           LinkNumberText(r.startFov);
}

bool SameAreas(const AreaLink& a, const char* from, const char* to) {
    return SameIgnoringCase(CoreOf(a.from), CoreOf(from)) &&
           SameIgnoringCase(CoreOf(a.to), CoreOf(to));
}

//----------------------------------------------------------------------------------------------
// Text edits
//----------------------------------------------------------------------------------------------

std::vector<AreaLink> LinkRecordsInText(const std::string& text) {
    std::vector<AreaLink> records;
    for (const TextLine& line : SplitLines(text)) {
        AreaLink record;
        if (RecordOfLine(text, line, &record))
            records.push_back(record);
    }
    return records;
}

std::string AddLinkRecordToText(const std::string& text, const AreaLink& record) {
    // The file's own line end: "\r\n" when its first line has one.
    const size_t firstEnd = text.find('\n');
    const bool crlf = firstEnd != std::string::npos && firstEnd > 0 && text[firstEnd - 1] == '\r';
    const char* end = crlf ? "\r\n" : "\n";
    std::string out = text;
    if (!out.empty() && out.back() != '\n')
        out += end;
    return out + FormatLinkRecord(record) + end;
}

std::string RemoveLinkRecordsFromText(const std::string& text,
                                      const std::function<bool(const AreaLink&)>& matches,
                                      int* removed) {
    *removed = 0;
    std::string out;
    out.reserve(text.size());
    for (const TextLine& line : SplitLines(text)) {
        AreaLink record;
        if (RecordOfLine(text, line, &record) && matches(record)) {
            ++*removed;
            continue;
        }
        out.append(text, line.start, line.fullLength);
    }
    return out;
}

//----------------------------------------------------------------------------------------------
// File edits
//----------------------------------------------------------------------------------------------

bool AddLinkRecord(const std::string& path, const AreaLink& record, std::string* error) {
    const std::string problem = LinkRecordProblem(record);
    if (!problem.empty()) {
        *error = problem;
        return false;
    }
    std::string text;
    return ReadLinkText(path, &text, error) &&
           WriteLinkText(path, AddLinkRecordToText(text, record), error);
}

bool RemoveLinkRecords(const std::string& path, const std::function<bool(const AreaLink&)>& matches,
                       int* removed, std::string* error) {
    *removed = 0;
    std::string text;
    if (!ReadLinkText(path, &text, error))
        return false;
    const std::string kept = RemoveLinkRecordsFromText(text, matches, removed);
    return *removed == 0 || WriteLinkText(path, kept, error);
}

}  // namespace zelvo
