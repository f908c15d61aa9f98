// The marker walk of jpeg_markers.h: the bytes are outside data, so every length is checked
// against what is there before a body is handed out.
#include "platform/jpeg_markers.h"

#include <cstring>

namespace zelvo::jpeg {

namespace {

uint32_t Big16(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

// These markers stand alone as two bytes, so reading a length after one would take unrelated bytes
// for it.
bool HasNoSegment(uint8_t marker) {
    return marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

}  // namespace

MarkerStep NextSegment(const uint8_t* data, size_t size, size_t* at, Segment* segment) {
    while (true) {
        if (*at + 2 > size)
            return MarkerStep::CutShort;
        if (data[*at] != 0xFF)
            return MarkerStep::NoMarker;
        const uint8_t marker = data[*at + 1];
        if (marker == 0xFF) {  // fill byte
            // Steps one byte, not two, because the second 0xFF may itself begin the marker.
            ++*at;
            continue;
        }
        if (HasNoSegment(marker)) {
            *at += 2;
            continue;
        }
        if (marker == 0xD9)
            return MarkerStep::EndOfImage;
        if (*at + 4 > size)
            return MarkerStep::CutShort;
        const size_t length = Big16(data + *at + 2);
        // The length counts its own two bytes, so 2 means an empty body and less would wrap
        // bodySize; the check above keeps the subtraction from going below zero.
        if (length < 2 || length > size - *at - 2)
            return MarkerStep::Overrun;
        segment->marker = marker;
        // `*at` stays on this segment, so a caller must move it to End() or the next call returns
        // the same one.
        segment->at = *at;
        segment->body = data + *at + 4;
        segment->bodySize = length - 2;
        return MarkerStep::Segment;
    }
}

bool IsFrameMarker(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

size_t EntropyDataEnd(const uint8_t* data, size_t size, size_t at) {
    while (at < size) {
        const void* ff = std::memchr(data + at, 0xFF, size - at);
        if (!ff)
            return size;
        at = static_cast<size_t>(static_cast<const uint8_t*>(ff) - data);
        // A lone 0xFF as the last byte has no code after it and counts as data.
        if (at + 1 >= size)
            return size;
        const uint8_t next = data[at + 1];
        if (next != 0 && next != 0xFF && (next < 0xD0 || next > 0xD7))
            return at;
        // In FF FF D9 the single step lands on the second 0xFF, and its offset is returned.
        at += next == 0xFF ? 1 : 2;
    }
    return size;
}

}  // namespace zelvo::jpeg
