// JPEG through libjpeg-turbo's TurboJPEG API: one handle per call, every failure a result with
// the library's own message.
#include "platform/jpeg.h"

#include <turbojpeg.h>

#include <algorithm>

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

// Decodes at `want` (the full size or one of the library's scaled sizes).
bool DecodeAt(const uint8_t* data, size_t size, const Header& want, uint8_t* pixels, int pitch,
              int format, std::string* error) {
    Handle h(false);
    if (!h.get()) {
        SetError(error, "cannot start the JPEG decoder");
        return false;
    }
    // A warning (truncated or damaged data) fails the decode instead of leaving grey rows.
    const int flags = TJFLAG_STOPONWARNING | TJFLAG_ACCURATEDCT;
    // The library treats width and height as bounds and picks the largest scaled size that fits
    // them, so `want` has to be a size it can produce exactly. `pixels` must hold `pitch` bytes
    // for each of want.height rows.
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
    // The && keeps DecodeAt from running with an unfilled header when ReadHeader fails; `error`
    // then holds ReadHeader's message.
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

// The caller sizes `pixels` beforehand, using ScaledSide on both sides with a factor from
// ReducingScalingFactors.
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
    bool offered = false;
    // One and the same factor must give both sides; a width from 1/2 with a height from 1/4 is
    // refused.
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
