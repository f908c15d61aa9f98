// Photos and panoramas crafted as an attacker would, for the tests, the fuzz seeds and the
// test-photo program: metadata that places a small picture far outside any buffer or in a
// panorama of hundreds of gigapixels, start angles whose difference is no number, a thumbnail
// that claims to be huge, and progressive JPEGs whose coefficient buffers or scan counts cost
// gigabytes or minutes. The progressive ones are written here bit by bit (every coefficient
// zero: one bit a block for the DC scan, a few end-of-band runs for each AC scan), so that a
// file of a few megabytes can claim any size the format allows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/jpeg.h"
#include "render/panorama_file.h"
#include "support/photo_files.h"

namespace zelvo::testing {

// Bits into entropy-coded bytes: most significant bit first, a 0 stuffed after every 0xFF,
// the last byte padded with ones.
class BitSink {
  public:
    explicit BitSink(Bytes* out) : out_(out) {}
    void Put(uint32_t bits, int count) {
        for (int i = count - 1; i >= 0; --i) {
            acc_ = static_cast<uint8_t>(acc_ << 1 | ((bits >> i) & 1));
            if (++n_ == 8)
                Byte();
        }
    }
    void Flush() {
        while (n_ != 0)
            Put(1, 1);
    }

  private:
    void Byte() {
        out_->push_back(acc_);
        if (acc_ == 0xFF)
            out_->push_back(0);
        acc_ = 0;
        n_ = 0;
    }
    Bytes* out_;
    uint8_t acc_ = 0;
    int n_ = 0;
};

inline void PutSegment(Bytes* out, uint8_t marker, const Bytes& body) {
    const size_t length = body.size() + 2;
    out->insert(out->end(), {0xFF, marker, static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length & 0xFF)});
    out->insert(out->end(), body.begin(), body.end());
}

// A progressive JPEG of width x height with `components` components (all sampled 1x1) whose
// coefficients are all zero: a DC scan of every component, then `acScans` scans of a single
// AC coefficient each, in an order the decoder accepts (per coefficient and component, a first
// scan at the lowest precision and its refinements down to full precision: up to 882 a
// component).
inline Bytes ZeroProgressiveJpeg(int width, int height, int components, int acScans) {
    Bytes out = {0xFF, 0xD8};
    Bytes dqt = {0x00};
    dqt.insert(dqt.end(), 64, 1);
    PutSegment(&out, 0xDB, dqt);
    Bytes sof = {8,
                 static_cast<uint8_t>(height >> 8),
                 static_cast<uint8_t>(height),
                 static_cast<uint8_t>(width >> 8),
                 static_cast<uint8_t>(width),
                 static_cast<uint8_t>(components)};
    for (int c = 0; c < components; ++c)
        sof.insert(sof.end(), {static_cast<uint8_t>(c + 1), 0x11, 0});
    PutSegment(&out, 0xC2, sof);
    // DC: one code, "0", for a difference of 0. AC: the end-of-band runs EOB0 .. EOB14 (run
    // lengths 2^r plus r more bits), four-bit codes 0 .. 14.
    Bytes dcTable = {0x00, 1};
    dcTable.insert(dcTable.end(), 15, 0);
    dcTable.push_back(0);
    PutSegment(&out, 0xC4, dcTable);
    Bytes acTable = {0x10, 0, 0, 0, 15};
    acTable.insert(acTable.end(), 12, 0);
    for (int r = 0; r <= 14; ++r)
        acTable.push_back(static_cast<uint8_t>(r << 4));
    PutSegment(&out, 0xC4, acTable);

    const int64_t blocks = int64_t{(width + 7) / 8} * ((height + 7) / 8);
    Bytes dcScan = {static_cast<uint8_t>(components)};
    for (int c = 0; c < components; ++c)
        dcScan.insert(dcScan.end(), {static_cast<uint8_t>(c + 1), 0x00});
    dcScan.insert(dcScan.end(), {0, 0, 0});
    PutSegment(&out, 0xDA, dcScan);
    {
        BitSink bits(&out);
        for (int64_t b = 0; b < blocks * components; ++b)
            bits.Put(0, 1);
        bits.Flush();
    }
    int written = 0;
    for (int k = 1; k <= 63 && written < acScans; ++k) {
        for (int c = 0; c < components && written < acScans; ++c) {
            for (int al = 13; al >= 0 && written < acScans; --al, ++written) {
                const int ah = al == 13 ? 0 : al + 1;
                PutSegment(&out, 0xDA,
                           {1, static_cast<uint8_t>(c + 1), 0x00, static_cast<uint8_t>(k),
                            static_cast<uint8_t>(k), static_cast<uint8_t>(ah << 4 | al)});
                BitSink bits(&out);
                for (int64_t left = blocks; left > 0;) {
                    const int64_t run = std::min<int64_t>(left, 32767);
                    int r = 0;
                    while ((int64_t{2} << r) <= run)
                        ++r;
                    bits.Put(static_cast<uint32_t>(r), 4);
                    bits.Put(static_cast<uint32_t>(run - (int64_t{1} << r)), r);
                    left -= run;
                }
                bits.Flush();
            }
        }
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// The JPEG with the sizes in its frame header replaced (the data for the old size follows).
inline Bytes WithFrameSize(Bytes jpeg, int width, int height) {
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xC0 && jpeg[i + 1] <= 0xC2) {
            jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<uint8_t>(height);
            jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<uint8_t>(width);
            break;
        }
    }
    return jpeg;
}

