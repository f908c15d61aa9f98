// The catalogue of panorama files around the program: the directory searches that fill it, the
// filter that keeps only files ending with a panorama trailer, its release, and the name
// helpers that go with it (the program's directory, the core name of an area, the file name of
// the panorama on screen).
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "package/catalogue.h"
#include "package/name_rules.h"
#include "package/package.h"
#include "render/photo.h"  // IsPhotoName, IsPanoramaPhotoFile

namespace zelvo {

namespace {

// Listing order: letters without case (folded to capitals, as NTFS lists them, so '_' comes
// after the letters), ties broken by the bytes as they are.
bool ListedBefore(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = static_cast<unsigned char>(UpperAscii(a[i]));
        const unsigned char y = static_cast<unsigned char>(UpperAscii(b[i]));
        if (x != y)
            return x < y;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

// The prefixes a core name loses, in the order they are tried: "360x180° ", "360_", "360° ",
// each degree sign in UTF-8 and as the single byte of files named on the original platform.
constexpr const char* kCorePrefixes[] = {
    "360x180\xC2\xB0 ", "360x180\xB0 ", "360_", "360\xC2\xB0 ", "360\xB0 ",
};

// What the chooser lists of a folder, in this order.
constexpr const char* kCatalogueSuffixes[] = {".scr", ".360", ".exe", ".pan", ".jpg", ".jpeg"};

}  // namespace

//----------------------------------------------------------------------------------------------
// Name helpers
//----------------------------------------------------------------------------------------------

int FindFilesBySuffix(const char* prefix, const char* suffix, FoundFiles* found) {
    DIR* listing = opendir(prefix[0] ? prefix : ".");
    if (!listing)
        return found->Count();
    const size_t prefixLength = std::strlen(prefix);
    std::vector<std::pair<std::string, int32_t>> items;
    while (const dirent* item = readdir(listing)) {
        const size_t nameLength = std::strlen(item->d_name);
        if (!EndsWithIgnoringCase(item->d_name, suffix))
            continue;
        // Paths must fit the 260-byte name fields; a longer one is skipped, not cut.
        if (prefixLength + nameLength > static_cast<size_t>(kMaxPath - 1))
            continue;
        std::string path = std::string(prefix) + item->d_name;
        struct stat info;
        if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        // Sizes are 32-bit: a file of 2 GiB or more is nothing this program can read.
        if (info.st_size > INT32_MAX)
            continue;
        items.emplace_back(std::move(path), static_cast<int32_t>(info.st_size));
    }
    closedir(listing);
    std::sort(items.begin(), items.end(),
              [](const auto& a, const auto& b) { return ListedBefore(a.first, b.first); });
    for (auto& [name, size] : items) {
        found->names.push_back(std::move(name));
        found->sizes.push_back(size);
    }
    return found->Count();
}

int FindPanoramaCandidates(const char* prefix, FoundFiles* found) {
    // Panorama photos after the files of our own kinds, so that a folder without photos lists
    // as it always has.
    for (const char* suffix : kCatalogueSuffixes)
        FindFilesBySuffix(prefix, suffix, found);
    return found->Count();
}

bool FolderHoldsPanoramas(const char* prefix) {
    FoundFiles found;
    FindPanoramaCandidates(prefix, &found);
    for (const std::string& name : found.names) {
        if (IsPhotoName(name.c_str()) ? IsPanoramaPhotoFile(name.c_str())
                                      : FindPanoramaInFile(name.c_str()) >= 0)
            return true;
    }
    return false;
}

std::vector<std::string> ListSubfolders(const char* prefix) {
    std::vector<std::string> folders;
    DIR* listing = opendir(prefix[0] ? prefix : ".");
    if (!listing)
        return folders;
    while (const dirent* item = readdir(listing)) {
        // Hidden folders (and "." and "..") are no one's pictures.
        if (item->d_name[0] == '.')
            continue;
        const std::string path = std::string(prefix) + item->d_name + "/";
        struct stat info;
        if (path.size() < static_cast<size_t>(kMaxPath) && stat(path.c_str(), &info) == 0 &&
            S_ISDIR(info.st_mode))
            folders.push_back(path);
    }
    closedir(listing);
    std::sort(folders.begin(), folders.end(), ListedBefore);
    return folders;
}

void ModuleDirectory(char out[kMaxPath]) {
    const char* path = ModulePath();
    const char* rest = FileNamePart(path);
    const size_t length = static_cast<size_t>(rest - path);
    std::memcpy(out, path, length);
    out[length] = 0;
}

const char* CoreName(const char* path, int* length) {
    const int n = static_cast<int>(std::strlen(path));
    int start = n;
    int end = n;
    if (n > 0) {
        // 1. Back over the last component to its first dot from the end, or to its start.
        int i = n - 1;
        while (path[i] != '.' && i > 0 && !IsPathSeparator(path[i - 1]))
            --i;
        if (path[i] == '.') {
            // 2. The core ends at the dot and begins with the component.
            end = i;
            while (i > 0 && !IsPathSeparator(path[i - 1]))
                --i;
        }
        start = i;
    }
    // 3. At most one prefix goes.
    for (const char* prefix : kCorePrefixes) {
        if (StartsWithIgnoringCase(std::string_view(path + start, static_cast<size_t>(end - start)),
                                   prefix)) {
            start += static_cast<int>(std::strlen(prefix));
            break;
        }
    }
    *length = end - start;
    return path + start;
}

const char* View360::CurrentFileName() const {
    return FileNamePart(currentPanorama.name);
}

//----------------------------------------------------------------------------------------------
// Building and releasing the list
//----------------------------------------------------------------------------------------------

void View360::BuildCatalogue(bool keepAll) {
    // 1. A built list stays as it is until the next release.
    if (catalogue.built)
        return;

    // 2. The wait cursor, visible for the duration even when the viewer has hidden it.
    platform::SetWaitCursor();
    const bool madeVisible = !input.cursorShown;
    if (madeVisible)
        platform::ShowCursor(true);

    // 3. The searches.
    FoundFiles found;
    char directory[kMaxPath];
    ModuleDirectory(directory);
    if (runMode.screenSaver) {
        FindFilesBySuffix(directory, ".scr", &found);
    } else if (currentPanorama.name[0] && HasPackage()) {
        FindFilesBySuffix(directory, ".exe", &found);
    } else {
        FindPanoramaCandidates("", &found);
        for (const std::string& folder : catalogue.subfolders)
            FindPanoramaCandidates(folder.c_str(), &found);
    }

    // 4.-5. A fresh list of cleared entries holding the names found.
    ReleaseCatalogue();
    catalogue.count = found.Count();
    catalogue.entries = std::vector<CatalogEntry>(static_cast<size_t>(catalogue.count));
    catalogue.current = 0;
    catalogue.grid.loadedCount = 0;
    catalogue.grid.nextToLoad = 0;
    for (int i = 0; i < catalogue.count; ++i) {
        std::snprintf(catalogue.entries[static_cast<size_t>(i)].name, kMaxPath, "%s",
                      found.names[static_cast<size_t>(i)].c_str());
    }

    // 6. Without keep all, only files that end with a panorama stay, with its offset.
    if (!keepAll) {
        int kept = 0;
        for (int i = 0; i < catalogue.count; ++i) {
            CatalogEntry& entry = catalogue.entries[static_cast<size_t>(i)];
            const int32_t offset = FindPanoramaInFile(entry.name);
            if (offset == -1)
                continue;
            CatalogEntry& target = catalogue.entries[static_cast<size_t>(kept++)];
            if (&target != &entry)
                std::memcpy(target.name, entry.name, kMaxPath);
            target.dataOffset = offset;
        }
        catalogue.count = kept;
        catalogue.entries.resize(static_cast<size_t>(kept));
    }

    // 7. Built; the cursor as it was.
    catalogue.built = true;
    platform::SetArrowCursor();
    if (madeVisible)
        platform::ShowCursor(false);
}

void View360::ReleaseCatalogue() {
    const int32_t loaded = std::min<int32_t>(catalogue.grid.loadedCount,
                                             static_cast<int32_t>(catalogue.entries.size()));
    for (int32_t i = loaded - 1; i >= 0; --i)
        catalogue.entries[static_cast<size_t>(i)].thumbnail.reset();
    catalogue.entries.clear();
    catalogue.entries.shrink_to_fit();
    catalogue.built = false;
}

}  // namespace zelvo
