// Reading and checking the panorama data layout, and building a whole cube ".360" file. The
// loader reads images one at a time; this file only deals with the header, the offset table
// and the bytes around them.
#include "render/panorama_file.h"
#include "package/byte_io.h"

#include <cstring>
#include <memory>

#include "package/package.h"

namespace zelvo {

namespace {

// The least significant byte goes first, so 0x01020304 is appended as 04 03 02 01. Shifting the
// unsigned copy keeps negative values well defined. The bytes are still plain here;
// BuildCubePanoramaFile scrambles them at the end.
void PutInt32(std::vector<uint8_t>* out, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<uint8_t>(u >> (8 * i)));
}

// Callers may pass a null `error` when they only want the yes or no.
void Say(std::string* error, const std::string& text) {
    if (error)
        *error = text;
}

// Hands out the header's words one by one from some source; false once it runs dry.
class WordSource {
  public:
    virtual ~WordSource() = default;
    // On false, `word` is left as it was, so ReadLayout must stop at the first failure instead of
    // using the value.
    virtual bool Next(int32_t* word) = 0;
};

// Reads from wherever the stream stands and does not own it. Nothing is read ahead here, so after
// the last header word the stream is at the data block, which ReadPanoramaContents relies on for
// its relative seek.
class StreamWords : public WordSource {
  public:
    explicit StreamWords(std::FILE* f) : f_(f) {}
    bool Next(int32_t* word) override {
        uint8_t b[4];
        if (ReadUnscrambled(b, 4, 1, f_) != 1)
            return false;
        *word = Int32At(b);
        return true;
    }

