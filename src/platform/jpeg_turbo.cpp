// JPEG through libjpeg-turbo: headers and encoding through its TurboJPEG API (one handle per
// call), decoding through the libjpeg API of the same library, which tells each warning apart
// and hands out rows one by one (CMYK pictures are converted a row at a time, with no second
// picture-sized buffer). Every failure is a result with the library's own message. What a
// decode will cost is read from the markers before it starts: a progressive (or otherwise
// multi-scan) JPEG makes the library keep the coefficients of the whole image, whatever the
// scale asked for, and read every scan before the first row comes out, so a small file can
// claim gigabytes or minutes.
#include "platform/jpeg.h"

// jpeglib.h needs the standard C declarations (size_t, FILE) before it.
#include <csetjmp>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/jpeg_markers.h"

namespace zelvo::jpeg {

namespace {

// A TurboJPEG handle that is destroyed on every path.
class Handle {
  public:
    // Creation can fail and leave the handle null, so users test get() before the first library
    // call.
    explicit Handle(bool compress) : h_(compress ? tjInitCompress() : tjInitDecompress()) {}
    ~Handle() {
        if (h_)
            tjDestroy(h_);
    }
    // A copy would hold the same tjhandle, and the second destructor would destroy it again.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    tjhandle get() const { return h_; }
    // Copies the library's text into a string, because the message must outlive the handle that
    // callers destroy on return.
    std::string Error() const { return tjGetErrorStr2(h_); }

