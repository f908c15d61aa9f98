// The Package appended to the program file, and the panorama trailer at the end of every file
// that carries a panorama: byte layouts, the masked name slots, the byte substitution, the
// writers, and reading entries out of the program's own Package.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "app/view360.h"

namespace zelvo {

//----------------------------------------------------------------------------------------------
// Format constants
//----------------------------------------------------------------------------------------------

inline constexpr uint8_t NameSlotMask = 0xA5;
inline constexpr int kNameSlotSize = 260;
inline constexpr int kTrailerSize = 12;
inline constexpr uint8_t kTrailerMagic[4] = {0x33, 0x36, 0x30, 0xB0};  // "360" and a degree sign
inline constexpr uint32_t kMaxImageLength = 99999999;                  // eight marker digits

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
// fread, then the bytes read mapped back through the inverse substitution in place.
size_t ReadUnscrambled(void* buffer, size_t size, size_t count, std::FILE* stream);
// The buffer mapped through the substitution in place (the caller's bytes change), then fwrite.
size_t WriteScrambled(void* buffer, size_t size, size_t count, std::FILE* stream);

//----------------------------------------------------------------------------------------------
// Writers
//----------------------------------------------------------------------------------------------

// A copy of the source's program image (its marker set to the image length) followed by a
// Package of the named files. 0 on success, -1 on any failure.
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

}  // namespace zelvo
