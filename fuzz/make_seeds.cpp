// Writes the seed corpora of the fuzz targets with our own writers: tiny JPEGs from our encoder,
// cube and 26-tile panoramas laid out as the loader reads them, ".360" files from
// BuildCubePanoramaFile, programs with a Package from WritePackagedExecutable, link files,
// listings and command lines; each valid seed is joined by a few damaged ones. The output is
// the same on every run, so the committed corpora only change when the writers do.
//
//   zelvo_fuzz_seeds OUT_DIR      writes OUT_DIR/<target>/<seed>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "package/package.h"
#include "platform/jpeg.h"
#include "render/panorama_file.h"
#include "support/hostile_photos.h"
#include "support/photo_files.h"

using namespace zelvo;
using Bytes = std::vector<uint8_t>;

namespace {

// Root of the output tree. It must be set before the first Seed call, because Seed creates each
// target's folder below it.
std::filesystem::path g_out;

// Creates the target's folder when it is missing and replaces a seed of the same name, so names
// must be unique within a target or the later seed silently wins. Seeds that are no longer written
// stay in the folder. A failure ends the run with status 1.
void Seed(const char* target, const std::string& name, const Bytes& bytes) {
    const std::filesystem::path dir = g_out / target;
    std::filesystem::create_directories(dir);
    const std::string path = (dir / name).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // fclose belongs to the test because buffered bytes may only reach the disk there. An empty
    // seed passes: fwrite then returns 0, which equals the size.
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f)) {
        std::fprintf(stderr, "%s: cannot be written\n", path.c_str());
        std::exit(1);
    }
}

// Goes by the string's length, so NUL bytes inside the text reach the file.
void Seed(const char* target, const std::string& name, const std::string& text) {
    Seed(target, name, Bytes(text.begin(), text.end()));
}

// Appends the value lowest byte first. The cast to unsigned keeps the shifts well defined for
// negative values: -5 becomes FB FF FF FF.
void Put32(Bytes* out, int32_t v) {
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

// Overwrites four bytes in place, in Put32's byte order. `at` is a byte offset, not the index of a
// value, and all four bytes must already exist.
void Set32(Bytes* out, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i)
        (*out)[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// Keeps the first n bytes; a larger n gives the whole input instead of running past its end.
Bytes Cut(const Bytes& b, size_t n) {
    return Bytes(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size())));
}

// A small picture with a gradient in its own tint.
Bytes Jpeg(int width, int height, int tint, jpeg::Chroma chroma = jpeg::Chroma::Subsampled420,
           bool progressive = false) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            // The casts let the values wrap at 256. With tint 3, column 31 gives 120 + 248 = 368,
            // stored as 112; tint 7 gives 200 - 210 = -10 for blue, stored as 246.
            p[0] = static_cast<uint8_t>(40 * tint + 8 * x);
            p[1] = static_cast<uint8_t>(16 * y);
            p[2] = static_cast<uint8_t>(200 - 30 * tint);
        }
    Bytes out;
    if (!jpeg::EncodeRgb(rgb.data(), width, height, width * 3, 80, chroma, &out, nullptr,
                         progressive)) {
        std::fprintf(stderr, "cannot encode a seed JPEG\n");
        std::exit(1);
    }
    return out;
}

Bytes GreyJpeg(int side) {
    // One byte per pixel, so the row pitch handed to the encoder is the side itself, not three
    // times it as in Jpeg.
    std::vector<uint8_t> grey(static_cast<size_t>(side) * side, 0x80);
    Bytes out;
    jpeg::EncodeGray(grey.data(), side, side, side, 80, &out);
    return out;
}

// The offset of the frame header's height in a baseline JPEG (after FFC0 and its length and
// precision), or 0 without one.
size_t FrameSizeAt(const Bytes& jpeg) {
    // Starts behind the two bytes of the start marker and takes the first FF C0 pair. The bound
    // makes sure that the four size bytes, i + 5 to i + 8, lie inside the data. A progressive JPEG
    // has FF C2 here and gives 0.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0)
            return i + 5;
    return 0;
}

// The JPEG with the sizes in its frame header replaced (data for the old size follows).
Bytes Resized(Bytes jpeg, int width, int height) {
    // Needs a baseline JPEG, as Jpeg makes by default, so that there is a frame header to change.
    const size_t at = FrameSizeAt(jpeg);
    // A frame header holds the height before the width, each high byte first: 65000 is written as
    // FD E8.
    jpeg[at] = static_cast<uint8_t>(height >> 8);
    jpeg[at + 1] = static_cast<uint8_t>(height);
    jpeg[at + 2] = static_cast<uint8_t>(width >> 8);
    jpeg[at + 3] = static_cast<uint8_t>(width);
    return jpeg;
}

