// Panorama photos built the way cameras write them, for the tests, the fuzz seeds and the
// test-photo program: a JPEG from our encoder with APP segments put in after its SOI marker
// (XMP packets, extended XMP chunks, an EXIF thumbnail, a JFIF extension thumbnail).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelvo::testing {

using Bytes = std::vector<uint8_t>;

// One APPn segment (marker 0xE0 + n) with its body.
inline Bytes AppSegment(int n, const Bytes& body) {
    const size_t length = body.size() + 2;
    Bytes out = {0xFF, static_cast<uint8_t>(0xE0 + n), static_cast<uint8_t>(length >> 8),
                 static_cast<uint8_t>(length & 0xFF)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes Concat(const std::string& prefix, const Bytes& rest) {
    Bytes out(prefix.begin(), prefix.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// A standard XMP segment holding `packet`.
inline Bytes XmpSegment(const std::string& packet) {
    return AppSegment(1, Concat(std::string("http://ns.adobe.com/xap/1.0/", 29),
                                Bytes(packet.begin(), packet.end())));
}

// An extended XMP chunk of `text` (its bytes from `offset`, `length` of them) under a GUID.
inline Bytes ExtendedXmpSegment(const std::string& guid32, const std::string& text, size_t offset,
                                size_t length) {
    Bytes body(guid32.begin(), guid32.end());
    const uint32_t full = static_cast<uint32_t>(text.size());
    const uint32_t at = static_cast<uint32_t>(offset);
    for (uint32_t v : {full, at}) {
        for (int s = 24; s >= 0; s -= 8)
            body.push_back(static_cast<uint8_t>(v >> s));
    }
    body.insert(body.end(), text.begin() + static_cast<long>(offset),
                text.begin() + static_cast<long>(offset + length));
    return AppSegment(1, Concat(std::string("http://ns.adobe.com/xmp/extension/", 35), body));
}

// An EXIF segment (big-endian TIFF) whose second IFD names `thumbnail` as its JPEG thumbnail.
inline Bytes ExifThumbnailSegment(const Bytes& thumbnail) {
    Bytes tiff = {'M', 'M', 0, 42, 0, 0, 0, 8};
    auto put16 = [&](uint32_t v) {
        tiff.push_back(static_cast<uint8_t>(v >> 8));
        tiff.push_back(static_cast<uint8_t>(v));
    };
    auto put32 = [&](uint32_t v) {
        put16(v >> 16);
        put16(v & 0xFFFF);
    };
    // IFD0 at 8: no entries, IFD1 next at 14.
    put16(0);
    put32(14);
    // IFD1 at 14: two entries, no next IFD; the thumbnail follows at 14 + 2 + 24 + 4 = 44.
    put16(2);
    for (uint32_t tag : {0x201u, 0x202u}) {
        put16(tag);
        put16(4);
        put32(1);
        put32(tag == 0x201 ? 44 : static_cast<uint32_t>(thumbnail.size()));
    }
    put32(0);
    tiff.insert(tiff.end(), thumbnail.begin(), thumbnail.end());
    return AppSegment(1, Concat(std::string("Exif\0\0", 6), tiff));
}

// An EXIF segment (little-endian TIFF, as most cameras write it) whose first IFD holds the
// picture's Orientation tag (0x112, a SHORT).
inline Bytes ExifOrientationSegment(int orientation) {
    const auto o = static_cast<uint8_t>(orientation);
    // Header, IFD0 at 8 with one entry (tag, type 3, count 1, value), no next IFD.
    const Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3,
                        0,   1,   0,  0, 0, o, 0, 0, 0, 0, 0,    0,    0};
    return AppSegment(1, Concat(std::string("Exif\0\0", 6), tiff));
}

// A JFIF extension segment carrying `thumbnail` as a JPEG.
inline Bytes JfxxThumbnailSegment(const Bytes& thumbnail) {
    return AppSegment(0, Concat(std::string("JFXX\0\x10", 6), thumbnail));
}

// The JPEG with the segments put in after its SOI marker, in the order given.
inline Bytes WithSegments(const Bytes& jpeg, const std::vector<Bytes>& segments) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    for (const Bytes& s : segments)
        out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// An XMP packet whose rdf:Description carries the GPano properties `attributes` (as
// ` GPano:Name="value"` text) and `elements` (as `<GPano:Name>value</GPano:Name>` text).
inline std::string GPanoPacket(const std::string& attributes, const std::string& elements = "") {
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\"\n"
           "    xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\"" +
           attributes + ">\n" + elements +
           "  </rdf:Description>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
}

}  // namespace zelvo::testing
