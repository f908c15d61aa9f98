// Reading a panorama photo's header and metadata: the JPEG markers up to the first scan (frame
// size and type, EXIF and JFIF thumbnails, XMP packets), the GPano properties of the XMP with
// expat (a streaming, well-kept XML parser with its own guard against entity expansion, linked
// statically), and the photo's place on the sphere. Every length read from the file is checked
// against the bytes that are there before it is used.
#include <expat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "package/decimal_text.h"
#include "package/name_rules.h"
#include "platform/jpeg_markers.h"
#include "render/photo.h"

namespace zelvo {

//----------------------------------------------------------------------------------------------
// Constants
//----------------------------------------------------------------------------------------------

namespace {

constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";  // with its NUL: 29 bytes
constexpr char kExtendedXmpSignature[] = "http://ns.adobe.com/xmp/extension/";  // 35
constexpr char kGPanoNamespace[] = "http://ns.google.com/photos/1.0/panorama/";
// Extended XMP chunks: a 32-character GUID, the full length and this chunk's offset.
constexpr size_t kExtendedChunkHeader = 32 + 4 + 4;
constexpr int kMinFaceSize = 8;
constexpr int kMaxFaceSize = 8192;
// Pixels of the full panorama a placement may make for each pixel of the photo, and the size
// (8192 x 4096, 96 MiB) up to which any placement is taken.
constexpr double kMaxPanoramaPerPhotoPixel = 64;
constexpr double kFreePanoramaPixels = 8192.0 * 4096;

uint32_t Big16(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}
uint32_t Big32(const uint8_t* p) {
    return Big16(p) << 16 | Big16(p + 2);
}

// The length is passed in because the signatures compared here contain NULs, where strlen would
// stop short. The size test comes first, so a short segment is never read past its end.
bool StartsWith(const uint8_t* data, size_t size, const char* prefix, size_t n) {
    return size >= n && std::memcmp(data, prefix, n) == 0;
}

}  // namespace

bool IsPhotoName(const char* name) {
    // A name that is nothing but the suffix is no photo.
    const std::string_view text(name);
    auto endsWith = [&](std::string_view suffix) {
        return text.size() > suffix.size() && EndsWithIgnoringCase(text, suffix);
    };
    return endsWith(".jpg") || endsWith(".jpeg");
}

//----------------------------------------------------------------------------------------------
// The header
//----------------------------------------------------------------------------------------------

namespace {

// The TIFF structure of an EXIF segment: its second IFD names the thumbnail's JPEG bytes
// (JPEGInterchangeFormat 0x201, JPEGInterchangeFormatLength 0x202) from the TIFF header.
void ReadExifThumbnail(const uint8_t* tiff, size_t size, size_t tiffOffset,
                       PhotoThumbnail* thumbnail) {
    // A return before the last block leaves the thumbnail's kind as it was, so a later segment can
    // still supply one. Offsets inside the structure count from the TIFF header, and tiffOffset
    // turns them into file offsets at the end.
    if (size < 8)
        return;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M'))
        return;
    // Neither reader checks bounds itself. Each use below must follow a test that the two or four
    // bytes lie within size.
    auto u16 = [&](size_t at) -> uint32_t {
        return little ? static_cast<uint32_t>(tiff[at + 1]) << 8 | tiff[at] : Big16(tiff + at);
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return little ? u16(at + 2) << 16 | u16(at) : Big32(tiff + at);
    };
    if (u16(2) != 42)
        return;
    const size_t ifd0 = u32(4);
    if (ifd0 < 8 || ifd0 > size - 2)
        return;
    const size_t count0 = u16(ifd0);
    // An IFD is a 2-byte count, 12-byte entries and a 4-byte link to the next IFD, hence the 6.
    // With ifd0 at 8 and 10 entries the link is at 8 + 2 + 120 = 130. The test above keeps size -
    // ifd0 from wrapping around.
    if (count0 * 12 + 6 > size - ifd0)
        return;
    const size_t ifd1 = u32(ifd0 + 2 + count0 * 12);
    if (ifd1 == 0 || ifd1 < 8 || ifd1 > size - 2)
        return;
    const size_t count1 = u16(ifd1);
    // Only the count and the entries are needed here, so 2 is added and not 6: this IFD's own link
    // is never read.
    if (count1 * 12 + 2 > size - ifd1)
        return;
    size_t offset = 0, length = 0;
    for (size_t i = 0; i < count1; ++i) {
        const size_t entry = ifd1 + 2 + i * 12;
        const uint32_t tag = u16(entry);
        const uint32_t type = u16(entry + 2);
        // LONG (4) as the standard says; some writers use SHORT (3).
        const uint32_t value = type == 3 ? u16(entry + 8) : u32(entry + 8);
        if (tag == 0x201)
            offset = value;
        else if (tag == 0x202)
            length = value;
    }
    // Comparing length with size - offset, after offset has been checked, avoids a sum that could
    // overflow. The minimum of 4 also covers the two start-of-image bytes read next.
    if (offset == 0 || length < 4 || offset > size || length > size - offset)
        return;
    if (tiff[offset] != 0xFF || tiff[offset + 1] != 0xD8)
        return;
    thumbnail->kind = PhotoThumbnail::Kind::Jpeg;
    thumbnail->source = "EXIF";
    thumbnail->offset = tiffOffset + offset;
    thumbnail->length = length;
}

// JFIF thumbnails: uncompressed RGB after the JFIF header, or a JPEG in a JFXX extension
// (code 0x10).
void ReadJfifThumbnail(const uint8_t* body, size_t size, size_t bodyOffset,
                       PhotoThumbnail* thumbnail) {
    if (StartsWith(body, size, "JFIF\0", 5) && size >= 14) {
        const int w = body[12], h = body[13];
        // The two sides are single bytes, so the product can reach 255 * 255 * 3 = 195075, more
        // than a segment can hold. The comparison with size - 14 is therefore needed, and an
        // oversized claim leaves the thumbnail unset.
        const size_t bytes = static_cast<size_t>(w) * h * 3;
        if (w > 0 && h > 0 && bytes <= size - 14) {
            thumbnail->kind = PhotoThumbnail::Kind::Rgb;
            thumbnail->source = "JFIF";
            thumbnail->offset = bodyOffset + 14;
            thumbnail->length = bytes;
            thumbnail->width = w;
            thumbnail->height = h;
        }
    } else if (StartsWith(body, size, "JFXX\0", 5) && size >= 6 + 4 && body[5] == 0x10 &&
               body[6] == 0xFF && body[7] == 0xD8) {
        thumbnail->kind = PhotoThumbnail::Kind::Jpeg;
        thumbnail->source = "JFIF";
        // The five identifier bytes and the extension code come before the JPEG data, so it starts
        // at byte 6 and runs to the end of the segment.
        thumbnail->offset = bodyOffset + 6;
        thumbnail->length = size - 6;
    }
}

// One chunk of extended XMP, kept while its GUID and full length agree with the first chunk's.
struct ExtendedXmp {
    std::string guid;
    uint32_t fullLength = 0;
    std::string text;
    // One flag for each byte of text, set once a chunk has supplied it. The text starts out as
    // spaces, so without these flags a gap would look like content.
    std::vector<char> covered;
    // Once set it stays set: one bad chunk discards the whole extended packet, whatever chunks
    // follow.
    bool damaged = false;
    void Add(const uint8_t* body, size_t size, size_t fileSize) {
        if (size < kExtendedChunkHeader) {
            damaged = true;
            return;
        }
        const std::string id(reinterpret_cast<const char*>(body), 32);
        const uint32_t length = Big32(body + 32), offset = Big32(body + 36);
        const size_t n = size - kExtendedChunkHeader;
        // The first chunk fixes the GUID and the full length, and sizes both buffers. Later chunks
        // may come in any order, since each is copied to its own offset.
        if (guid.empty()) {
            // No longer than the file: a claimed length never turns into a large allocation.
            if (length == 0 || length > fileSize) {
                damaged = true;
                return;
            }
            guid = id;
            fullLength = length;
            text.assign(length, ' ');
            covered.assign(length, 0);
        }
        // The order of the tests matters: offset <= fullLength must hold before fullLength -
        // offset is computed unsigned. With a full length of 100, a chunk of 50 bytes at offset 60
        // is refused because only 40 bytes are left.
        if (id != guid || length != fullLength || offset > fullLength || n > fullLength - offset) {
            damaged = true;
            return;
        }
        std::memcpy(text.data() + offset, body + kExtendedChunkHeader, n);
        std::memset(covered.data() + offset, 1, n);
    }
    bool Complete() const {
        return !damaged && !guid.empty() &&
               std::find(covered.begin(), covered.end(), 0) == covered.end();
    }
};

}  // namespace

bool ReadPhotoHeader(const uint8_t* data, size_t size, PhotoHeader* header, std::string* error) {
    *header = PhotoHeader();
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        *error = "not a JPEG image";
        return false;
    }
    ExtendedXmp extended;
    size_t at = 2;
    jpeg::Segment segment;
    while (true) {
        switch (jpeg::NextSegment(data, size, &at, &segment)) {
            case jpeg::MarkerStep::Segment:
                break;
            case jpeg::MarkerStep::EndOfImage:
                *error = "damaged JPEG: the image ends before its data";
                return false;
            case jpeg::MarkerStep::NoMarker:
                *error = "damaged JPEG: no marker at byte " + std::to_string(at);
                return false;
            case jpeg::MarkerStep::CutShort:
                *error = "damaged JPEG: its header ends before the image data";
                return false;
            case jpeg::MarkerStep::Overrun:
                *error = "damaged JPEG: a segment runs past the end of the file";
                return false;
        }
        const uint8_t marker = segment.marker;
        const uint8_t* body = segment.body;
        const size_t bodySize = segment.bodySize;
        const size_t bodyOffset = segment.at + 4;
        if (marker == 0xDA)
            break;
        if (jpeg::IsFrameMarker(marker) && header->frameType < 0) {
            if (bodySize < 6) {
                *error = "damaged JPEG: its frame header is cut short";
                return false;
            }
            header->frameType = marker - 0xC0;
            header->progressive = (header->frameType & 3) == 2;
            header->height = static_cast<int>(Big16(body + 1));
            header->width = static_cast<int>(Big16(body + 3));
        } else if (marker == 0xE1) {
            if (StartsWith(body, bodySize, "Exif\0\0", 6)) {
                if (header->thumbnail.kind == PhotoThumbnail::Kind::None)
                    ReadExifThumbnail(body + 6, bodySize - 6, bodyOffset + 6, &header->thumbnail);
            } else if (StartsWith(body, bodySize, kXmpSignature, sizeof kXmpSignature)) {
                header->xmp.emplace_back(reinterpret_cast<const char*>(body) + sizeof kXmpSignature,
                                         bodySize - sizeof kXmpSignature);
            } else if (StartsWith(body, bodySize, kExtendedXmpSignature,
                                  sizeof kExtendedXmpSignature)) {
                ++header->extendedXmpChunks;
                extended.Add(body + sizeof kExtendedXmpSignature,
                             bodySize - sizeof kExtendedXmpSignature, size);
            }
        } else if (marker == 0xE0 && header->thumbnail.kind == PhotoThumbnail::Kind::None) {
            ReadJfifThumbnail(body, bodySize, bodyOffset, &header->thumbnail);
        }
        at = segment.End();
    }
    if (header->frameType < 0) {
        *error = "damaged JPEG: no frame header before the image data";
        return false;
    }
    if (header->width <= 0 || header->height <= 0) {
        *error = "damaged JPEG: the frame has no pixels (" + std::to_string(header->width) + " x " +
                 std::to_string(header->height) + ")";
        return false;
    }
    if (extended.Complete())
        header->extendedXmp = std::move(extended.text);
    return true;
}