// Panorama data as it reads unscrambled: the default cube (W = 0) or the extended header.
Bytes PanoramaData(const std::vector<Bytes>& images, int32_t headerWord = 0, bool extended = false,
                   int32_t tileCount = 6, const std::vector<int32_t>& tileImage = {},
                   int32_t firstShow = 1, int32_t border = 2) {
    Bytes out;
    Put32(&out, headerWord);
    if (extended) {
        Put32(&out, tileCount);
        Put32(&out, static_cast<int32_t>(images.size()));
        Put32(&out, firstShow);
        // The number of entries is not compared with tileCount. Callers pass exactly tileCount
        // entries, as otherwise the border and the offsets would be read from the wrong place.
        for (int32_t t : tileImage)
            Put32(&out, t);
        Put32(&out, border);
    }
    int32_t offset = 0;
    Put32(&out, offset);  // offset 0 (W = 0 doubles as it)
    // Each entry is the running end of an image, so n images give n + 1 offsets and image k lies
    // between offsets k and k + 1. Sizes 5, 3, 0, 7, 1, 2 give 0, 5, 8, 8, 15, 16, 18; an empty
    // image repeats its offset.
    for (const Bytes& image : images) {
        offset += static_cast<int32_t>(image.size());
        Put32(&out, offset);
    }
    for (const Bytes& image : images)
        out.insert(out.end(), image.begin(), image.end());
    return out;
}

// Tints 0 to 5 make the six faces differ, so a swapped face is visible in the data.
std::vector<Bytes> CubeFaces(int side) {
    std::vector<Bytes> faces;
    for (int k = 0; k < 6; ++k)
        faces.push_back(Jpeg(side, side, k));
    return faces;
}

// The thumbnail is taken as given, which lets TrailerSeeds pass one that is too wide or whose
// header claims a false size.
Bytes CubeFile(int side, const Bytes& thumbnail) {
    Bytes file;
    std::string error;
    BuildCubePanoramaFile(CubeFaces(side), thumbnail, &file, &error);
    return file;
}

// Tint 7 is used by none of the faces, which keeps the thumbnail distinct from them.
Bytes CubeFile(int side) {
    return CubeFile(side, Jpeg(16, 12, 7));
}

// The last 12 bytes of a scrambled file replaced by a trailer of these values.
Bytes WithTrailer(Bytes file, const uint8_t magic[4], int32_t thumbnailLength, int32_t dataLength) {
    // Reads exactly four bytes of `magic`, with no terminator expected. Together with the two
    // lengths that makes the trailer's 12 bytes, and the file must be at least that long for the
    // copy to stay inside it.
    Bytes trailer(magic, magic + 4);
    Put32(&trailer, thumbnailLength);
    Put32(&trailer, dataLength);
    ScrambleBytes(trailer.data(), trailer.size());
    std::copy(trailer.begin(), trailer.end(), file.end() - kTrailerSize);
    return file;
}

// The path stays good until the process ends and its scratch folder is removed. Viewer uses the
// same names on each call, so a later call replaces the files of the earlier one.
std::string WriteTemp(const std::string& name, const Bytes& bytes) {
    return fuzz::WriteScratchFile(name, bytes.data(), bytes.size());
}

Bytes ReadFile(const std::string& path) {
    Bytes out(static_cast<size_t>(fuzz::FileLength(path)));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f || std::fread(out.data(), 1, out.size(), f) != out.size()) {
        std::fprintf(stderr, "%s: cannot be read\n", path.c_str());
        std::exit(1);
    }
    std::fclose(f);
    return out;
}

// A viewer as the export writes it: a small program image with its marker, then the Package of
// the UI pictures, the link file and (when given) a panorama, last.
Bytes Viewer(bool withPanorama) {
    // PackageSeeds counts its offsets from this length, so its `l` must change together with the
    // 40 here.
    const Bytes image = fuzz::ProgramImage(40);
    // The order fixes each file's place in the Package. PackageSeeds relies on it, and on there
    // being four entries when the panorama is included: ui.jpg is the second and the panorama the
    // fourth.
    std::vector<std::string> names = {WriteTemp("ui_mask.jpg", Jpeg(4, 4, 1)),
                                      WriteTemp("ui.jpg", Jpeg(8, 4, 2)),
                                      WriteTemp("360.pan", {'\n'})};
    if (withPanorama)
        names.push_back(WriteTemp("360_Hall.360", CubeFile(8)));
    std::vector<const char*> paths;
    std::vector<int32_t> sizes;
    // The loop variable must stay a reference: the stored pointers lead into the strings of
    // `names`, which therefore must not be changed or grown until the Package is written.
    for (const std::string& n : names) {
        paths.push_back(n.c_str());
        sizes.push_back(static_cast<int32_t>(fuzz::FileLength(n)));
    }
    const std::string source = WriteTemp("program", image);
    const std::string target = fuzz::ScratchDir() + "/viewer.exe";
    if (WritePackagedExecutable(paths.data(), sizes.data(), static_cast<int>(paths.size()),
                                source.c_str(), target.c_str(), true) != 0) {
        std::fprintf(stderr, "cannot write a seed viewer\n");
        std::exit(1);
    }
    return ReadFile(target);
}