  private:
    tjhandle h_;
};

// A null `error` is allowed: the caller then learns of the failure from the return value alone.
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
    // The coefficients that the scans present bring to their final precision, one bit per
    // coefficient of each component: all 64 bits of every component for a whole picture.
    std::vector<uint64_t> finished;
    bool ScansComplete() const {
        return !components.empty() && std::all_of(finished.begin(), finished.end(),
                                                  [](uint64_t bits) { return bits == ~0ull; });
    }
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
            cost.finished.assign(cost.components.size(), 0);
        }
        at = segment.End();
        if (marker == 0xDA) {
            ++cost.scans;
            const size_t n = bodySize >= 1 ? body[0] : 0;
            cost.singleComponentScan =
                cost.singleComponentScan || (n > 0 && n < cost.components.size());
            // Ss, Se and Ah/Al follow the component list; a sequential scan brings all 64.
            uint64_t brought = ~0ull;
            if (cost.progressive && bodySize >= 4 + 2 * n) {
                const int ss = body[1 + 2 * n], se = std::min<int>(body[2 + 2 * n], 63);
                const int al = body[3 + 2 * n] & 15;
                brought = 0;
                for (int k = ss; al == 0 && k <= se; ++k)
                    brought |= uint64_t{1} << k;
            }
            for (size_t i = 0; i < n && 1 + 2 * i < bodySize; ++i) {
                for (size_t k = 0; k < cost.components.size(); ++k) {
                    const FrameComponent& c = cost.components[k];
                    if (c.id != body[1 + 2 * i])
                        continue;
                    cost.blockReads += n == 1 ? c.blocks : c.bufferedBlocks;
                    cost.finished[k] |= brought;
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

//----------------------------------------------------------------------------------------------
// Decoding
//----------------------------------------------------------------------------------------------

// The library's error manager, and what its messages said. Warnings that leave the picture
// whole are noted and the decode goes on: the data ending where its EOI marker should be (the
// library closes it itself), and bytes between the last scan's data and the EOI marker. Every
// other warning (data that runs out inside a scan, damaged restart intervals, ...) ends the
// decode as an error does: a partly grey picture is never a success.
struct DecodeMessages {
    jpeg_error_mgr manager;  // first, so that the library's pointer is this record's
    std::jmp_buf failed;
    char text[JMSG_LENGTH_MAX] = {};
    bool dataEnded = false;  // the bytes ended before an EOI marker
};

void NoteMessage(j_common_ptr info, char* text) {
    (*info->err->format_message)(info, text);
}

[[noreturn]] void OnDecodeError(j_common_ptr info) {
    auto* messages = reinterpret_cast<DecodeMessages*>(info->err);
    NoteMessage(info, messages->text);
    std::longjmp(messages->failed, 1);
}

void OnDecodeMessage(j_common_ptr info, int level) {
    if (level >= 0)
        return;  // trace output
    auto* messages = reinterpret_cast<DecodeMessages*>(info->err);
    const int code = info->err->msg_code;
    if (code == JWRN_JPEG_EOF) {
        if (!messages->dataEnded)
            NoteMessage(info, messages->text);
        messages->dataEnded = true;
        return;
    }
    if (code == JWRN_EXTRANEOUS_DATA && info->err->msg_parm.i[1] == 0xD9)
        return;
    // After the data ended, what follows (the data a scan still needed) is its consequence.
    if (!messages->dataEnded)
        NoteMessage(info, messages->text);
    std::longjmp(messages->failed, 1);
}

// One byte of ink over another, as a fraction of 255, rounded.
inline uint8_t Times(int a, int b) {
    return static_cast<uint8_t>((a * b + 127) / 255);
}

// A row of CMYK as the library gives it out to RGB (or BGR). Adobe's applications write the
// inks inverted (255 is no ink) and mark their files with the Adobe segment; others write
// 0 for no ink.
void CmykRowToRgb(const uint8_t* cmyk, int width, bool inverted, bool bgr, uint8_t* out) {
    for (int x = 0; x < width; ++x, cmyk += 4, out += 3) {
        int c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        const uint8_t r = Times(c, k), g = Times(m, k), b = Times(y, k);
        out[0] = bgr ? b : r;
        out[1] = g;
        out[2] = bgr ? r : b;
    }
}

// What a decode works with; made before the library can jump back, so that a failure found
// anywhere inside it leaves nothing undestroyed.
struct DecodeWork {
    jpeg_decompress_struct info;
    DecodeMessages messages;
    std::vector<JSAMPROW> rows;
    std::vector<uint8_t> cmykRow;
    bool created = false;
    ~DecodeWork() {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

// The decode itself, inside the library's jump: false with the message in work->messages.
bool RunDecode(DecodeWork* work, const uint8_t* data, size_t size, ScalingFactor factor, bool bgr,
               uint8_t* pixels, int pitch, int expectWidth, int expectHeight,
               const RowsDone* rowsDone, const RowRing* ring) {
    jpeg_decompress_struct& info = work->info;
    if (setjmp(work->messages.failed))
        return false;
    jpeg_create_decompress(&info);
    work->created = true;
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : bgr ? JCS_EXT_BGR : JCS_EXT_RGB;
    info.scale_num = static_cast<unsigned int>(factor.num);
    info.scale_denom = static_cast<unsigned int>(factor.denom);
    info.dct_method = JDCT_ISLOW;
    jpeg_calc_output_dimensions(&info);
    if (static_cast<int>(info.output_width) != expectWidth ||
        static_cast<int>(info.output_height) != expectHeight) {
        std::snprintf(work->messages.text, sizeof work->messages.text,
                      "the decoder would make %u x %u pixels, not %d x %d", info.output_width,
                      info.output_height, expectWidth, expectHeight);
        return false;
    }
    jpeg_start_decompress(&info);
    const bool inverted = info.saw_Adobe_marker;
    uint8_t* cmykRow = work->cmykRow.data();
    const size_t ringRows = ring ? static_cast<size_t>(ring->rows) : work->rows.size();
    for (size_t y = 0; y < work->rows.size(); ++y)
        work->rows[y] = pixels + static_cast<size_t>(pitch) * (y % ringRows);
    // Without a caller waiting for rows, the library is asked for all that remain at once.
    const JDIMENSION batch = rowsDone ? JDIMENSION{kRowsAtATime} : info.output_height;
    JDIMENSION reported = 0;
    JDIMENSION room = 0;  // the end of the rows a ring lets the decoder write now
    while (info.output_scanline < info.output_height) {
        const JDIMENSION y = info.output_scanline;
        const JDIMENSION end = cmyk ? y + 1 : std::min(y + batch, info.output_height);
        if (ring && end > room) {
            // Every row decoded is handed on before the room is asked for: the rows that room
            // waits for may be the ones their readers wait for.
            if (rowsDone && y > reported) {
                reported = y;
                (*rowsDone)(static_cast<int32_t>(y));
            }
            const int32_t granted = ring->roomUntil(static_cast<int32_t>(end));
            room = granted > 0 ? static_cast<JDIMENSION>(granted) : 0;
            if (room < end) {
                std::snprintf(work->messages.text, sizeof work->messages.text,
                              "the decode was stopped at row %u of %u", y, info.output_height);
                return false;
            }
        }
        if (cmyk) {
            JSAMPROW into = cmykRow;
            if (jpeg_read_scanlines(&info, &into, 1) != 1)
                break;
            CmykRowToRgb(cmykRow, expectWidth, inverted, bgr, work->rows[y]);
        } else if (jpeg_read_scanlines(&info, work->rows.data() + y, end - y) == 0) {
            break;
        }
        // The library hands out as few rows as its upsampling has ready (one or two at a
        // time for 4:2:0), so the caller hears of them in bands.
        if (rowsDone && (info.output_scanline >= reported + JDIMENSION{kRowsAtATime} ||
                         info.output_scanline == info.output_height)) {
            reported = info.output_scanline;
            (*rowsDone)(static_cast<int32_t>(reported));
        }
    }
    if (info.output_scanline < info.output_height) {
        std::snprintf(work->messages.text, sizeof work->messages.text,
                      "the decoder stopped at row %u of %u", info.output_scanline,
                      info.output_height);
        return false;
    }
    jpeg_finish_decompress(&info);
    return true;
}

// Decodes at `factor` (1/1 for the full size) into rows `pitch` bytes apart.
bool DecodeAt(const uint8_t* data, size_t size, ScalingFactor factor, const Header& want,
              uint8_t* pixels, int pitch, bool bgr, std::string* error,
              const RowsDone* rowsDone = nullptr, const RowRing* ring = nullptr) {
    const DecodeCost cost = ReadDecodeCost(data, size);
    if (!DecodeCostFits(cost, error))
        return false;
    const CoefficientBudget budget(cost.CoefficientBytes());
    DecodeWork work;
    try {
        work.rows.resize(static_cast<size_t>(want.height));
        work.cmykRow.resize(static_cast<size_t>(want.width) * 4);
    } catch (const std::bad_alloc&) {
        SetError(error, "not enough memory to decode the JPEG");
        return false;
    }
    work.info.err = jpeg_std_error(&work.messages.manager);
    work.messages.manager.error_exit = OnDecodeError;
    work.messages.manager.emit_message = OnDecodeMessage;
    if (!RunDecode(&work, data, size, factor, bgr, pixels, pitch, want.width, want.height, rowsDone,
                   ring)) {
        SetError(error, work.messages.text);
        return false;
    }
    // Data that ended before its EOI marker is a whole picture only when the scans present
    // bring every coefficient to its final precision: a progressive file cut between two
    // scans decodes without a word from the library, blurred.
    if (work.messages.dataEnded && !cost.ScansComplete()) {
        SetError(error, work.messages.text);
        return false;
    }
    return true;
}

bool Decode(const uint8_t* data, size_t size, uint8_t* pixels, int pitch, bool bgr,
            std::string* error) {
    Header header;
    return ReadHeader(data, size, &header, error) &&
           DecodeAt(data, size, ScalingFactor{1, 1}, header, pixels, pitch, bgr, error);
}

bool Encode(const uint8_t* pixels, int width, int height, int pitch, int quality, int format,
            int subsamp, std::vector<uint8_t>* out, std::string* error, int flags = 0) {
    Handle h(true);
    if (!h.get()) {
        SetError(error, "cannot start the JPEG encoder");
        return false;
    }
    // A null buffer makes the library allocate the output itself, so it has to be released with
    // tjFree, not delete or free.
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    if (tjCompress2(h.get(), pixels, width, pitch, height, format, &buffer, &length, subsamp,
                    quality, TJFLAG_ACCURATEDCT | flags) != 0) {
        SetError(error, h.Error());
        // A failed compression may already have allocated the buffer; tjFree accepts null if it
        // had not.
        tjFree(buffer);
        return false;
    }
    // Replaces the old contents of `out`, which stays untouched on failure. The copy must come
    // before tjFree.
    out->assign(buffer, buffer + length);
    tjFree(buffer);
    return true;
}

}  // namespace

bool DecodeCostFits(const uint8_t* data, size_t size, std::string* error) {
    return DecodeCostFits(ReadDecodeCost(data, size), error);
}

bool ReadHeader(const uint8_t* data, size_t size, Header* header, std::string* error) {
    // The null and size tests come first so that the two bytes of the JPEG start marker, FF D8,
    // can be read.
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
    // The call demands all four outputs; the subsampling and colour space are dropped.
    if (tjDecompressHeader3(h.get(), data, static_cast<unsigned long>(size), &width, &height,
                            &subsamp, &colorspace) != 0) {
        SetError(error, h.Error());
        return false;
    }
    if (width <= 0 || height <= 0) {
        SetError(error, "JPEG image without pixels");
        return false;
    }
    // Written only once every check has passed, so a failure leaves the caller's header as it was.
    header->width = width;
    header->height = height;
    return true;
}

std::vector<ScalingFactor> ReducingScalingFactors() {
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    std::vector<ScalingFactor> out;
    for (int i = 0; factors && i < count; ++i) {
        // Drops enlarging factors: 2/1 goes, 1/1 and 1/2 stay.
        if (factors[i].num > 0 && factors[i].denom > 0 && factors[i].num <= factors[i].denom)
            out.push_back({factors[i].num, factors[i].denom});
    }
    // Largest factor first, compared by cross-multiplying to avoid rounding: 3/4 precedes 5/8
    // because 3 * 8 = 24 exceeds 5 * 4 = 20.
    std::sort(out.begin(), out.end(), [](const ScalingFactor& a, const ScalingFactor& b) {
        return static_cast<long>(a.num) * b.denom > static_cast<long>(b.num) * a.denom;
    });
    // Full size is thus the first entry even when the library returns no list.
    if (out.empty() || out.front().num != out.front().denom)
        out.insert(out.begin(), ScalingFactor{1, 1});
    return out;
}

// TJSCALED rounds up, as the decoder does: a side of 1001 at 1/2 gives 501, and a positive side
// never becomes 0.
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
    return DecodeAt(data, size, factor, header, pixels, pitch, bgr, error);
}

bool DecodeBgr(const uint8_t* data, size_t size, uint8_t* pixels, int pitch, std::string* error) {
    return Decode(data, size, pixels, pitch, true, error);
}

bool DecodeRgb(const uint8_t* data, size_t size, uint8_t* pixels, int pitch, std::string* error) {
    return Decode(data, size, pixels, pitch, false, error);
}

namespace {

// The full-size decode by rows, into a buffer made for `width` x `height`.
bool DecodeRowsOfSize(const uint8_t* data, size_t size, bool bgr, int width, int height,
                      uint8_t* pixels, int pitch, const RowsDone& rowsDone, const RowRing* ring,
                      std::string* error) {
    Header header;
    if (!ReadHeader(data, size, &header, error))
        return false;
    if (header.width != width || header.height != height) {
        SetError(error, "the picture is " + std::to_string(header.width) + " x " +
                            std::to_string(header.height) + " pixels, not the " +
                            std::to_string(width) + " x " + std::to_string(height) +
                            " its buffer was made for");
        return false;
    }
    return DecodeAt(data, size, ScalingFactor{1, 1}, header, pixels, pitch, bgr, error, &rowsDone,
                    ring);
}

}  // namespace

bool DecodeByRows(const uint8_t* data, size_t size, bool bgr, int width, int height,
                  uint8_t* pixels, int pitch, const RowsDone& rowsDone, std::string* error) {
    return DecodeRowsOfSize(data, size, bgr, width, height, pixels, pitch, rowsDone, nullptr,
                            error);
}

bool DecodeByRowsIntoRing(const uint8_t* data, size_t size, bool bgr, int width, int height,
                          uint8_t* pixels, int pitch, const RowRing& ring, const RowsDone& rowsDone,
                          std::string* error) {
    // The rows asked of the library at once must fit in the ring beside each other.
    if (ring.rows <= 0 || (ring.rows < height && ring.rows < kRowsAtATime) || !ring.roomUntil) {
        SetError(error, "a ring of fewer rows than the decoder hands out at a time");
        return false;
    }
    return DecodeRowsOfSize(data, size, bgr, width, height, pixels, pitch, rowsDone, &ring, error);
}

// Finds the smallest reduced size whose sides both reach minSide. For 4000 x 3000 and 1000, 3/8
// gives 1500 x 1125 and qualifies, while 1/4 gives 1000 x 750 and does not. An image already below
// minSide comes back at full size.
Header ScaledSizeAtLeast(const Header& full, int minSide) {
    Header best = full;
    for (const ScalingFactor f : ReducingScalingFactors()) {
        const Header scaled{ScaledSide(full.width, f), ScaledSide(full.height, f)};
        // On equal widths the earlier, larger factor wins, so an image one pixel wide keeps its
        // full height.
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
    for (const ScalingFactor f : ReducingScalingFactors()) {
        if (ScaledSide(full.width, f) == scaled.width &&
            ScaledSide(full.height, f) == scaled.height)
            return DecodeAt(data, size, f, scaled, pixels, pitch, false, error);
    }
    SetError(error, "no scaling factor gives " + std::to_string(scaled.width) + " x " +
                        std::to_string(scaled.height));
    return false;
}

bool EncodeRgb(const uint8_t* pixels, int width, int height, int pitch, int quality,
               std::vector<uint8_t>* out, std::string* error) {
    return Encode(pixels, width, height, pitch, quality, TJPF_RGB, TJSAMP_420, out, error);
}

bool EncodeRgb(const uint8_t* pixels, int width, int height, int pitch, int quality, Chroma chroma,
               std::vector<uint8_t>* out, std::string* error, bool progressive) {
    // Every value other than Full444 is encoded as 4:2:0, the same as the overload without a
    // chroma argument.
    const int subsamp = chroma == Chroma::Full444 ? TJSAMP_444 : TJSAMP_420;
    return Encode(pixels, width, height, pitch, quality, TJPF_RGB, subsamp, out, error,
                  progressive ? TJFLAG_PROGRESSIVE : 0);
}

bool EncodeGray(const uint8_t* pixels, int width, int height, int pitch, int quality,
                std::vector<uint8_t>* out, std::string* error) {
    // Takes one byte per pixel and stores brightness only, with no colour components.
    return Encode(pixels, width, height, pitch, quality, TJPF_GRAY, TJSAMP_GRAY, out, error);
}

}  // namespace zelvo::jpeg
