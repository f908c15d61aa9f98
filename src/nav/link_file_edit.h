// Writing link files: records added to and removed from a ".pan" file by the viewer's linking
// mode and by `zelvo-tool link`. Every line that is not the record added or removed (comments,
// records of other areas, lines the reader skips, their line ends) stays byte for byte, and the
// file is replaced atomically, so that a failed write leaves the old file whole.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/view360.h"

namespace zelvo {

// The name of the link file of a folder, the one the viewer reads there.
inline constexpr const char* kFolderLinkFile = "360.pan";

// What keeps a record from being written, in a few words ("the name \"A\"B\" holds a double
// quote", "the link pitch 95 is outside -90 to 90"); empty when it can be written. Names must be
// non-empty, at most 259 bytes, without a double quote or a line break; yaws lie within -360 to
// 360, pitches within -90 to 90 and fields of view above 0 and below 180 degrees.
std::string LinkRecordProblem(const AreaLink& record);

// One record as a line of a link file, without its line end, numbers in the C locale at the
// single precision the reader keeps ("\"Hall\" 35.5 -4 40 \"Garden\" 180 0 84").
std::string FormatLinkRecord(const AreaLink& record);

// A number as a record line writes it: the shortest fixed-point text in the C locale that the
// reader's single-precision scan turns back into the same value ("35.5", "-4", "83.97").
std::string LinkNumberText(double value);

// The records of a link file's text, in file order, as the viewer reads them.
std::vector<AreaLink> LinkRecordsInText(const std::string& text);

// The text with the record's line appended (after a line end of the text's own kind when its
// last line has none).
std::string AddLinkRecordToText(const std::string& text, const AreaLink& record);

// The text without the lines whose records `matches` picks; `*removed` counts them.
std::string RemoveLinkRecordsFromText(const std::string& text,
                                      const std::function<bool(const AreaLink&)>& matches,
                                      int* removed);

// True when both records name the same areas (core names, letters a to z in any case).
bool SameAreas(const AreaLink& a, const char* from, const char* to);

// Appends a record to the link file at `path`, which is made when it does not exist. False with
// a one-line reason (the record's problem, or why the file cannot be read or written).
bool AddLinkRecord(const std::string& path, const AreaLink& record, std::string* error);

// Removes the records `matches` picks from the link file at `path`; `*removed` counts them. A
// file without such records is left untouched. False with a one-line reason.
bool RemoveLinkRecords(const std::string& path, const std::function<bool(const AreaLink&)>& matches,
                       int* removed, std::string* error);

}  // namespace zelvo