//----------------------------------------------------------------------------------------------
// The corpora
//----------------------------------------------------------------------------------------------

void JpegSeeds() {
    // The jpeg target reads its options from the last byte. A JPEG that ends in its end marker FF
    // D9 has D9 there, so it runs scrambled (bit 0 set), without mip levels and with 16-bit
    // textures (bits 1 and 2 clear).
    const char* t = "jpeg";
    Seed(t, "face-8", Jpeg(8, 8, 0));
    Seed(t, "thumbnail-16x12", Jpeg(16, 12, 3));
    Seed(t, "ui-10x6-444", Jpeg(10, 6, 5, jpeg::Chroma::Full444));
    // The target's texture side never falls below 2, so even this picture gets a 2 x 2 texture
    // that it does not fill.
    Seed(t, "one-pixel", Jpeg(1, 1, 2));
    Seed(t, "grey-8", GreyJpeg(8));
    // 17 is one more than a power of two: the texture side goes 2, 4, 8, 16, 32, and most of the
    // texture lies outside the picture.
    Bytes options = Jpeg(17, 17, 4);
    options.push_back(0x07);  // scrambled, mip levels, 24-bit
    Seed(t, "face-17-options", options);
    const Bytes face = Jpeg(16, 16, 1);
    Seed(t, "damaged-truncated", Cut(face, face.size() / 2));
    // Far above the 1024 up to which the target decodes, so when the header is accepted only the
    // size computation runs.
    Seed(t, "damaged-huge-frame", Resized(face, 65000, 65000));
    // ReadHeader has to refuse this one: the target checks that an accepted header has both sides
    // above zero.
    Seed(t, "damaged-zero-width", Resized(face, 0, 16));
    // 600 stays below the target's limit of 1024, so the decoder really runs on data that was made
    // for 16 columns.
    Seed(t, "damaged-wider-than-data", Resized(face, 600, 16));
    // Drops FF D8, the start marker, and leaves the rest as it was.
    Seed(t, "damaged-no-start", Bytes(face.begin() + 2, face.end()));
}

void PanoramaSeeds() {
    const std::vector<Bytes> faces = CubeFaces(8);
    // The loader's corpus: real faces.
    const char* l = "panorama_loader";
    Seed(l, "cube-8", PanoramaData(faces));
    // This seed and the next two differ from cube-8 in the first word alone; offsets and images
    // are the same.
    Seed(l, "cube-8-24bit-offset", PanoramaData(faces, 1 | 64));
    Seed(l, "cube-8-dxt1-package", PanoramaData(faces, 3 | 128 | 16));
    Seed(l, "cube-8-small-device", PanoramaData(faces, 8 | 256 | 48));
    // The tile list is a permutation, so each of the six images is used once but not in order. The
    // first-show value 6 equals the image count; a layout seed below goes one past it.
    Seed(l, "extended-6", PanoramaData(faces, 2, true, 6, {3, 1, 5, 4, 0, 2}, 6, 1));
    std::vector<int32_t> tiles26(26);
    // Tiles share images: 0 and 1 serve nine tiles each and 2 serves eight, which makes 26.
    for (int t = 0; t < 26; ++t)
        tiles26[t] = t % 3;
    Seed(l, "poly-26-three-images",
         PanoramaData({Jpeg(8, 8, 0), Jpeg(8, 8, 1), Jpeg(8, 8, 2)}, 0, true, 26, tiles26, 2, 0));
    // `bad` starts again from the sound faces before each damage, so that a seed has one fault
    // only.
    std::vector<Bytes> bad = faces;
    bad[2] = Jpeg(8, 6, 2);
    Seed(l, "damaged-third-not-square", PanoramaData(bad));
    bad = faces;
    // The offsets are computed from the shortened face, so the layout stays consistent and only
    // decoding the second face meets the damage.
    bad[1] = Cut(faces[1], faces[1].size() - 20);
    Seed(l, "damaged-second-truncated", PanoramaData(bad));
    bad = faces;
    bad[0] = Bytes(40, 0x11);
    Seed(l, "damaged-first-no-jpeg", PanoramaData(bad));
    // The 32 header bytes (the first word and seven offsets) survive, but the later offsets now
    // point past the end of the data.
    Seed(l, "damaged-data-cut", Cut(PanoramaData(faces), 200));
    Bytes decreasing = PanoramaData(faces);
    // Word 4 is the end of the third image, after the header word and offsets 0 to 2. With 3
    // there, that image ends before it starts.
    Set32(&decreasing, 4 * 4, 3);
    Seed(l, "damaged-offsets-decrease", decreasing);
    Seed(l, "cube-8-no-video-memory", PanoramaData(faces, 512));
    // A face whose header claims more than its data holds, on a device whose textures fail:
    // the loader asked for the texture before the decode had failed and ended fatally.
    bad = faces;
    bad[0] = Resized(faces[0], 200, 200);
    Seed(l, "regress-undecodable-face-no-video-memory", PanoramaData(bad, 512));

    // The layout reader's corpus: any bytes as images.
    const char* p = "panorama_layout";
    // Reading the layout needs no real JPEGs, so a few bytes stand for each image. The empty third
    // one gives two equal offsets in a row.
    const std::vector<Bytes> blobs = {Bytes(5, 1), Bytes(3, 2), Bytes(0),
                                      Bytes(7, 3), Bytes(1, 4), Bytes(2, 5)};
    Seed(p, "cube", PanoramaData(blobs));
    Seed(p, "extended-6", PanoramaData(blobs, 0, true, 6, {3, 1, 5, 4, 0, 2}, 1, 2));
    Seed(p, "poly-26",
         PanoramaData({Bytes(4, 1), Bytes(4, 2), Bytes(4, 3)}, 0, true, 26, tiles26, 3, 1));
    // Seven entries go with the count of 7, so the fields after the list stay in place and the
    // count is the only thing wrong.
    Seed(p, "damaged-tile-count-7", PanoramaData(blobs, 0, true, 7, {0, 1, 2, 3, 4, 5, 0}));
    Seed(p, "damaged-image-count-27",
         PanoramaData(std::vector<Bytes>(27, Bytes(1, 9)), 0, true, 6, {0, 1, 2, 3, 4, 5}));
    // Six images have the indices 0 to 5, so 6 is the first one outside.
    Seed(p, "damaged-tile-image-outside", PanoramaData(blobs, 0, true, 6, {0, 1, 2, 3, 4, 6}));
    Seed(p, "damaged-negative-border", PanoramaData(blobs, 0, true, 6, {0, 1, 2, 3, 4, 5}, 1, -2));
    Seed(p, "damaged-first-show-past-images",
         PanoramaData(blobs, 0, true, 6, {0, 1, 2, 3, 4, 5}, 7));
    Bytes past = PanoramaData(blobs);
    Set32(&past, 8 * 4, 0x7FFFFFFF);
    Seed(p, "damaged-last-offset-huge", past);
    // Six bytes hold the first word and half of the second.
    Seed(p, "damaged-header-only", Cut(PanoramaData(blobs), 6));
}