//----------------------------------------------------------------------------------------------
// XMP
//----------------------------------------------------------------------------------------------

bool PhotoSphere::IsEquirectangular() const {
    return SameIgnoringCase(projectionType, "equirectangular");
}

namespace {

// The GPano properties read, by their local names.
struct GPanoField {
    const char* name;
    // A pointer to member lets one table serve both for filling a packet's own PhotoSphere in
    // XmpReader::Set and for merging it into the caller's.
    std::optional<double> PhotoSphere::*value;
};
constexpr GPanoField kNumberFields[] = {
    {"CroppedAreaImageWidthPixels", &PhotoSphere::croppedWidth},
    {"CroppedAreaImageHeightPixels", &PhotoSphere::croppedHeight},
    {"CroppedAreaLeftPixels", &PhotoSphere::croppedLeft},
    {"CroppedAreaTopPixels", &PhotoSphere::croppedTop},
    {"FullPanoWidthPixels", &PhotoSphere::fullWidth},
    {"FullPanoHeightPixels", &PhotoSphere::fullHeight},
    {"PoseHeadingDegrees", &PhotoSphere::poseHeading},
    {"PosePitchDegrees", &PhotoSphere::posePitch},
    {"PoseRollDegrees", &PhotoSphere::poseRoll},
    {"InitialViewHeadingDegrees", &PhotoSphere::initialHeading},
    {"InitialViewPitchDegrees", &PhotoSphere::initialPitch},
    {"InitialHorizontalFOVDegrees", &PhotoSphere::initialFov},
};

std::string_view Trim(std::string_view s) {
    const char* blanks = " \t\r\n";
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// A number as XMP writes it (C locale, optional sign, fraction and exponent); finite only.
std::optional<double> ParseNumber(std::string_view text) {
    text = Trim(text);
    if (!text.empty() && text[0] == '+')
        text.remove_prefix(1);
    double v = 0;
    if (!ParseDecimal(text, &v) || !std::isfinite(v))
        return std::nullopt;
    return v;
}

struct XmpReader {
    PhotoSphere* sphere = nullptr;
    PhotoSphere read;         // this packet's properties
    std::string elementName;  // the GPano element whose text is being gathered, or empty
    std::string elementText;
    int depthInElement = 0;
    bool doctype = false;
    XML_Parser parser = nullptr;

    // Called both for attributes and for elements, the two ways XMP can write a property. Within a
    // packet the first value that parses is kept. Text that does not parse leaves the field empty
    // and is recorded in oddValues with the property's name in front, which PlacePhoto relies on.
    void Set(std::string_view local, std::string_view value) {
        read.found = true;
        if (local == "ProjectionType") {
            if (read.projectionType.empty())
                read.projectionType = std::string(Trim(value));
            return;
        }
        for (const GPanoField& f : kNumberFields) {
            if (local != f.name || (read.*f.value).has_value())
                continue;
            read.*f.value = ParseNumber(value);
            if (!(read.*f.value))
                read.oddValues.push_back(std::string(f.name) + " \"" + std::string(value) + "\"");
        }
    }
};

// Names come as "namespace local" (the parser's separator is a space).
bool GPanoLocalName(const char* name, std::string_view* local) {
    // A name without a namespace has no separator and is refused. The namespace must match in
    // full, so the prefix chosen by the writer does not matter.
    const std::string_view n(name);
    const size_t space = n.find(' ');
    if (space == std::string_view::npos || n.substr(0, space) != kGPanoNamespace)
        return false;
    *local = n.substr(space + 1);
    return true;
}

void XMLCALL StartElement(void* user, const XML_Char* name, const XML_Char** attributes) {
    XmpReader& r = *static_cast<XmpReader*>(user);
    // Clearing the name makes EndElement drop the outer property. For an element with one child
    // the depth goes 1, 2, 1, 0, and at 0 the empty name means that nothing is set.
    if (r.depthInElement > 0) {
        ++r.depthInElement;  // a GPano property is a simple value: nested markup is not its text
        r.elementName.clear();
        return;
    }
    // Expat passes attributes as name and value pointers in turn, ended by a null pointer.
    for (int i = 0; attributes[i] && attributes[i + 1]; i += 2) {
        std::string_view local;
        if (GPanoLocalName(attributes[i], &local))
            r.Set(local, attributes[i + 1]);
    }
    std::string_view local;
    if (GPanoLocalName(name, &local)) {
        r.elementName = std::string(local);
        r.elementText.clear();
        r.depthInElement = 1;
    }
}

void XMLCALL EndElement(void* user, const XML_Char*) {
    XmpReader& r = *static_cast<XmpReader*>(user);
    if (r.depthInElement == 0)
        return;
    if (--r.depthInElement == 0 && !r.elementName.empty())
        r.Set(r.elementName, r.elementText);
}

// Expat may deliver one element's text in several pieces, so they are appended here and only used
// in EndElement. The limit is tested before a piece is added, so the text can pass 4096 by the
// length of that last piece.
void XMLCALL Text(void* user, const XML_Char* text, int length) {
    XmpReader& r = *static_cast<XmpReader*>(user);
    // A property's text is small; a huge one is no number we could use.
    if (r.depthInElement == 1 && r.elementText.size() < 4096)
        r.elementText.append(text, static_cast<size_t>(length));
}

void XMLCALL StartDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    XmpReader& r = *static_cast<XmpReader*>(user);
    r.doctype = true;
    // Expat calls this handler before it reads the declaration's subset, so no entity declared
    // there is processed. XML_FALSE makes the stop final, and XML_Parse then returns an error
    // status.
    XML_StopParser(r.parser, XML_FALSE);
}

// Padding and NULs that writers leave after the packet are not XML.
size_t PacketLength(const char* text, size_t size) {
    while (size > 0 && (text[size - 1] == '\0' || text[size - 1] == ' ' || text[size - 1] == '\n' ||
                        text[size - 1] == '\r' || text[size - 1] == '\t'))
        --size;
    return size;
}

}  // namespace

