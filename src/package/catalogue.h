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
// Appends what the chooser lists of the folder `prefix` (as FindFilesBySuffix takes it): its
// screen savers, ".360" files, viewers, link files and photos, each kind in listing order.
int FindPanoramaCandidates(const char* prefix, FoundFiles* found);
// True when the folder `prefix` holds a file the viewer can show: one that ends with a
// panorama, or a photo that is a full-sphere panorama.
bool FolderHoldsPanoramas(const char* prefix);
// The folders in the folder `prefix`, each as `prefix` + name + "/", hidden ones left out, in
// listing order.
std::vector<std::string> ListSubfolders(const char* prefix);
// The directory of ModulePath, its last separator included; empty without one.
void ModuleDirectory(char out[kMaxPath]);
// Start and length of the core name of a path (no directory, extension or "360" prefix).
const char* CoreName(const char* path, int* length);

}  // namespace zelvo