void TrailerSeeds() {
    const char* t = "trailer";
    const Bytes cube = CubeFile(8);
    Seed(t, "cube-8.360", cube);
    Seed(t, "viewer-with-panorama", Viewer(true));
    Seed(t, "damaged-magic",
         WithTrailer(cube, reinterpret_cast<const uint8_t*>("360x"), 100,
                     static_cast<int32_t>(cube.size()) - 12));
    // Everything in front of the trailer counts as data, so this is the right data length; the
    // seeds below go one past it or break the thumbnail's length.
    const int32_t data = static_cast<int32_t>(cube.size()) - kTrailerSize;
    Seed(t, "damaged-thumbnail-longer-than-data", WithTrailer(cube, kTrailerMagic, data + 1, data));
    Seed(t, "damaged-negative-thumbnail", WithTrailer(cube, kTrailerMagic, -5, data));
    Seed(t, "damaged-data-past-start", WithTrailer(cube, kTrailerMagic, 10, data + 1));
    Seed(t, "damaged-thumbnail-not-jpeg", WithTrailer(cube, kTrailerMagic, 3, data));
    // One byte less than a trailer.
    Seed(t, "damaged-eleven-bytes", Cut(cube, 11));
    Bytes only(kTrailerSize);
    Seed(t, "damaged-trailer-only", WithTrailer(only, kTrailerMagic, 0, 0));
    Seed(t, "thumbnail-1024x8", CubeFile(4, Jpeg(1024, 8, 1)));
    // One column more than the seed above, so the pair stands on both sides of a width of 1024.
    Seed(t, "damaged-thumbnail-1025x8", CubeFile(4, Jpeg(1025, 8, 1)));
    // A thumbnail whose header claims 16384 x 16384: the chooser decoded it into a buffer of
    // 768 MiB in one frame.
    Seed(t, "regress-thumbnail-claims-16384", CubeFile(4, Resized(Jpeg(16, 12, 7), 16384, 16384)));
    Bytes middle = cube;
    // Takes 140 bytes out of the front part. The trailer at the end stays whole, and its lengths
    // still count the missing bytes.
    middle.erase(middle.begin() + 60, middle.begin() + 200);
    Seed(t, "damaged-cut-in-the-middle", middle);
}