bool ReadPhotoSphereXmp(const char* text, size_t size, PhotoSphere* sphere, std::string* error) {
    size = PacketLength(text, size);
    // XML_Parse takes its length as an int, so a larger size has to be refused before the cast.
    if (size > static_cast<size_t>(INT32_MAX)) {
        *error = "XMP packet too large";
        return false;
    }
    // The separator must be the same space that GPanoLocalName looks for.
    XML_Parser parser = XML_ParserCreateNS(nullptr, ' ');
    if (!parser) {
        *error = "no memory for the XML parser";
        return false;
    }
    XmpReader reader;
    reader.sphere = sphere;
    reader.parser = parser;
    XML_SetUserData(parser, &reader);
    XML_SetElementHandler(parser, StartElement, EndElement);
    XML_SetCharacterDataHandler(parser, Text);
    XML_SetStartDoctypeDeclHandler(parser, StartDoctype);
    const XML_Status status = XML_Parse(parser, text, static_cast<int>(size), XML_TRUE);
    bool ok = status == XML_STATUS_OK && !reader.doctype;
    // Tested before the general failure, because stopping the parser also makes XML_Parse fail and
    // would otherwise be reported as malformed XML.
    if (reader.doctype) {
        *error = "XMP declares a document type";
    } else if (!ok) {
        *error = std::string("XMP is not well-formed XML: ") +
                 XML_ErrorString(XML_GetErrorCode(parser)) + " at line " +
                 std::to_string(XML_GetCurrentLineNumber(parser));
    }
    // Only after the error text is built, since the error code and the line number are read from
    // the parser.
    XML_ParserFree(parser);
    if (!ok)
        return false;
    // Merged only from a packet read whole: a damaged one adds nothing.
    const PhotoSphere& r = reader.read;
    sphere->found = sphere->found || r.found;
    if (sphere->projectionType.empty())
        sphere->projectionType = r.projectionType;
    // Fields already set by an earlier packet are kept, so the order in which packets are passed
    // in decides which value wins. The odd values of all packets read whole add up.
    for (const GPanoField& f : kNumberFields) {
        if (!(sphere->*f.value))
            sphere->*f.value = r.*f.value;
    }
    sphere->oddValues.insert(sphere->oddValues.end(), r.oddValues.begin(), r.oddValues.end());
    return true;
}