// A small grey picture with a gradient, baseline.
inline Bytes GradientJpeg(int width, int height) {
    std::vector<uint8_t> grey(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = static_cast<uint8_t>(i * 7);
    Bytes out;
    jpeg::EncodeGray(grey.data(), width, height, width, 80, &out);
    return out;
}

// A photo of `picture` carrying the GPano properties `attributes`.
inline Bytes PlacedPhoto(const Bytes& picture, const std::string& attributes) {
    return WithSegments(
        picture,
        {XmpSegment(GPanoPacket(" GPano:ProjectionType=\"equirectangular\"" + attributes))});
}

// A ".360" cube whose six faces are `face`.
inline Bytes CubeOf(const Bytes& face) {
    Bytes file;
    std::string error;
    BuildCubePanoramaFile(std::vector<Bytes>(6, face), GradientJpeg(32, 24), &file, &error);
    return file;
}

struct CraftedFile {
    std::string name;  // after the fault it is made for
    Bytes bytes;
};

// GPano properties (besides ProjectionType equirectangular) crafted for a grey picture of
// width x height pixels.
struct CraftedMetadata {
    std::string name;
    int width, height;
    std::string attributes;
};

inline std::vector<CraftedMetadata> HostileMetadata() {
    return {
        // A crop of 2 x 1 pixels in a panorama of 268435519 pixels, shown by a 64 x 32 picture:
        // the full panorama is 32 times that wide at the picture's scale, far past an int, and
        // the crop sits 3 billion pixels in.
        {"placement-wraps-left", 64, 32,
         " GPano:CroppedAreaImageWidthPixels=\"2\" GPano:CroppedAreaImageHeightPixels=\"1\""
         " GPano:FullPanoWidthPixels=\"268435519\" GPano:FullPanoHeightPixels=\"134217759\""
         " GPano:CroppedAreaLeftPixels=\"93750000\" GPano:CroppedAreaTopPixels=\"0\""},
        // The same at the decoder's 1/8 scale.
        {"placement-wraps-left-eighth", 256, 128,
         " GPano:CroppedAreaImageWidthPixels=\"8\" GPano:CroppedAreaImageHeightPixels=\"4\""
         " GPano:FullPanoWidthPixels=\"268435519\" GPano:FullPanoHeightPixels=\"134217759\""
         " GPano:CroppedAreaLeftPixels=\"93750000\""},
        // The full height at the picture's scale between 2^30 and 2^31: its double is past an
        // int.
        {"placement-doubles-height", 64, 32,
         " GPano:CroppedAreaImageWidthPixels=\"2\" GPano:CroppedAreaImageHeightPixels=\"1\""
         " GPano:FullPanoWidthPixels=\"80000000\" GPano:FullPanoHeightPixels=\"40000000\""},
        // A picture of 64 x 32 placed in a panorama of 464000 x 232000 pixels.
        {"placement-huge-panorama", 64, 32,
         " GPano:CroppedAreaImageWidthPixels=\"64\" GPano:CroppedAreaImageHeightPixels=\"32\""
         " GPano:FullPanoWidthPixels=\"464000\" GPano:FullPanoHeightPixels=\"232000\""
         " GPano:CroppedAreaLeftPixels=\"1000\""},
        // A picture of 12 x 6 placed in a panorama of 65536 x 32768 pixels, as wide as a JPEG
        // can be: 30 million of them for each of its own.
        {"placement-tiny-in-widest", 12, 6,
         " GPano:CroppedAreaImageWidthPixels=\"12\" GPano:CroppedAreaImageHeightPixels=\"6\""
         " GPano:FullPanoWidthPixels=\"65536\" GPano:FullPanoHeightPixels=\"32768\""
         " GPano:CroppedAreaLeftPixels=\"65530\" GPano:CroppedAreaTopPixels=\"32762\""},
        // Each angle finite, their difference not.
        {"start-view-not-a-number", 64, 32,
         " GPano:InitialViewHeadingDegrees=\"-1.5e308\" GPano:PoseHeadingDegrees=\"1.5e308\""
         " GPano:InitialViewPitchDegrees=\"1e308\""
         " GPano:InitialHorizontalFOVDegrees=\"-1e308\""},
    };
}

// The crafted files; `large` adds those whose point is their size (megabytes of real data,
// made in a fraction of a second: for the tests, not the committed corpora).
inline std::vector<CraftedFile> HostilePhotos(bool large) {
    std::vector<CraftedFile> files;
    for (const CraftedMetadata& m : HostileMetadata())
        files.push_back(
            {m.name + ".jpg", PlacedPhoto(GradientJpeg(m.width, m.height), m.attributes)});
    // A photo and its EXIF thumbnail both claiming 65500 x 32750 pixels, with the data of small
    // pictures.
    files.push_back(
        {"exif-thumbnail-huge.jpg",
         WithSegments(WithFrameSize(GradientJpeg(64, 32), 65500, 32750),
                      {ExifThumbnailSegment(WithFrameSize(GradientJpeg(16, 8), 65500, 32750))})});
    // A progressive picture as large as the format allows, whose data was cut after its header:
    // the decoder would set up its whole-image buffers before it found out.
    files.push_back({"progressive-huge-cut.jpg",
                     WithFrameSize(ZeroProgressiveJpeg(16, 8, 1, 0), 65500, 32750)});
    // A photo of a few hundred tiny scans: nothing to see, each scan a pass over the whole
    // picture.
    files.push_back({"progressive-many-scans.jpg", ZeroProgressiveJpeg(512, 256, 3, 600)});
    if (large) {
        // The same picture with all its data: 4 MB, whose coefficients take 4 GB.
        files.push_back(
            {"progressive-huge-coefficients.jpg", ZeroProgressiveJpeg(65500, 32750, 1, 0)});
        files.push_back(
            {"progressive-many-scans-large.jpg", ZeroProgressiveJpeg(4096, 2048, 3, 2000)});
        files.push_back({"cube-many-scans.360", CubeOf(ZeroProgressiveJpeg(4096, 4096, 3, 2000))});
        files.push_back(
            {"cube-dc-only-16384.360", CubeOf(ZeroProgressiveJpeg(16384, 16384, 3, 0))});
    }
    return files;
}

}  // namespace zelvo::testing