void PackageSeeds() {
    const char* t = "package_directory";
    const Bytes viewer = Viewer(true);
    Seed(t, "viewer-with-panorama", viewer);
    Seed(t, "viewer-without-panorama", Viewer(false));
    Seed(t, "program-without-package", fuzz::ProgramImage(40));
    // Where the directory starts: the count is at 40, the four sizes at 44, 48, 52 and 56, the
    // name slots from 60 on, and the files' bytes follow. The offsets below build on this.
    const size_t l = 40;  // the image length of both viewers
    Bytes b = viewer;
    Set32(&b, l, 0x7FFFFFFF);
    Seed(t, "damaged-count-huge", b);
    b = viewer;
    Set32(&b, l, -1);
    Seed(t, "damaged-count-negative", b);
    b = viewer;
    // The size of the second entry, ui.jpg.
    Set32(&b, l + 4 + 4, -300);
    Seed(t, "damaged-size-negative", b);
    b = viewer;
    // The size of the fourth and last entry, the panorama.
    Set32(&b, l + 4 + 12, 0x40000000);
    Seed(t, "damaged-size-past-end", b);
    b = viewer;
    // The first name slot comes after the count and four sizes: 40 + 4 + 16 = 60.
    const size_t slot = l + 4 + 4 * 4;
    for (size_t i = 0; i < kNameSlotSize; ++i)
        b[slot + i] = static_cast<uint8_t>('a' ^ NameSlotMask);
    Seed(t, "damaged-slot-without-end", b);
    b = viewer;
    // The marker's eight digits are bytes 8 to 15. Only these are copied, without the literal's
    // terminator, so the marker's last byte stays.
    std::memcpy(&b[8], "99999999", 8);
    Seed(t, "damaged-digits-past-end", b);
    b = viewer;
    // An image length of 5 ends before the marker's own 17 bytes do.
    std::memcpy(&b[8], "00000005", 8);
    Seed(t, "damaged-marker-outside-image", b);
    // Leaves the count, all four sizes and 100 bytes of what follows them.
    Seed(t, "damaged-directory-cut", Cut(viewer, l + 4 + 16 + 100));
}

void LinkSeeds() {
    const char* t = "link_file";
    // A record is a quoted name, three numbers, a second quoted name and three more numbers. The
    // lines also vary what may surround it: a remark line, a file name in place of a plain name, a
    // CR before the line end, tabs as blanks.
    Seed(t, "walk-through",
         "; Hall and Garden\n"
         "\"Hall\" 35.5 -4 40 \"Garden\" 180 0 84\n"
         "\"360_Garden.360\" 180 0 30 \"Hall\" 0 0 84\r\n"
         "\"360\xC2\xB0 Hall\"\t90\t10\t20\t\"Tower\"\t1\t2\t3\n");
    // Each line fails in its own way: a remark, a blank line, a number too few, an empty name. The
    // target expects -1 when no record was read.
    Seed(t, "no-records",
         "# nothing here\n\n\"Hall\" 1 2 \"Garden\" 3 4 5\n\"\" 1 2 3 \"x\" 4 5 6\n");
    // A sound record follows the overlong line and ends without a newline, so the seed also covers
    // going on after the long line and a last line that is not closed.
    Seed(t, "damaged-long-line",
         "\"Hall\" 1 2 3 \"" + std::string(3100, 'g') + "\" 4 5 6\n" +
             "\"Hall\" 1 2 3 \"Garden\" 4 5 6");
    Seed(t, "damaged-long-name", "\"" + std::string(300, 'h') + "\" 1 2 3 \"Garden\" 4 5 6\n");
    // The target requires finite numbers. 1e40 fits a double but not a float, 1,5 has a decimal
    // comma, and 0x1p3 is the hexadecimal form of 8.
    Seed(t, "damaged-numbers",
         "\"Hall\" nan 2 3 \"Garden\" inf 5 6\n\"Hall\" 1,5 2 3 \"G\" 4 5 6\n"
         "\"Hall\" 1e40 2 3 \"G\" 4 5 6\n\"Hall\" 0x1p3 2 3 \"G\" 4 5 6\n");
    Seed(t, "damaged-open-quote", "\"Hall 1 2 3 \"Garden\" 4 5 6\n\"Hall\" 1 2 3 \"Garden");
    // Kept as an array so that its size is known; a string built from the bare pointer would end
    // at the NUL after "Ha". One is subtracted for the literal's own terminator.
    static const char kNul[] = "\"Ha\0ll\" 1 2 3 \"Garden\" 4 5 6\n";
    Seed(t, "damaged-nul-inside", std::string(kNul, sizeof kNul - 1));
}

