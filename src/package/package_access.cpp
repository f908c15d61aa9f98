// Package access: the start panorama and the entry lookups in the running program's own
// Package, the panorama trailer of any file, and the directory of any program's Package for
// the authoring tool. Every lookup opens the program file again; nothing is cached.
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <vector>

#include "package/byte_io.h"
#include "package/package.h"

namespace zelvo {

namespace {

constexpr char kPanoramaSuffix[] = ".360";

int64_t StreamLength(std::FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0)
        return -1;
    return std::ftell(f);
}

void Say(std::string* error, const char* text) {
    if (error)
        *error = text;
}

// The count and sizes of the Package at `imageLength`, checked against the file: a count
// below 0, a negative size, or a directory or data that would run past the end of the file is
// a damaged Package. Leaves the stream at the first name slot.
DirectoryResult ReadCountAndSizes(std::FILE* f, int64_t imageLength, int64_t fileLength,
                                  std::vector<int32_t>* sizes, std::string* error) {
    if (imageLength + 4 > fileLength || std::fseek(f, imageLength, SEEK_SET) != 0) {
        Say(error, "the Package begins past the end of the file");
        return DirectoryResult::Damaged;
    }
    int32_t count = 0;
    if (!ReadInt32(f, &count)) {
        Say(error, "the entry count cannot be read");
        return DirectoryResult::Damaged;
    }
    const int64_t dataStart = imageLength + 4 + int64_t{264} * count;
    if (count < 0 || dataStart > fileLength) {
        Say(error, "the entry count does not fit the file");
        return DirectoryResult::Damaged;
    }
    sizes->resize(static_cast<size_t>(count));
    int64_t end = dataStart;
    for (int32_t& size : *sizes) {
        if (!ReadInt32(f, &size) || size < 0) {
            Say(error, "an entry size is negative or cannot be read");
            return DirectoryResult::Damaged;
        }
        end += size;
    }
    if (end > fileLength) {
        Say(error, "the entry sizes run past the end of the file");
        return DirectoryResult::Damaged;
    }
    return DirectoryResult::Ok;
}

// The running program's own Package, opened and positioned at its first name slot.
struct OwnPackage {
    File file;
    int64_t imageLength = 0;
    std::vector<int32_t> sizes;
};

enum class OpenResult { Failed, Damaged, Ok };

// The common start of the lookups: no Package, an unreadable program file or a failed seek or
// count read fail; a directory that does not fit the file is damaged (no entry is found).
OpenResult OpenOwnPackage(OwnPackage* package) {
    package->imageLength = PackageImageLength();
    if (package->imageLength == 0)
        return OpenResult::Failed;
    package->file.reset(std::fopen(ModulePath(), "rb"));
    if (!package->file)
        return OpenResult::Failed;
    const int64_t fileLength = StreamLength(package->file.get());
    if (fileLength < package->imageLength + 4)
        return OpenResult::Failed;
    const DirectoryResult r = ReadCountAndSizes(package->file.get(), package->imageLength,
                                                fileLength, &package->sizes, nullptr);
    return r == DirectoryResult::Ok ? OpenResult::Ok : OpenResult::Damaged;
}

// Reads and unmasks the next name slot; false on a short read or a slot without its NUL.
bool ReadNextName(std::FILE* f, char name[kNameSlotSize]) {
    uint8_t slot[kNameSlotSize];
    if (std::fread(slot, 1, kNameSlotSize, f) != kNameSlotSize)
        return false;
    return DecodeNameSlot(slot, name);
}

}  // namespace

//----------------------------------------------------------------------------------------------
// The program's own Package
//----------------------------------------------------------------------------------------------

int FindStartPanorama(char name[kMaxPath]) {
    name[0] = 0;
    OwnPackage package;
    const OpenResult opened = OpenOwnPackage(&package);
    if (opened == OpenResult::Failed)
        return -1;
    if (opened == OpenResult::Damaged)
        return 0;
    for (size_t i = 0; i < package.sizes.size(); ++i) {
        char slotName[kNameSlotSize];
        if (!ReadNextName(package.file.get(), slotName))
            break;
        if (std::strstr(slotName, kPanoramaSuffix)) {
            std::snprintf(name, kMaxPath, "%s", slotName);
            break;
        }
    }
    return 0;
}

