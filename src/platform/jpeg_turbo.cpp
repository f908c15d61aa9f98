// JPEG through libjpeg-turbo's TurboJPEG API: one handle per call, every failure a result with
// the library's own message. What a decode will cost is read from the markers before it
// starts: a progressive (or otherwise multi-scan) JPEG makes the library keep the coefficients
// of the whole image, whatever the scale asked for, and read every scan before the first row
// comes out, so a small file can claim gigabytes or minutes.
#include "platform/jpeg.h"

#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/jpeg_markers.h"

namespace zelvo::jpeg {

namespace {

// A TurboJPEG handle that is destroyed on every path.
class Handle {
  public:
    explicit Handle(bool compress) : h_(compress ? tjInitCompress() : tjInitDecompress()) {}
    ~Handle() {
        if (h_)
            tjDestroy(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    tjhandle get() const { return h_; }
    std::string Error() const { return tjGetErrorStr2(h_); }

  private:
    tjhandle h_;
};

void SetError(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
}

//----------------------------------------------------------------------------------------------
// What a decode costs
//----------------------------------------------------------------------------------------------

// The coefficients of all decodes in progress together: at most 512 MiB, and no more than a
// quarter of the machine's memory. Above the largest progressive photo a camera writes (16384
// x 8192 at 4:2:0 takes 402 MB).
constexpr int64_t kMaxCoefficientBytes = int64_t{512} << 20;
// Scans of a progressive JPEG: encoders write about ten.
constexpr int kMaxScans = 100;
// Blocks read over all scans, about 10 ns each: at most about 0.7 s a decode.
constexpr int64_t kMaxBlockReads = int64_t{1} << 26;

int64_t CoefficientLimit() {
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return kMaxCoefficientBytes;
    return std::min(kMaxCoefficientBytes, int64_t{pages} * pageSize / 4);
}

// A component of the frame: its sampling factors and the 8 x 8 blocks it is coded in.
struct FrameComponent {
    int id = 0;
    int h = 1, v = 1;
    int64_t blocks = 0;          // in a scan of this component alone
    int64_t bufferedBlocks = 0;  // padded to whole MCUs, as the library keeps them
};

struct DecodeCost {
    bool progressive = false;
    bool huffman = false;  // Huffman coded (SOF0 to SOF2): at least a bit for every block
    int64_t entropyBytes = 0;
    int width = 0, height = 0;
    std::vector<FrameComponent> components;
    int scans = 0;
    bool singleComponentScan = false;  // some scan has fewer components than the frame
    int64_t blockReads = 0;
    int64_t CoefficientBytes() const {
        if (!progressive && !singleComponentScan)
            return 0;  // one interleaved scan: decoded a row of blocks at a time
        int64_t blocks = 0;
        for (const FrameComponent& c : components)
            blocks += c.bufferedBlocks;
        return blocks * 64 * 2;
    }
};

uint32_t Big16(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

// Sets the components' block counts from the frame header.
void CountBlocks(DecodeCost* cost) {
    int hMax = 1, vMax = 1;
    for (const FrameComponent& c : cost->components) {
        hMax = std::max(hMax, c.h);
        vMax = std::max(vMax, c.v);
    }
    for (FrameComponent& c : cost->components) {
        const int64_t w = (int64_t{cost->width} * c.h + 8 * hMax - 1) / (8 * hMax);
        const int64_t h = (int64_t{cost->height} * c.v + 8 * vMax - 1) / (8 * vMax);
        c.blocks = w * h;
        c.bufferedBlocks = (w + c.h - 1) / c.h * c.h * ((h + c.v - 1) / c.v * c.v);
    }
}

// The frame and the scans, from the markers; what the walk cannot read is left to the
// library, which refuses it with its own message.
DecodeCost ReadDecodeCost(const uint8_t* data, size_t size) {
    DecodeCost cost;
    size_t at = 2;
    Segment segment;
    while (NextSegment(data, size, &at, &segment) == MarkerStep::Segment) {
        const uint8_t marker = segment.marker;
        const uint8_t* body = segment.body;
        const size_t bodySize = segment.bodySize;
        if (IsFrameMarker(marker) && cost.components.empty() && bodySize >= 6) {
            cost.progressive = ((marker - 0xC0) & 3) == 2;
            cost.huffman = marker <= 0xC2;
            cost.height = static_cast<int>(Big16(body + 1));
            cost.width = static_cast<int>(Big16(body + 3));
            const size_t n = body[5];
            for (size_t i = 0; i < n && 6 + 3 * i + 2 < bodySize; ++i) {
                FrameComponent c;
                c.id = body[6 + 3 * i];
                c.h = std::clamp(body[7 + 3 * i] >> 4, 1, 4);
                c.v = std::clamp(body[7 + 3 * i] & 15, 1, 4);
                cost.components.push_back(c);
            }
            CountBlocks(&cost);
        }
        at = segment.End();
        if (marker == 0xDA) {
            ++cost.scans;
            const size_t n = bodySize >= 1 ? body[0] : 0;
            cost.singleComponentScan =
                cost.singleComponentScan || (n > 0 && n < cost.components.size());
            for (size_t i = 0; i < n && 1 + 2 * i < bodySize; ++i) {
                for (const FrameComponent& c : cost.components) {
                    if (c.id == body[1 + 2 * i])
                        cost.blockReads += n == 1 ? c.blocks : c.bufferedBlocks;
                }
            }
            const size_t end = EntropyDataEnd(data, size, at);
            cost.entropyBytes += static_cast<int64_t>(end - at);
            at = end;
        }
    }
    return cost;
}

// Coefficient memory handed out to the decodes in progress; a decode waits until there is room
// for its own (which alone is within the limit), so decodes side by side never take more.
class CoefficientBudget {
  public:
    explicit CoefficientBudget(int64_t bytes) : bytes_(bytes) {
        if (bytes_ == 0)
            return;
        std::unique_lock<std::mutex> hold(lock_);
        freed_.wait(hold, [&] { return used_ + bytes_ <= CoefficientLimit(); });
        used_ += bytes_;
    }
    ~CoefficientBudget() {
        if (bytes_ == 0)
            return;
        {
            std::lock_guard<std::mutex> hold(lock_);
            used_ -= bytes_;
        }
        freed_.notify_all();
    }
    CoefficientBudget(const CoefficientBudget&) = delete;
    CoefficientBudget& operator=(const CoefficientBudget&) = delete;

  private:
    static inline std::mutex lock_;
    static inline std::condition_variable freed_;
    static inline int64_t used_ = 0;
    int64_t bytes_;
};

std::string Mib(int64_t bytes) {
    return std::to_string((bytes + (int64_t{1} << 20) - 1) >> 20) + " MiB";
}

// A one-line reason when the decode would cost more than any decode may.
bool DecodeCostFits(const DecodeCost& cost, std::string* error) {
    const std::string what = std::string(cost.progressive ? "progressive " : "") + "JPEG of " +
                             std::to_string(cost.width) + " x " + std::to_string(cost.height) +
                             " pixels: ";
    if (cost.CoefficientBytes() > CoefficientLimit()) {
        SetError(error, what + "its coefficients would take " + Mib(cost.CoefficientBytes()) +
                            ", more than " + Mib(CoefficientLimit()));
        return false;
    }
    // Every block's DC coefficient is coded at least once, in at least a bit: a frame that
    // claims more blocks than its data has bits is cut short, whatever its scans.
    int64_t blocks = 0;
    for (const FrameComponent& c : cost.components)
        blocks += c.blocks;
    if (cost.huffman && cost.scans > 0 && cost.entropyBytes * 8 < blocks) {
        SetError(error, what + "its " + std::to_string(cost.entropyBytes) +
                            " bytes of image data cannot hold its " + std::to_string(blocks) +
                            " blocks (cut short or damaged)");
        return false;
    }
    if (cost.scans > kMaxScans) {
        SetError(error, what + std::to_string(cost.scans) + " scans, more than " +
                            std::to_string(kMaxScans));
        return false;
    }
    if (cost.blockReads > kMaxBlockReads) {
        SetError(error, what + std::to_string(cost.blockReads / 1000000) +
                            " million block reads over its " + std::to_string(cost.scans) +
                            " scans, more than " + std::to_string(kMaxBlockReads / 1000000) +
                            " million");
        return false;
    }
    return true;
}

// Decodes at `want` (the full size or one of the library's scaled sizes).
bool DecodeAt(const uint8_t* data, size_t size, const Header& want, uint8_t* pixels, int pitch,
              int format, std::string* error) {
    const DecodeCost cost = ReadDecodeCost(data, size);
    if (!DecodeCostFits(cost, error))
        return false;
    const CoefficientBudget budget(cost.CoefficientBytes());
    Handle h(false);
    if (!h.get()) {
        SetError(error, "cannot start the JPEG decoder");
        return false;
    }
    // A warning (truncated or damaged data) fails the decode instead of leaving grey rows.
    const int flags = TJFLAG_STOPONWARNING | TJFLAG_ACCURATEDCT;
    if (tjDecompress2(h.get(), data, static_cast<unsigned long>(size), pixels, want.width, pitch,
                      want.height, format, flags) != 0) {
        SetError(error, h.Error());
        return false;
    }
    return true;
}

bool Decode(const uint8_t* data, size_t size, uint8_t* pixels, int pitch, int format,
            std::string* error) {
    Header header;
    return ReadHeader(data, size, &header, error) &&
           DecodeAt(data, size, header, pixels, pitch, format, error);
}

bool Encode(const uint8_t* pixels, int width, int height, int pitch, int quality, int format,
            int subsamp, std::vector<uint8_t>* out, std::string* error, int flags = 0) {
    Handle h(true);
    if (!h.get()) {
        SetError(error, "cannot start the JPEG encoder");
        return false;
    }
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    if (tjCompress2(h.get(), pixels, width, pitch, height, format, &buffer, &length, subsamp,
                    quality, TJFLAG_ACCURATEDCT | flags) != 0) {
        SetError(error, h.Error());
        tjFree(buffer);
        return false;
    }
    out->assign(buffer, buffer + length);
    tjFree(buffer);
    return true;
}

}  // namespace

bool DecodeCostFits(const uint8_t* data, size_t size, std::string* error) {
    return DecodeCostFits(ReadDecodeCost(data, size), error);
}

bool ReadHeader(const uint8_t* data, size_t size, Header* header, std::string* error) {
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        SetError(error, "not a JPEG image");
        return false;
    }
    Handle h(false);
    if (!h.get()) {
        SetError(error, "cannot start the JPEG decoder");
        return false;
    }
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(h.get(), data, static_cast<unsigned long>(size), &width, &height,
                            &subsamp, &colorspace) != 0) {
        SetError(error, h.Error());
        return false;
    }
    if (width <= 0 || height <= 0) {
        SetError(error, "JPEG image without pixels");
        return false;
    }
    header->width = width;
    header->height = height;
    return true;
}

std::vector<ScalingFactor> ReducingScalingFactors() {
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    std::vector<ScalingFactor> out;
    for (int i = 0; factors && i < count; ++i) {
        if (factors[i].num > 0 && factors[i].denom > 0 && factors[i].num <= factors[i].denom)
            out.push_back({factors[i].num, factors[i].denom});
    }
    std::sort(out.begin(), out.end(), [](const ScalingFactor& a, const ScalingFactor& b) {
        return static_cast<long>(a.num) * b.denom > static_cast<long>(b.num) * a.denom;
    });
    if (out.empty() || out.front().num != out.front().denom)
        out.insert(out.begin(), ScalingFactor{1, 1});
    return out;
}

int ScaledSide(int side, ScalingFactor factor) {
    const tjscalingfactor f{factor.num, factor.denom};
    return TJSCALED(side, f);
}

bool DecodeScaled(const uint8_t* data, size_t size, ScalingFactor factor, bool bgr, uint8_t* pixels,
                  int pitch, std::string* error) {
    Header header;
    if (!ReadHeader(data, size, &header, error))
        return false;
    header.width = ScaledSide(header.width, factor);
    header.height = ScaledSide(header.height, factor);
    return DecodeAt(data, size, header, pixels, pitch, bgr ? TJPF_BGR : TJPF_RGB, error);
}

bool DecodeBgr(const uint8_t* data, size_t size, uint8_t* pixels, int pitch, std::string* error) {
    return Decode(data, size, pixels, pitch, TJPF_BGR, error);
}

bool DecodeRgb(const uint8_t* data, size_t size, uint8_t* pixels, int pitch, std::string* error) {
    return Decode(data, size, pixels, pitch, TJPF_RGB, error);
}

Header ScaledSizeAtLeast(const Header& full, int minSide) {
    Header best = full;
    for (const ScalingFactor f : ReducingScalingFactors()) {
        const Header scaled{ScaledSide(full.width, f), ScaledSide(full.height, f)};
        if (scaled.width >= minSide && scaled.height >= minSide && scaled.width < best.width)
            best = scaled;
    }
    return best;
}

bool DecodeRgbScaled(const uint8_t* data, size_t size, const Header& scaled, uint8_t* pixels,
                     int pitch, std::string* error) {
    Header full;
    if (!ReadHeader(data, size, &full, error))
        return false;
    // Only a size that one of the scaling factors gives: the library would pick another one
    // and write rows the caller has not made room for.
    bool offered = false;
    for (const ScalingFactor f : ReducingScalingFactors())
        offered = offered || (ScaledSide(full.width, f) == scaled.width &&
                              ScaledSide(full.height, f) == scaled.height);
    if (!offered) {
        SetError(error, "no scaling factor gives " + std::to_string(scaled.width) + " x " +
                            std::to_string(scaled.height));
        return false;
    }
    return DecodeAt(data, size, scaled, pixels, pitch, TJPF_RGB, error);
}

bool EncodeRgb(const uint8_t* pixels, int width, int height, int pitch, int quality,
               std::vector<uint8_t>* out, std::string* error) {
    return Encode(pixels, width, height, pitch, quality, TJPF_RGB, TJSAMP_420, out, error);
}

bool EncodeRgb(const uint8_t* pixels, int width, int height, int pitch, int quality, Chroma chroma,
               std::vector<uint8_t>* out, std::string* error, bool progressive) {
    const int subsamp = chroma == Chroma::Full444 ? TJSAMP_444 : TJSAMP_420;
    return Encode(pixels, width, height, pitch, quality, TJPF_RGB, subsamp, out, error,
                  progressive ? TJFLAG_PROGRESSIVE : 0);
}

bool EncodeGray(const uint8_t* pixels, int width, int height, int pitch, int quality,
                std::vector<uint8_t>* out, std::string* error) {
    return Encode(pixels, width, height, pitch, quality, TJPF_GRAY, TJSAMP_GRAY, out, error);
}

}  // namespace zelvo::jpeg