void ListingSeeds() {
    // These inputs begin with a suffix line and a second line that is blank except in long-paths;
    // the names follow, some with a leading slash.
    const char* t = "directory_listing";
    Seed(t, "panoramas",
         ".360\n\n360_Hall.360\n360_Garden.360\nB.360\nb.360\n/folder.360\n360.pan\n");
    // The degree sign appears in two forms: as the UTF-8 pair C2 B0 and as the single byte B0,
    // which is not valid UTF-8.
    Seed(t, "catalogue-names",
         ".scr\n\n360x180\xC2\xB0 Hall.scr\nA.SCR\n360\xB0 Garden.scr\nx.exe\n");
    // The second line has 200 letters and the names below it 64, 24 and 9, so one seed brings
    // several total lengths.
    Seed(t, "long-paths",
         ".exe\n" + std::string(200, 'd') + "\n" + std::string(60, 'v') + ".exe\n" +
             std::string(20, 'w') + ".exe\nshort.exe\n");
    Seed(t, "empty-suffix", "\n\n.\n..\nplain\n/dir\n_\n");
}

void CommandLineSeeds() {
    const char* t = "command_line";
    // Covers a run of blanks, a quoted blank, an empty quoted argument, a quote that opens inside
    // a word, and one that is never closed.
    Seed(t, "split-example", "x  \"b c\" \"\" d\"e \"f");
    Seed(t, "split-quote-join", "\"a b\"c");
    Seed(t, "saver-s", "/s");
    Seed(t, "saver-preview", "/p 4242");
    Seed(t, "saver-preview-no-number", "/p");
    Seed(t, "saver-configure", "/c:1234");
    Seed(t, "saver-dash-c", "-C");
    Seed(t, "xscreensaver-window-id", "-window-id 0x4a00007");
    // The literal is split on purpose: an octal escape takes up to three digits, so a 0 written
    // straight after \0 would become part of the escape and be lost from the text.
    static const char kVariable[] =
        "-root\0"
        "0x2c00003";
    Seed(t, "xscreensaver-variable", std::string(kVariable, sizeof kVariable - 1));
    Seed(t, "viewer-path", "/usr/bin/zelvo \"/home/me/360\xC2\xB0 Hall.360\" extra");
    Seed(t, "blanks-only", "     ");
}

void SettingsSeeds() {
    const char* t = "desktop_settings";
    Seed(t, "system-ini",
         "[boot]\r\nshell=Explorer.exe\r\nSCRNSAVE.EXE=C:\\WINDOWS\\x.scr\r\n\r\n[drivers]\r\nwave="
         "mmdrv.dll\r\n");
    Seed(t, "registry-ini",
         "[Control Panel\\Desktop]\nScreenSaveActive=1\nSCRNSAVE.EXE=/a/b.scr\n"
         "[Software\\Policies\\Microsoft\\Windows\\Control Panel\\Desktop]\n"
         "SCRNSAVE.EXE=/a/b.scr\n");
    // Each entry ends in the two characters backslash and n, followed by a backslash before the
    // real line end, which continues the value on the next line.
    Seed(t, "xscreensaver",
         "# XScreenSaver Preferences File\ntimeout:\t0:10:00\nmode:\t\trandom\nselected:\t2\n"
         "programs:\t\t\t\t\t\t\t      \\\n"
         "  maze -root\t\t\t\t\t\t\t      \\n\\\n"
         "- \"Zelvo\" \"/old/360x180\xC2\xB0 Hall.scr\" -root\t\t\t\t      \\n\\\n"
         "  GL: \tglmatrix -root\t\t\t\t\t      \\n\\\n\n"
         "pointerPollTime: 0:00:05\n");
    // The desktop folder is set twice, the second time indented and with a blank in its path.
    Seed(t, "user-dirs",
         "# This file is written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n  XDG_DESKTOP_DIR=\"/srv/desk top/\"\n");
    Seed(t, "damaged-continuations", "programs: a \\\n\\\n\\");
    // A last line continued by a backslash swallowed the settings appended after it, and a
    // backslash at the very end escaped the blank put after it: each install added again.
    Seed(t, "regress-trailing-continuation", "prograams: a \\\n\\\n\\");
    Seed(t, "regress-dangling-backslash", "programs: \\");
    // An unclosed section, a key without a value, an empty section name, a value without a key,
    // then section and key in the other letter case, ended by a lone CR.
    Seed(t, "damaged-sections", "[boot\nSCRNSAVE.EXE\n[]\n=x\n[BOOT]\nscrnsave.exe = y\r");
}

// A photo_path input of the numbers form: the picture's byte (with bit 5), then each GPano
// number in the target's order as a 32-bit whole number (selector 2) or a double (selector 4),
// or none (selector 0).
std::string NumbersInput(int pick, const std::vector<std::optional<double>>& numbers) {
    // Bit 5 marks the numbers form, so `pick` must stay within the lower bits.
    std::string out(1, static_cast<char>(pick | 32));
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>(v >> (8 * i));
    };
    for (const std::optional<double>& n : numbers) {
        if (!n) {
            // A missing number is its selector alone, with no value bytes after it.
            out += '\0';
        } else if (*n >= 0 && *n == std::floor(*n) && *n < 4294967296.0) {
            out += '\2';
            put32(static_cast<uint32_t>(*n));
        } else {
            // Takes negative numbers, fractions and values from 2^32 on. The high half goes first,
            // each half lowest byte first: -20 is C034000000000000 and is written as 00 00 34 C0
            // 00 00 00 00.
            out += '\4';
            uint64_t bits = 0;
            std::memcpy(&bits, &*n, sizeof bits);
            put32(static_cast<uint32_t>(bits >> 32));
            put32(static_cast<uint32_t>(bits));
        }
    }
    return out;
}