  private:
    std::FILE* f_;
};

// Walks bytes that are already unscrambled. It only borrows them, so they must outlive the object.
class MemoryWords : public WordSource {
  public:
    MemoryWords(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
    bool Next(int32_t* word) override {
        // A partial word at the end counts as running dry: with 10 bytes, the words at 0 and 4 are
        // given, then 8 + 4 > 10 ends it.
        if (at_ + 4 > size_)
            return false;
        *word = Int32At(bytes_ + at_);
        at_ += 4;
        return true;
    }

  private:
    const uint8_t* bytes_;
    size_t size_;
    size_t at_ = 0;
};

// The header, in the order the loader reads it, with every check of the format.
bool ReadLayout(WordSource* words, int64_t available, PanoramaLayout* layout, std::string* error) {
    *layout = PanoramaLayout{};
    int32_t header = 0, w = 0;
    if (!words->Next(&header) || !words->Next(&w)) {
        Say(error, "too short for a panorama header");
        return false;
    }
    // Counts each word taken, because headerLength is computed from it at the end; a new header
    // field must be added here too. The cube form takes 2 + 6 = 8 words (32 bytes), the extended
    // form with 26 tiles and 26 images 2 + 2 + 26 + 2 + 26 = 58 words (232 bytes).
    int64_t wordsRead = 2;
    if (w == 0) {
        layout->tileCount = kCubeTileCount;
        layout->imageCount = kCubeTileCount;
        layout->firstShowCount = 1;
        layout->border = kDefaultBorder;
        std::memcpy(layout->tileImage, kCubeTileImage, sizeof kCubeTileImage);
        // The zero just read as W is offset 0 itself, so no further word is consumed for it.
        layout->offsets[0] = 0;
    } else {
        layout->extended = true;
        layout->tileCount = w;
        // Must come before the tile loop below, which writes tileImage[t] into an array of
        // kPolyTileCount entries.
        if (w != kCubeTileCount && w != kPolyTileCount) {
            Say(error, "tile count " + std::to_string(w) + " (only 6 and 26 exist)");
            return false;
        }
        if (!words->Next(&layout->imageCount) || !words->Next(&layout->firstShowCount)) {
            Say(error, "the extended header is cut short");
            return false;
        }
        wordsRead += 2;
        // Keeps the offset loop inside offsets[], which has room for kMaxPanoramaImages + 1
        // values.
        if (layout->imageCount < 1 || layout->imageCount > kMaxPanoramaImages) {
            Say(error, "image count " + std::to_string(layout->imageCount) + " (1 to " +
                           std::to_string(kMaxPanoramaImages) + ")");
            return false;
        }
        // Zero passes here; LoadPanoramaFaces then treats it as 1.
        if (layout->firstShowCount < 0 || layout->firstShowCount > layout->imageCount) {
            Say(error, "first-show count " + std::to_string(layout->firstShowCount) +
                           " outside 0.." + std::to_string(layout->imageCount));
            return false;
        }
        for (int t = 0; t < layout->tileCount; ++t) {
            if (!words->Next(&layout->tileImage[t])) {
                Say(error, "the tile images are cut short");
                return false;
            }
            if (layout->tileImage[t] < 0 || layout->tileImage[t] >= layout->imageCount) {
                Say(error, "tile " + std::to_string(t) + " shows image " +
                               std::to_string(layout->tileImage[t]) + " of " +
                               std::to_string(layout->imageCount));
                return false;
            }
        }
        wordsRead += layout->tileCount;
        if (!words->Next(&layout->border) || !words->Next(&layout->offsets[0])) {
            Say(error, "the extended header is cut short");
            return false;
        }
        wordsRead += 2;
        if (layout->border < 0) {
            Say(error, "negative border " + std::to_string(layout->border));
            return false;
        }
        if (layout->offsets[0] < 0) {
            Say(error, "negative offset of image 0");
            return false;
        }
    }
    for (int k = 1; k <= layout->imageCount; ++k) {
        if (!words->Next(&layout->offsets[k])) {
            Say(error, "the offset table is cut short");
            return false;
        }
        ++wordsRead;
        // Equal offsets pass and give an image of length 0. Together with offset 0 not being
        // negative, this keeps every ImageLength at 0 or more, so callers can cast it to size_t.
        if (layout->offsets[k] < layout->offsets[k - 1]) {
            Say(error, "offset " + std::to_string(k) + " decreases");
            return false;
        }
    }
    layout->headerLength = wordsRead * 4;
    // DataLength is the last offset, so any gap before image 0 is counted as well. The sum is
    // 64-bit and cannot wrap. An `available` of -1, which the loader passes when it cannot measure
    // the file, always fails here.
    if (layout->headerLength + layout->DataLength() > available) {
        Say(error, "the images run past the end of the file (" +
                       std::to_string(layout->headerLength + layout->DataLength()) + " bytes of " +
                       std::to_string(available) + ")");
        return false;
    }
    return true;
}

}  // namespace

// On failure the layout keeps whatever was read up to that point, so only a true result makes it
// usable.
bool ReadPanoramaLayout(std::FILE* stream, int64_t available, PanoramaLayout* layout,
                        std::string* error) {
    StreamWords words(stream);
    return ReadLayout(&words, available, layout, error);
}

bool ParsePanoramaLayout(const uint8_t* bytes, size_t size, PanoramaLayout* layout,
                         std::string* error) {
    MemoryWords words(bytes, size);
    return ReadLayout(&words, static_cast<int64_t>(size), layout, error);
}

bool ReadPanoramaContents(const char* path, PanoramaContents* contents, std::string* error) {
    *contents = PanoramaContents{};
    std::unique_ptr<std::FILE, FileCloser> file(OpenRegularFile(path));
    if (!file) {
        Say(error, "cannot be opened");
        return false;
    }
    PanoramaTrailer trailer;
    int64_t n = 0;
    if (!ReadPanoramaTrailer(file.get(), &trailer, &n)) {
        Say(error, "does not end with a panorama trailer");
        return false;
    }
    contents->thumbnailLength = trailer.thumbnailLength;
    contents->dataLength = trailer.dataLength;
    // dataLength covers header, images and thumbnail but not the trailer, so the data starts that
    // far before the trailer, whatever precedes it in the file.
    contents->dataOffset = n - kTrailerSize - trailer.dataLength;
    // The panorama data ends where the thumbnail begins.
    const int64_t available = int64_t{trailer.dataLength} - trailer.thumbnailLength;
    if (std::fseek(file.get(), contents->dataOffset, SEEK_SET) != 0 ||
        !ReadPanoramaLayout(file.get(), available, &contents->layout, error))
        return false;
    const PanoramaLayout& layout = contents->layout;
    // Relative to the data block, where reading the layout has just left the stream. Offset 0 need
    // not be 0 in the extended form.
    if (std::fseek(file.get(), layout.offsets[0], SEEK_CUR) != 0) {
        Say(error, "cannot seek to the images");
        return false;
    }
    // One seek is enough for all images: image k ends at offset k + 1, exactly where the next
    // begins.
    for (int k = 0; k < layout.imageCount; ++k) {
        std::vector<uint8_t> image(static_cast<size_t>(layout.ImageLength(k)));
        if (ReadUnscrambled(image.data(), 1, image.size(), file.get()) != image.size()) {
            Say(error, "image " + std::to_string(k) + " cannot be read");
            return false;
        }
        contents->images.push_back(std::move(image));
    }
    contents->thumbnail.resize(static_cast<size_t>(trailer.thumbnailLength));
    // Located from the end of the file, not from the last image, since the layout check allows
    // unused bytes between the two.
    if (std::fseek(file.get(), n - kTrailerSize - trailer.thumbnailLength, SEEK_SET) != 0 ||
        ReadUnscrambled(contents->thumbnail.data(), 1, contents->thumbnail.size(), file.get()) !=
            contents->thumbnail.size()) {
        Say(error, "the thumbnail cannot be read");
        return false;
    }
    return true;
}

bool BuildCubePanoramaFile(const std::vector<std::vector<uint8_t>>& faces,
                           const std::vector<uint8_t>& thumbnail, std::vector<uint8_t>* file,
                           std::string* error) {
    if (faces.size() != kCubeTileCount) {
        Say(error, "a cube needs six faces");
        return false;
    }
    // Eight header words: the ignored word, W and the six end offsets. Summed in 64 bits so that
    // large faces cannot wrap the total.
    int64_t total = 4 * 8 + static_cast<int64_t>(thumbnail.size()) + kTrailerSize;
    for (const auto& face : faces)
        total += static_cast<int64_t>(face.size());
    // Checked before `file` is touched and before any size is narrowed to 32 bits; the casts below
    // depend on it.
    if (total > kMaxPackageFileLength) {
        Say(error, "the panorama would reach 2 GiB");
        return false;
    }
    file->clear();
    file->reserve(static_cast<size_t>(total));
    // Header word 0, then W = 0 (the default cube layout) doubling as offset 0.
    PutInt32(file, 0);
    PutInt32(file, 0);
    // Running end of each face within the data block: faces of 100 and 250 bytes write 100, then
    // 350.
    int32_t offset = 0;
    for (const auto& face : faces) {
        offset += static_cast<int32_t>(face.size());
        PutInt32(file, offset);
    }
    for (const auto& face : faces)
        file->insert(file->end(), face.begin(), face.end());
    file->insert(file->end(), thumbnail.begin(), thumbnail.end());
    // Taken before the trailer is appended, because the reader subtracts the trailer's size
    // separately.
    const int32_t dataLength = static_cast<int32_t>(file->size());
    file->insert(file->end(), kTrailerMagic, kTrailerMagic + 4);
    PutInt32(file, static_cast<int32_t>(thumbnail.size()));
    PutInt32(file, dataLength);
    // Comes last so that one pass covers header, images, thumbnail and trailer; anything appended
    // after it would stay plain and be misread.
    ScrambleBytes(file->data(), file->size());
    return true;
}

}  // namespace zelvo