std::FILE* OpenPackageEntry(const char* name, long* endOffset) {
    OwnPackage package;
    if (OpenOwnPackage(&package) != OpenResult::Ok)
        return nullptr;
    const int64_t count = static_cast<int64_t>(package.sizes.size());
    int64_t position = package.imageLength + 4 + 264 * count;
    for (size_t i = 0; i < package.sizes.size(); ++i) {
        char slotName[kNameSlotSize];
        if (!ReadNextName(package.file.get(), slotName))
            return nullptr;
        if (std::strcmp(slotName, name) == 0) {
            if (std::fseek(package.file.get(), position, SEEK_SET) != 0)
                return nullptr;
            *endOffset = static_cast<long>(position + package.sizes[i]);
            return package.file.release();
        }
        position += package.sizes[i];
    }
    return nullptr;
}

//----------------------------------------------------------------------------------------------
// The panorama trailer of any file
//----------------------------------------------------------------------------------------------

bool ReadPanoramaTrailer(std::FILE* file, PanoramaTrailer* trailer, int64_t* fileLength) {
    const int64_t n = StreamLength(file);
    if (fileLength)
        *fileLength = n;
    if (n < kTrailerSize || std::fseek(file, n - kTrailerSize, SEEK_SET) != 0)
        return false;
    uint8_t bytes[kTrailerSize];
    if (ReadUnscrambled(bytes, kTrailerSize, 1, file) != 1)
        return false;
    if (std::memcmp(bytes, kTrailerMagic, 4) != 0)
        return false;
    std::memcpy(trailer->magic, bytes, 4);
    trailer->thumbnailLength = Int32At(bytes + 4);
    trailer->dataLength = Int32At(bytes + 8);
    // Lengths that point before the start of the file, or a thumbnail larger than the data it
    // is part of, are no trailer of ours.
    return trailer->thumbnailLength >= 0 && trailer->dataLength >= trailer->thumbnailLength &&
           trailer->dataLength <= n - kTrailerSize;
}

std::FILE* OpenRegularFile(const char* path) {
    struct stat info;
    if (!path || stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    return std::fopen(path, "rb");
}

int32_t FindPanoramaInFile(const char* path) {
    File file(OpenRegularFile(path));
    if (!file)
        return -1;
    PanoramaTrailer trailer;
    int64_t n = 0;
    if (!ReadPanoramaTrailer(file.get(), &trailer, &n))
        return -1;
    const int64_t offset = n - trailer.dataLength - kTrailerSize;
    return offset <= INT32_MAX ? static_cast<int32_t>(offset) : -1;
}

//----------------------------------------------------------------------------------------------
// The directory of any program's Package
//----------------------------------------------------------------------------------------------

DirectoryResult ReadPackageDirectory(const char* path, PackageDirectory* directory,
                                     std::string* error) {
    *directory = PackageDirectory{};
    File file(OpenRegularFile(path));
    if (!file) {
        Say(error, "cannot be opened");
        return DirectoryResult::Unreadable;
    }
    const int64_t fileLength = StreamLength(file.get());
    uint32_t digits = 0;
    directory->markerOffset = FindMarkerInStream(file.get(), &digits);
    if (directory->markerOffset < 0)
        return DirectoryResult::NoMarker;
    directory->imageLength = digits;
    if (digits == 0)
        return DirectoryResult::NoPackage;
    if (directory->markerOffset >= digits) {
        Say(error, "the marker lies outside the program image it measures");
        return DirectoryResult::Damaged;
    }

    std::vector<int32_t> sizes;
    const DirectoryResult r = ReadCountAndSizes(file.get(), digits, fileLength, &sizes, error);
    if (r != DirectoryResult::Ok)
        return r;
    int64_t position = digits + 4 + int64_t{264} * static_cast<int64_t>(sizes.size());
    for (int32_t size : sizes) {
        char name[kNameSlotSize];
        if (!ReadNextName(file.get(), name)) {
            Say(error, "a name slot is damaged (no end of name)");
            return DirectoryResult::Damaged;
        }
        directory->entries.push_back({name, size, position});
        position += size;
    }
    return DirectoryResult::Ok;
}

}  // namespace zelvo
