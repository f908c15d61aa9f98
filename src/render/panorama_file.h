// The panorama data (the PanoramaFile layout) of a ".360" file or a Package entry: reading and
// checking its header and offset table, and writing a whole ".360" file (layout, images,
// thumbnail and trailer, every byte through the substitution).
//
// Layout, all integers 32-bit signed little-endian, every byte scrambled:
//   header word (ignored), W;
//   W == 0: the cube with default values, W doubles as offset 0, offsets 1..6 follow;
//   W != 0: W is tileCount, then imageCount, firstShowCount, tileImage[tileCount], border,
//           offsets 0..imageCount;
//   the data block: image k occupies [offset k, offset k + 1) from the block's start.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zelvo {

inline constexpr int kCubeTileCount = 6;
inline constexpr int kPolyTileCount = 26;
inline constexpr int kMaxPanoramaImages = 26;
inline constexpr int kDefaultBorder = 2;
// Image order of the cube's default layout: tile t shows image kCubeTileImage[t].
inline constexpr int32_t kCubeTileImage[kCubeTileCount] = {3, 1, 5, 4, 0, 2};
// File order of the cube's images.
enum CubeImage : int { kFront = 0, kRight = 1, kBack = 2, kLeft = 3, kUp = 4, kDown = 5 };

struct PanoramaLayout {
    bool extended = false;  // W was not 0
    int32_t tileCount = 0;
    int32_t imageCount = 0;
    int32_t firstShowCount = 0;
    int32_t border = 0;
    int32_t tileImage[kPolyTileCount] = {};
    int32_t offsets[kMaxPanoramaImages + 1] = {};  // imageCount + 1 of them
    int64_t headerLength = 0;  // bytes from the start of the panorama data to the data block
    int64_t DataLength() const { return offsets[imageCount]; }
    int64_t ImageLength(int k) const { return int64_t{offsets[k + 1]} - offsets[k]; }
};

// Reads the layout from a stream positioned at the first byte of the panorama data, through
// ReadUnscrambled, and checks it: tileCount 6 or 26, 1 to 26 images, 0 <= firstShowCount <=
// imageCount, a border that is not negative, tile images inside the images, offsets that start
// at 0 or more, never decrease and end inside the `available` bytes from the data's start
// (the file's or entry's length from there, trailer excluded where there is one). On failure
// `error` says what is wrong in one line. The stream is left at the data block.
bool ReadPanoramaLayout(std::FILE* stream, int64_t available, PanoramaLayout* layout,
                        std::string* error);

// The same from unscrambled bytes in memory (`size` of them from the data's start).
bool ParsePanoramaLayout(const uint8_t* bytes, size_t size, PanoramaLayout* layout,
                         std::string* error);

// Everything a ".360" file holds, read back from a file: layout, the images' bytes and the
// thumbnail, all unscrambled.
struct PanoramaContents {
    PanoramaLayout layout;
    std::vector<std::vector<uint8_t>> images;
    std::vector<uint8_t> thumbnail;
    int64_t dataOffset = 0;  // of the panorama data in the file
    int32_t thumbnailLength = 0;
    int32_t dataLength = 0;
};

// Reads the panorama that a file's trailer announces (a ".360" file, or a viewer or screen
// saver ending with one). False with a one-line reason when there is none or it is damaged.
bool ReadPanoramaContents(const char* path, PanoramaContents* contents, std::string* error);

// The bytes of a whole cube ".360" file (default layout, header word 0) of six face JPEGs in
// file order and a thumbnail JPEG, scrambled and ready to be written. False when the result
// would not fit 32-bit offsets.
bool BuildCubePanoramaFile(const std::vector<std::vector<uint8_t>>& faces,
                           const std::vector<uint8_t>& thumbnail, std::vector<uint8_t>* file,
                           std::string* error);

}  // namespace zelvo
