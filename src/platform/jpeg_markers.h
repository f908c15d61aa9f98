// Walking a JPEG's markers without decoding it: the segments of its header and the scans'
// entropy-coded data between them. Plain byte reading, shared by the readers of photo
// metadata, the first light's DC scans and the cost a decode is checked against.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelvo::jpeg {

// A marker segment: the marker, where its 0xFF is, and its body (after the length).
struct Segment {
    uint8_t marker = 0;
    size_t at = 0;
    const uint8_t* body = nullptr;
    size_t bodySize = 0;
    size_t End() const { return at + 4 + bodySize; }
};

// How a step of the walk ended: at a segment, at the end of the image (EOI), at a byte that is
// no marker, with the bytes ending before a segment's length, or with a segment running past
// the end of the bytes.
enum class MarkerStep { Segment, EndOfImage, NoMarker, CutShort, Overrun };

// From `*at` (at a marker, past SOI), passes over fill bytes and the markers without a segment
// (SOI, TEM, RSTn) to the next segment, and leaves `*at` at it (or where the walk stopped).
MarkerStep NextSegment(const uint8_t* data, size_t size, size_t* at, Segment* segment);

// True for the start-of-frame markers SOF0 to SOF15 (not DHT, JPG or DAC, which share the range).
bool IsFrameMarker(uint8_t marker);

// From `at` inside a scan's entropy-coded data: the offset of the next marker that is neither
// a stuffed 0xFF nor a restart, or `size` when there is none.
size_t EntropyDataEnd(const uint8_t* data, size_t size, size_t at);

}  // namespace zelvo::jpeg