//----------------------------------------------------------------------------------------------
// Placement
//----------------------------------------------------------------------------------------------

namespace {

std::string SizeText(int width, int height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// A whole number of pixels as a GPano size or offset: finite, not negative, below 2^31.
bool IsPixelCount(const std::optional<double>& v, bool positive) {
    // The upper limit makes the casts to int in PlacePhoto's messages valid. Sizes must be at
    // least 1, while offsets may be 0.
    return v && *v == std::floor(*v) && *v >= (positive ? 1 : 0) && *v < 2147483648.0;
}

}  // namespace

bool PlacePhoto(int width, int height, const PhotoSphere& sphere, PhotoPlacement* placement,
                std::string* error) {
    *placement = PhotoPlacement();
    const bool hasCrop = sphere.croppedWidth || sphere.croppedHeight || sphere.croppedLeft ||
                         sphere.croppedTop || sphere.fullWidth || sphere.fullHeight;
    auto refuse = [&](const std::string& why) {
        *error = "not a full-sphere panorama (" + SizeText(width, height) + why + ")";
        return false;
    };
    if (sphere.IsEquirectangular() && hasCrop) {
        for (const std::string& odd : sphere.oddValues) {
            if (odd.rfind("Cropped", 0) == 0 || odd.rfind("FullPano", 0) == 0)
                return refuse(", its GPano " + odd + " is not a number");
        }
        // Missing properties take the photo's own: uncropped in that direction.
        const double cw = sphere.croppedWidth.value_or(width);
        const double ch = sphere.croppedHeight.value_or(height);
        const double fw = sphere.fullWidth.value_or(cw);
        const double fh = sphere.fullHeight.value_or(ch);
        const double left = sphere.croppedLeft.value_or(0), top = sphere.croppedTop.value_or(0);
        if (!IsPixelCount(cw, true) || !IsPixelCount(ch, true) || !IsPixelCount(fw, true) ||
            !IsPixelCount(fh, true) || !IsPixelCount(left, false) || !IsPixelCount(top, false))
            return refuse(", its GPano sizes are not whole numbers of pixels");
        if (std::fabs(fw - 2 * fh) > 1)
            return refuse(", its GPano full panorama of " +
                          SizeText(static_cast<int>(fw), static_cast<int>(fh)) + " is not 2:1");
        if (cw > fw || ch > fh || left >= fw || top + ch > fh)
            return refuse(", its GPano cropped area lies outside its full panorama");
        // The photo may be a scaled copy of the area the metadata describes.
        const double sx = width / cw, sy = height / ch;
        if (std::fabs(sx - sy) > 0.01 * std::max(sx, sy))
            return refuse(", its GPano cropped area is not the photo's shape");
        if (!(fw * sx <= kMaxPhotoPanoramaWidth)) {
            const int64_t placedWidth = static_cast<int64_t>(std::min(fw * sx, 1e18));
            return refuse(", its GPano full panorama of " +
                          SizeText(static_cast<int>(fw), static_cast<int>(fh)) + " would be " +
                          std::to_string(placedWidth) + " of its pixels wide, more than " +
                          std::to_string(static_cast<int>(kMaxPhotoPanoramaWidth)) + " pixels");
        }
        // A photo covers at least 1/64 of its full panorama's pixels, or that panorama is
        // small whatever covers it: a few bytes of metadata do not make a small photo cost
        // gigabytes (and its faces no more detail than it has).
        const double placedPixels = fw * sx * (fw * sx / 2);
        const double photoPixels = static_cast<double>(width) * height;
        if (placedPixels > std::max(kFreePanoramaPixels, kMaxPanoramaPerPhotoPixel * photoPixels)) {
            return refuse(", its GPano full panorama of " +
                          SizeText(static_cast<int>(fw), static_cast<int>(fh)) + " would be " +
                          std::to_string(std::llround(placedPixels / photoPixels)) +
                          " times its own pixels, more than " +
                          std::to_string(static_cast<int>(kMaxPanoramaPerPhotoPixel)));
        }
        placement->fullWidth = fw * sx;
        placement->fullHeight = placement->fullWidth / 2;
        placement->left = left * sx;
        placement->top = top * sx;
        placement->cropped = cw < fw || ch < fh;
        placement->fromMetadata = true;
        return true;
    }
    if (width == 2 * height) {
        placement->fullWidth = width;
        placement->fullHeight = height;
        return true;
    }
    if (sphere.found && !sphere.IsEquirectangular() && !sphere.projectionType.empty())
        return refuse(", its GPano projection is \"" + sphere.projectionType + "\"");
    return refuse(", neither 2:1 nor placed by Photo Sphere metadata");
}

PhotoStartView StartViewOf(const PhotoSphere& sphere) {
    PhotoStartView view;
    if (sphere.initialHeading) {
        // Each heading reduced to a turn before they are subtracted: two finite headings far
        // apart (1e308 and -1e308) would give an infinite difference, and its remainder NaN.
        const double yaw =
            std::remainder(std::remainder(*sphere.initialHeading, 360.0) -
                               std::remainder(sphere.poseHeading.value_or(0.0), 360.0),
                           360.0);
        if (std::isfinite(yaw) && std::fabs(yaw) <= 180)
            view.yaw = yaw;
    }
    // Comparisons that NaN fails: only angles in range leave here.
    if (sphere.initialPitch && std::fabs(*sphere.initialPitch) <= 90)
        view.pitch = *sphere.initialPitch;
    if (sphere.initialFov && *sphere.initialFov > 0 && *sphere.initialFov < 180)
        view.fov = *sphere.initialFov;
    return view;
}

// Runs the steps in the order they depend on each other: header, XMP packets, placement, start
// view. When the placement fails, the header and sphere already read stay in info.
bool InspectPhoto(const uint8_t* data, size_t size, PhotoInfo* info, std::string* error) {
    *info = PhotoInfo();
    if (!ReadPhotoHeader(data, size, &info->header, error))
        return false;
    std::vector<const std::string*> packets;
    for (const std::string& p : info->header.xmp)
        packets.push_back(&p);
    // The extended packet goes last, so values in the ordinary packets take precedence in the
    // merge. The pointers refer to strings inside info->header, which must not change while the
    // loop runs.
    if (!info->header.extendedXmp.empty())
        packets.push_back(&info->header.extendedXmp);
    for (const std::string* p : packets) {
        std::string why;
        // An unreadable packet does not fail the photo, as a 2:1 image needs no metadata. Only the
        // first error is kept.
        if (!ReadPhotoSphereXmp(p->data(), p->size(), &info->sphere, &why) &&
            info->xmpError.empty())
            info->xmpError = why;
    }
    if (!PlacePhoto(info->header.width, info->header.height, info->sphere, &info->placement, error))
        return false;
    info->startView = StartViewOf(info->sphere);
    return true;
}

size_t PhotoDcScansEnd(const uint8_t* data, size_t size) {
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return 0;
    bool progressive = false;
    int scans = 0;
    size_t at = 2;
    jpeg::Segment segment;
    while (jpeg::NextSegment(data, size, &at, &segment) == jpeg::MarkerStep::Segment) {
        if (jpeg::IsFrameMarker(segment.marker))
            progressive = ((segment.marker - 0xC0) & 3) == 2;
        at = segment.End();
        if (segment.marker == 0xDA) {
            if (!progressive)
                return 0;
            // Ss, the scan's first coefficient, follows its component list: 0 for DC scans.
            const size_t components = segment.bodySize >= 1 ? segment.body[0] : 0;
            const size_t ss = segment.at + 5 + 2 * components;
            if (segment.bodySize < 4 + 2 * components || ss >= size)
                return 0;
            if (data[ss] != 0)
                return scans > 0 ? segment.at : 0;
            ++scans;
            at = jpeg::EntropyDataEnd(data, size, at);
        }
    }
    return 0;
}

int PhotoFaceSize(double fullWidth, int maxSide) {
    const double quarter = fullWidth / 4.0;
    int size = kMinFaceSize;
    // Finds the power of two nearest to a quarter of the panorama's width, the span of one face. A
    // width of 6000 gives 1500 and so 1024. A width of 6144 gives 1536, halfway between 1024 and
    // 2048, and the tie goes to the larger.
    while (size < kMaxFaceSize && std::fabs(size * 2 - quarter) <= std::fabs(size - quarter))
        size *= 2;
    // A maxSide of zero or less means no limit. A limit below kMinFaceSize still yields
    // kMinFaceSize.
    while (maxSide > 0 && size > maxSide && size > kMinFaceSize)
        size /= 2;
    return size;
}

}  // namespace zelvo