// Panorama photos: XMP packets in the forms writers use, and photos carrying them with their
// thumbnails; each with damaged ones.
void PhotoSeeds() {
    using namespace zelvo::testing;
    // The crop runs over the panorama's right edge: it starts at column 60 of 64 and is 32 wide,
    // so 28 columns continue at the left.
    const std::string crop =
        " GPano:ProjectionType=\"equirectangular\" GPano:CroppedAreaImageWidthPixels=\"32\""
        " GPano:CroppedAreaImageHeightPixels=\"8\" GPano:CroppedAreaLeftPixels=\"60\""
        " GPano:CroppedAreaTopPixels=\"12\" GPano:FullPanoWidthPixels=\"64\""
        " GPano:FullPanoHeightPixels=\"32\" GPano:PoseHeadingDegrees=\"90\""
        " GPano:InitialViewHeadingDegrees=\"45\"";
    const std::string elements =
        GPanoPacket("",
                    "<GPano:ProjectionType>equirectangular</GPano:ProjectionType>"
                    "<GPano:InitialViewPitchDegrees>-20</GPano:InitialViewPitchDegrees>"
                    "<GPano:InitialHorizontalFOVDegrees>80</GPano:InitialHorizontalFOVDegrees>");
    // Puts the picture's size in front of the packet as two 16-bit values, each one less than the
    // side and low byte first: 64 x 32 becomes 3F 00 1F 00. Sides must be 1 to 65536.
    auto sized = [](int w, int h, const std::string& packet) {
        const std::string size = {
            static_cast<char>((w - 1) & 0xFF), static_cast<char>((w - 1) >> 8),
            static_cast<char>((h - 1) & 0xFF), static_cast<char>((h - 1) >> 8)};
        return size + packet;
    };
    const char* x = "photo_xmp";
    Seed(x, "attributes-cropped", sized(32, 8, GPanoPacket(crop)));
    Seed(x, "elements", sized(64, 32, elements));
    Seed(x, "odd-values",
         sized(30, 20,
               GPanoPacket(
                   " GPano:ProjectionType=\"equirectangular\""
                   " GPano:FullPanoWidthPixels=\"1e400\" GPano:CroppedAreaLeftPixels=\"-3\"")));
    Seed(x, "damaged-not-closed", sized(64, 32, GPanoPacket(crop).substr(0, 200)));
    Seed(x, "damaged-doctype", sized(64, 32, "<!DOCTYPE a [<!ENTITY b 'c'>]><a>&b;</a>"));

    const Bytes photo = Jpeg(64, 32, 3);
    // The size matches the 32 x 8 crop that `crop` describes.
    const Bytes cropped = Jpeg(32, 8, 4);
    const Bytes thumbnail = Jpeg(16, 8, 5);
    const std::string guid = "0123456789ABCDEF0123456789ABCDEF";
    const std::string extended = GPanoPacket(" GPano:PoseHeadingDegrees=\"10\"");
    const char* h = "photo_header";
    Seed(h, "equirect-exif-thumbnail", WithSegments(photo, {ExifThumbnailSegment(thumbnail)}));
    Seed(h, "equirect-jfxx-thumbnail", WithSegments(photo, {JfxxThumbnailSegment(thumbnail)}));
    // The extended packet comes in two chunks that meet at byte 100. It must be longer than that,
    // because the second length is an unsigned subtraction.
    Seed(h, "cropped-xmp-extended",
         WithSegments(cropped,
                      {XmpSegment(GPanoPacket(crop)), ExtendedXmpSegment(guid, extended, 0, 100),
                       ExtendedXmpSegment(guid, extended, 100, extended.size() - 100)}));
    Seed(h, "three-by-two", Jpeg(24, 16, 6));
    Bytes badExif = WithSegments(photo, {ExifThumbnailSegment(thumbnail)});
    // The terms lead to byte 38: start marker, segment marker and length, Exif identifier, TIFF
    // header with an empty first directory, the second directory's entry count, and the tag, type
    // and count of its first entry; the final 2 picks a byte inside that entry's value. A change
    // to the layout of ExifThumbnailSegment moves this place.
    badExif[2 + 4 + 6 + 14 + 2 + 8 + 2] = 0x7F;  // the thumbnail's offset far past its segment
    Seed(h, "damaged-exif-offset", badExif);
    // Only the first 60 bytes of the packet are supplied, while the segment is made from the whole
    // one.
    Seed(h, "damaged-extended-chunk-missing",
         WithSegments(photo, {ExtendedXmpSegment(guid, extended, 0, 60)}));
    Seed(h, "damaged-cut-in-header", Cut(WithSegments(photo, {XmpSegment(elements)}), 300));
    const Bytes progressive = Jpeg(64, 32, 7, jpeg::Chroma::Subsampled420, true);
    Seed(h, "progressive", progressive);
    Seed(h, "damaged-progressive-cut-in-ac-scans", Cut(progressive, progressive.size() * 3 / 4));

    // The crafted photos (support/hostile_photos.h): whole ones for the header and the JPEG
    // targets, their metadata for the XMP and the photo path targets.
    for (const CraftedFile& f : HostilePhotos(false)) {
        const std::string name = "regress-" + f.name.substr(0, f.name.rfind('.'));
        Seed(h, name, f.bytes);
        // Searching backwards from position 0 can only match at the start, so this tests for the
        // prefix.
        if (f.name.rfind("progressive", 0) == 0)
            Seed("jpeg", name, f.bytes);
    }
    const char* p = "photo_path";
    for (const CraftedMetadata& m : HostileMetadata()) {
        const std::string packet =
            GPanoPacket(" GPano:ProjectionType=\"equirectangular\"" + m.attributes);
        Seed(x, "regress-" + m.name, sized(m.width, m.height, packet));
        // The photo path's pictures: 16 x 8, 64 x 32, 48 x 16, 200 x 100 (bits 0-1).
        const char size = m.width <= 16 ? 0 : m.width <= 64 ? 1 : 3;
        Seed(p, "regress-" + m.name, std::string(1, size) + packet);
    }
    // Sound photos of each kind: cropped, with its start view in elements, progressive, with
    // an EXIF thumbnail of half its size and of its own size.
    Seed(p, "cropped-48x16",
         std::string(1, 2) +
             GPanoPacket(
                 " GPano:ProjectionType=\"equirectangular\""
                 " GPano:CroppedAreaImageWidthPixels=\"48\""
                 " GPano:CroppedAreaImageHeightPixels=\"16\" GPano:FullPanoWidthPixels=\"96\""
                 " GPano:FullPanoHeightPixels=\"48\" GPano:CroppedAreaLeftPixels=\"70\""
                 " GPano:CroppedAreaTopPixels=\"16\" GPano:InitialViewHeadingDegrees=\"-30\""));
    // The first byte holds the picture in bits 0-1; the seeds here add 4 for progressive, 8 for
    // the EXIF thumbnail and 16 for one of full size. 32 must stay clear, since it would make the
    // packet be read as numbers.
    Seed(p, "elements-progressive", std::string(1, 1 | 4) + elements);
    Seed(p, "exif-thumbnail-half", std::string(1, 3 | 8) + elements);
    Seed(p, "exif-thumbnail-whole", std::string(1, 1 | 8 | 16) + GPanoPacket(""));
    Seed(p, "damaged-not-closed", std::string(1, 1) + GPanoPacket(crop).substr(0, 200));
    // The numbers form: crop width, height, full width, height, left, top, pose, heading,
    // pitch, field of view.
    Seed(p, "numbers-cropped", NumbersInput(2, {48, 16, 96, 48, 70, 16, 10, 40, -20, 75}));
    // A crop of 2 x 1 on the 64 x 32 picture means a scale of 32. At that scale the left edge,
    // 93750000, becomes 3000000000, which is more than a signed 32-bit number holds.
    Seed(p, "regress-numbers-placement-wraps-left",
         NumbersInput(1, {2, 1, 268435519, 134217759, 93750000, 0, {}, {}, {}, {}}));
    // Each number is finite, but heading minus pose is -3e308, beyond the largest double of about
    // 1.8e308, so the difference becomes infinite. All four are too large for the whole-number
    // form and are written as doubles.
    Seed(p, "regress-numbers-start-view-not-a-number",
         NumbersInput(1, {{}, {}, {}, {}, {}, {}, 1.5e308, -1.5e308, 1e308, -1e308}));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zelvo_fuzz_seeds OUT_DIR\n");
        return 2;
    }
    g_out = argv[1];
    // Makes this program count as one without a Package before the first seed is built.
    fuzz::SetRunningImageLength(0);
    // The order of these calls does not matter: each function builds its own inputs. PhotoSeeds
    // also adds files to the jpeg corpus, under names starting with "regress-progressive".
    JpegSeeds();
    PanoramaSeeds();
    TrailerSeeds();
    PackageSeeds();
    LinkSeeds();
    ListingSeeds();
    CommandLineSeeds();
    SettingsSeeds();
    PhotoSeeds();
    return 0;
}
