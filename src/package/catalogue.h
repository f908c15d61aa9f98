// Name helpers around the catalogue of panorama files: the directory search, the program's
// directory and the core name of a panorama.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/view360.h"

namespace zelvo {

// The files found by a directory search: paths (prefix + file name) and sizes, in order.
struct FoundFiles {
    std::vector<std::string> names;
    std::vector<int32_t> sizes;
    int Count() const { return static_cast<int>(names.size()); }
};

// Appends every plain file of the directory named by `prefix` (a path ending in a separator,
// or empty for the current directory) whose name ends with `suffix` (letters a-z compared
// without case), sorted by name as the listing gives them. Returns the new count.
int FindFilesBySuffix(const char* prefix, const char* suffix, FoundFiles* found);
// The directory of ModulePath, its last separator included; empty without one.
void ModuleDirectory(char out[kMaxPath]);
// Start and length of the core name of a path (no directory, extension or "360" prefix).
const char* CoreName(const char* path, int* length);

}  // namespace zelvo
