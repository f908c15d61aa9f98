// Link records of a walk-through, without a window: parsing a line of a ".pan" file, the names
// under which a link's target file is looked for, the aim point under the cursor and the choice
// of the nearest reachable link.
#pragma once

#include <cstdint>

#include "app/view360.h"

namespace zelvo {

// Longest line of a link file that can hold a record, in characters without the line end.
inline constexpr int kMaxLinkLine = 2999;
// At most 5 prefixes x 3 extensions.
inline constexpr int kMaxTargetNames = 15;

// Parses one line as a record: "name" yaw pitch fov "name" yaw pitch fov, numbers in the C
// locale, read at single precision. False when the line holds no whole record, a name is empty
// or longer than 259 bytes, or a number is not finite.
bool ParseLinkRecord(const char* line, AreaLink* record);

// One path a link target is looked for under.
struct TargetName {
    char path[kMaxPath];
    bool panoramaFile;  // a ".360" file (offset 0), else a viewer or screen saver to search
};
// The paths a link target `to` is looked for under, in the order they are tried: each prefix
// (the degree-sign ones first as UTF-8, then with the single byte 0xB0), each extension "scr",
// "exe" and, without a Package, "360". Paths longer than 259 bytes are left out. Returns the
// count.
int TargetFileNames(const char* to, bool hasPackage, TargetName names[kMaxTargetNames]);

// The file a link to `to` leads to: the first of its target names (TargetFileNames) that
// exists and, for a viewer or screen saver, ends with a panorama (its offset in *offset, else
// 0). Relative to the current folder. False when there is none.
bool FindTargetFile(const char* to, bool hasPackage, char path[kMaxPath], uint32_t* offset);

// Where the cursor at client (x, y) of a W x H client area points, in degrees.
struct AimPoint {
    double yaw;
    double pitch;
};
AimPoint AimAt(const CameraState& camera, double aspect, int x, int y, int width, int height);

// Angular distance between an aim point and a link direction; the yaw difference wraps.
double LinkDistance(const AimPoint& aim, const AreaLink& link);

// The nearest link of the shown area whose target file can be found.
struct ChosenLink {
    int index = -1;  // into AreaLinkList, -1 when none
    double distance = 0.0;
    char path[kMaxPath] = {};
    uint32_t offset = 0;
};
// Chooses among the records whose `from` names the area of `currentName` (core names equal
// without letter case); ties keep the earlier record.
ChosenLink ChooseNearestLink(const AreaLinkList& links, const char* currentName,
                             const AimPoint& aim, bool hasPackage);

}  // namespace zelvo
