// The Package appended to the program file, and the panorama trailer at the end of every file
// that carries a panorama: byte layouts, the masked name slots, the byte substitution, the
// writers, and reading entries out of the program's own Package.
//
// Layout of a program with a Package (L = image length, P = entry count, integers 32-bit LE):
//   [0, L)             the program image, its marker digits set to L
//   L                  count P
//   L + 4              P sizes
//   L + 4 + 4P         P name slots of 260 bytes, masked
//   L + 4 + 264P       the entries' bytes back to back
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/view360.h"

namespace zelvo {

//----------------------------------------------------------------------------------------------
// Format constants
//----------------------------------------------------------------------------------------------

inline constexpr uint8_t NameSlotMask = 0xA5;
inline constexpr int kNameSlotSize = 260;
inline constexpr int kMaxNameLength = kNameSlotSize - 1;
inline constexpr int kTrailerSize = 12;
inline constexpr uint8_t kTrailerMagic[4] = {0x33, 0x36, 0x30, 0xB0};  // "360" and a degree sign
inline constexpr uint32_t kMaxImageLength = 99999999;                  // eight marker digits
inline constexpr int kMarkerTextLength = 8;                            // "GEBATAD_"
inline constexpr int kMarkerDigitCount = 8;
inline constexpr int kCopyChunk = 8192;
// Every offset of a Package is a 32-bit signed integer: the whole file stays below 2 GiB.
inline constexpr int64_t kMaxPackageFileLength = INT32_MAX;

// The last 12 bytes of a file that carries a panorama, as read back (unscrambled).
struct PanoramaTrailer {
    uint8_t magic[4];
    int32_t thumbnailLength;
    int32_t dataLength;
};
static_assert(sizeof(PanoramaTrailer) == kTrailerSize, "the trailer is 12 bytes");

//----------------------------------------------------------------------------------------------
// The substitution and the scrambled streams
//----------------------------------------------------------------------------------------------

// s(b) and its inverse.
uint8_t EntrySubstitution(uint8_t b);
uint8_t InverseSubstitution(uint8_t c);
// Maps `size` bytes through s in place.
void ScrambleBytes(uint8_t* bytes, size_t size);
// Maps `size` bytes through the inverse of s in place.
void UnscrambleBytes(uint8_t* bytes, size_t size);
// fread, then the bytes read mapped back through the inverse substitution in place.
size_t ReadUnscrambled(void* buffer, size_t size, size_t count, std::FILE* stream);
// The buffer mapped through the substitution in place (the caller's bytes change), then fwrite.
size_t WriteScrambled(void* buffer, size_t size, size_t count, std::FILE* stream);

//----------------------------------------------------------------------------------------------
// Name slots and the marker
//----------------------------------------------------------------------------------------------

// A masked 260-byte slot holding `name`; false (slot untouched) for a name over 259 bytes.
bool EncodeNameSlot(const char* name, uint8_t slot[kNameSlotSize]);
// The name of a masked slot; false when the unmasked slot holds no NUL (a damaged slot).
bool DecodeNameSlot(const uint8_t slot[kNameSlotSize], char name[kNameSlotSize]);
// True when a name ends in ".jpg", letters in any case: such entries are stored scrambled.
bool IsJpegEntryName(const char* name);
// The part of a path after its last '\\', '/' or ':' (the whole path without one).
const char* FileNamePart(const char* path);

// The eight marker letters, put together at run time so that the program file holds them only
// in the marker itself.
void MarkerText(char out[kMarkerTextLength]);
// Offset of the first marker "GEBATAD_" followed by at least one digit in the bytes, and the
// number its (up to eight) digits read; -1 without one.
int64_t FindMarker(const uint8_t* bytes, size_t size, uint32_t* digitsValue);
// The same search over a whole stream from its start; the stream's position is left undefined.
int64_t FindMarkerInStream(std::FILE* stream, uint32_t* digitsValue);

//----------------------------------------------------------------------------------------------
// Writers
//----------------------------------------------------------------------------------------------

// A copy of the source's program image (its marker set to the image length) followed by a
// Package of the named files. 0 on success, -1 on any failure. A name over 259 bytes, a
// negative size, an image over 99 999 999 bytes or a result of 2 GiB or more is refused before
// anything is written.
int WritePackagedExecutable(const char* const* names, const int32_t* sizes, int count,
                            const char* sourcePath, const char* targetPath, bool stripDirectories);
// The same program with its Package less the last entry. 0 on success, 1 on failure.
int CopyWithoutLastEntry(const char* sourcePath, const char* targetPath);

//----------------------------------------------------------------------------------------------
// Reading the program's own Package and finding panoramas in files
//----------------------------------------------------------------------------------------------

// Name of the first entry whose name contains ".360" (empty when none does). 0, or -1 without
// a readable Package.
int FindStartPanorama(char name[kMaxPath]);
// A stream at the first byte of the named entry and the offset just past its last byte; null
// when there is no such entry. The caller closes the stream.
std::FILE* OpenPackageEntry(const char* name, long* endOffset);
// Offset of the panorama data inside the file, from its trailer; -1 without one.
int32_t FindPanoramaInFile(const char* path);

// Opens a file that someone named, for binary reading, when it is a regular file; null for
// anything else: a device such as /dev/zero never ends, and opening a FIFO waits for a writer.
std::FILE* OpenRegularFile(const char* path);

// Reads and checks the trailer at the end of an open file: the magic, lengths that are not
// negative, a thumbnail inside the data and data inside the file. The stream's position is
// left undefined. `fileLength` receives the file's length.
bool ReadPanoramaTrailer(std::FILE* file, PanoramaTrailer* trailer, int64_t* fileLength);

// One entry of a Package as listed by ReadPackageDirectory.
struct PackageDirectoryEntry {
    std::string name;
    int32_t size = 0;
    int64_t offset = 0;  // of its first byte in the file
};

struct PackageDirectory {
    int64_t markerOffset = -1;  // where "GEBATAD_" stands in the file; -1 without a marker
    uint32_t imageLength = 0;   // the marker digits; 0 means no Package
    std::vector<PackageDirectoryEntry> entries;
};

enum class DirectoryResult {
    Ok,          // a Package was read (imageLength > 0)
    NoMarker,    // the file holds no marker: not one of our programs
    NoPackage,   // a program whose digits are "00000000"
    Unreadable,  // the file cannot be opened
    Damaged,     // counts, sizes or slots that do not fit the file
};

// Finds the marker in any program file and reads its Package directory with every check of the
// lookups above. `error` says what is wrong when the result is Damaged.
DirectoryResult ReadPackageDirectory(const char* path, PackageDirectory* directory,
                                     std::string* error = nullptr);

}  // namespace zelvo
