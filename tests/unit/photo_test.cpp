// Panorama photos before and after their pixels: the GPano properties read from XMP in the forms
// writers use (attributes, elements, several packets, extended XMP present or not, odd values,
// damaged XML), the header's thumbnails and frame type, where a photo sits on the sphere or why
// it is refused, and the faces of a cropped photo showing its pixels where the metadata puts
// them and the viewer's grey elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/jpeg.h"
#include "render/photo.h"
#include "support/hostile_photos.h"
#include "support/photo_files.h"

namespace zelvo {
namespace {

using testing::Bytes;

// The rows are tightly packed, so the stride is width * 3. A failed encode is only recorded by
// EXPECT_TRUE, since ASSERT_TRUE cannot be used in a function that returns a value; the caller
// then carries on with whatever out holds.
Bytes SolidJpeg(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = r;
        rgb[i + 1] = g;
        rgb[i + 2] = b;
    }
    Bytes out;
    EXPECT_TRUE(jpeg::EncodeRgb(rgb.data(), width, height, width * 3, 95, &out));
    return out;
}

// The cases fill this aggregate by position, so a new field must be added at the same place in
// each of them. An empty optional means the property must be absent after reading, which is
// different from a value of 0.
struct XmpCase {
    const char* name;
    // Read in this order into one PhotoSphere, so a case with two packets tests how they merge.
    std::vector<std::string> packets;
    bool readable;
    std::string projection;
    std::optional<double> fullWidth, croppedLeft, poseHeading, initialPitch, initialFov;
    // How many properties were present but unusable as numbers. The "odd values" case has "wide",
    // "1,5" (decimal comma) and "nan", hence 3, and each of them leaves its optional empty.
    size_t oddValues;
};

TEST(PhotoXmp, FormsGiveTheValuesOrAClearRefusal) {
    using testing::GPanoPacket;
    // GPanoPacket takes attribute text first and child elements second; cases that need another
    // prefix, another document shape or damaged XML spell out the whole packet instead.
    const std::vector<XmpCase> cases = {
        {"attributes",
         {GPanoPacket(" GPano:ProjectionType=\"equirectangular\" GPano:FullPanoWidthPixels=\"8000\""
                      " GPano:CroppedAreaLeftPixels=\"10\" GPano:PoseHeadingDegrees=\"-12.5\"")},
         true,
         "equirectangular",
         8000,
         10,
         -12.5,
         {},
         {},
         0},
        {"elements",
         {GPanoPacket("",
                      "<GPano:ProjectionType>equirectangular</GPano:ProjectionType>\n"
                      "<GPano:InitialViewPitchDegrees> 15 </GPano:InitialViewPitchDegrees>\n"
                      "<GPano:InitialHorizontalFOVDegrees>75.5"
                      "</GPano:InitialHorizontalFOVDegrees>\n")},
         true,
         "equirectangular",
         {},
         {},
         {},
         15,
         75.5,
         0},
        {"attributes and elements, another prefix",
         {"<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
          "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
          "xmlns:p='http://ns.google.com/photos/1.0/panorama/' p:ProjectionType='equirectangular'>"
          "<p:FullPanoWidthPixels>4000</p:FullPanoWidthPixels></rdf:Description></rdf:RDF>"
          "</x:xmpmeta>"},
         true,
         "equirectangular",
         4000,
         {},
         {},
         {},
         {},
         0},
        {"no GPano at all",
         {"<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
          "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
          "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:CreatorTool='camera'/></rdf:RDF>"
          "</x:xmpmeta>"},
         true,
         "",
         {},
         {},
         {},
         {},
         {},
         0},
        {"GPano name in another namespace is not GPano",
         {GPanoPacket(" xmlns:o=\"http://example.com/other/\" o:FullPanoWidthPixels=\"9\"")},
         true,
         "",
         {},
         {},
         {},
         {},
         {},
         0},
        {"odd values",
         {GPanoPacket(" GPano:ProjectionType=\"equirectangular\" GPano:FullPanoWidthPixels=\"wide\""
                      " GPano:InitialViewPitchDegrees=\"1,5\" GPano:PoseHeadingDegrees=\"nan\"")},
         true,
         "equirectangular",
         {},
         {},
         {},
         {},
         {},
         3},
        {"extended XMP announced, absent",
         {GPanoPacket(" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\""
                      " xmpNote:HasExtendedXMP=\"0123456789ABCDEF0123456789ABCDEF\""
                      " GPano:ProjectionType=\"equirectangular\"")},
         true,
         "equirectangular",
         {},
         {},
         {},
         {},
         {},
         0},
        {"several packets: the first value stays, later ones fill in",
         {GPanoPacket(
              " GPano:ProjectionType=\"equirectangular\" GPano:CroppedAreaLeftPixels=\"5\""),
          GPanoPacket(" GPano:CroppedAreaLeftPixels=\"99\" GPano:FullPanoWidthPixels=\"600\"")},
         true,
         "equirectangular",
         600,
         5,
         {},
         {},
         {},
         0},
        {"not well-formed", {"<x:xmpmeta><rdf:RDF></x:xmpmeta>"}, false, "", {}, {}, {}, {}, {}, 0},
        {"a document type",
         {"<!DOCTYPE x [<!ENTITY a 'aaaa'>]><x:xmpmeta xmlns:x='adobe:ns:meta/'>&a;</x:xmpmeta>"},
         false,
         "",
         {},
         {},
         {},
         {},
         {},
         0},
        {"padding and NULs after the packet",
         {GPanoPacket(" GPano:ProjectionType=\"equirectangular\"") + std::string(40, ' ') +
          std::string(3, '\0')},
         true,
         "equirectangular",
         {},
         {},
         {},
         {},
         {},
         0},
    };
    for (const XmpCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case but shared by its packets. With CroppedAreaLeftPixels 5 in the first
        // packet and 99 in the second, 5 must stay, while the width of 600 found only in the
        // second is added.
        PhotoSphere sphere;
        bool allRead = true;
        std::string error;
        // The read stands to the left of &&, so later packets are still read after one has failed;
        // the other way round, short-circuiting would skip them.
        for (const std::string& p : c.packets)
            allRead = ReadPhotoSphereXmp(p.data(), p.size(), &sphere, &error) && allRead;
        EXPECT_EQ(allRead, c.readable) << error;
        // The text of the error is left open here; a refusal must merely give some reason.
        if (!c.readable) {
            EXPECT_FALSE(error.empty());
        }
        // These checks also run for refused packets, whose expected values are all empty: XML that
        // cannot be read must leave nothing behind in the sphere.
        EXPECT_EQ(sphere.projectionType, c.projection);
        // Comparing optionals directly covers presence and value together: two empty ones are
        // equal, and an empty one never equals a number.
        EXPECT_EQ(sphere.fullWidth, c.fullWidth);
        EXPECT_EQ(sphere.croppedLeft, c.croppedLeft);
        EXPECT_EQ(sphere.poseHeading, c.poseHeading);
        EXPECT_EQ(sphere.initialPitch, c.initialPitch);
        EXPECT_EQ(sphere.initialFov, c.initialFov);
        EXPECT_EQ(sphere.oddValues.size(), c.oddValues);
    }
}

// The camera's tilt, as attributes and as elements, for levelling the picture.
TEST(PhotoXmp, PosePitchAndRollAreRead) {
    using testing::GPanoPacket;
    for (const std::string& packet :
         {GPanoPacket(" GPano:PosePitchDegrees=\"10\" GPano:PoseRollDegrees=\"-2.5\""),
          GPanoPacket("",
                      "<GPano:PosePitchDegrees>10</GPano:PosePitchDegrees>"
                      "<GPano:PoseRollDegrees>-2.5</GPano:PoseRollDegrees>")}) {
        PhotoSphere sphere;
        std::string error;
        ASSERT_TRUE(ReadPhotoSphereXmp(packet.data(), packet.size(), &sphere, &error)) << error;
        EXPECT_EQ(sphere.posePitch, 10.0);
        EXPECT_EQ(sphere.poseRoll, -2.5);
    }
}

TEST(PhotoHeader, ThumbnailsXmpSegmentsAndFrameType) {
    using namespace testing;
    const Bytes photo = SolidJpeg(64, 32, 200, 10, 10);
    const Bytes thumbnail = SolidJpeg(16, 8, 10, 200, 10);
    const std::string guid = "0123456789ABCDEF0123456789ABCDEF";
    const std::string packet = GPanoPacket(
        " GPano:ProjectionType=\"equirectangular\""
        " xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" xmpNote:HasExtendedXMP=\"" +
        guid + "\"");
    // Extended XMP in two chunks, out of order.
    const std::string extended = GPanoPacket(" GPano:PoseHeadingDegrees=\"30\"");
    const size_t half = extended.size() / 2;

    const Bytes withAll =
        WithSegments(photo, {ExifThumbnailSegment(thumbnail), XmpSegment(packet),
                             ExtendedXmpSegment(guid, extended, half, extended.size() - half),
                             ExtendedXmpSegment(guid, extended, 0, half)});
    PhotoInfo info;
    std::string error;
    ASSERT_TRUE(InspectPhoto(withAll.data(), withAll.size(), &info, &error)) << error;
    EXPECT_EQ(info.header.width, 64);
    EXPECT_EQ(info.header.height, 32);
    EXPECT_FALSE(info.header.progressive);
    ASSERT_EQ(info.header.thumbnail.kind, PhotoThumbnail::Kind::Jpeg);
    EXPECT_STREQ(info.header.thumbnail.source, "EXIF");
    EXPECT_EQ(Bytes(withAll.begin() + static_cast<long>(info.header.thumbnail.offset),
                    withAll.begin() + static_cast<long>(info.header.thumbnail.offset +
                                                        info.header.thumbnail.length)),
              thumbnail);
    EXPECT_EQ(info.header.xmp.size(), 1u);
    EXPECT_EQ(FrameTypeName(info.header.frameType), "baseline");
    EXPECT_STREQ(info.header.colourSpace, "YCbCr");
    EXPECT_EQ(info.header.precision, 8);
    EXPECT_EQ(FrameTypeName(1), "extended sequential");
    EXPECT_EQ(FrameTypeName(9), "extended sequential, arithmetic-coded");
    EXPECT_EQ(FrameTypeName(10), "progressive, arithmetic-coded");
    EXPECT_EQ(info.header.extendedXmpChunks, 2);
    EXPECT_TRUE(info.sphere.IsEquirectangular());
    EXPECT_EQ(info.sphere.poseHeading, 30.0);

    // One chunk missing: the extended XMP is left out, the standard one still read.
    const Bytes partial =
        WithSegments(photo, {XmpSegment(packet), ExtendedXmpSegment(guid, extended, 0, half)});
    ASSERT_TRUE(InspectPhoto(partial.data(), partial.size(), &info, &error)) << error;
    EXPECT_TRUE(info.header.extendedXmp.empty());
    EXPECT_TRUE(info.sphere.IsEquirectangular());
    EXPECT_FALSE(info.sphere.poseHeading);

    // A JFIF extension thumbnail; an EXIF segment whose offsets point outside it is ignored.
    Bytes badExif = ExifThumbnailSegment(thumbnail);
    badExif[4 + 6 + 14 + 2 + 8 + 3] = 0xF0;  // the thumbnail's offset, far past the segment
    const Bytes jfxx = WithSegments(photo, {badExif, JfxxThumbnailSegment(thumbnail)});
    ASSERT_TRUE(InspectPhoto(jfxx.data(), jfxx.size(), &info, &error)) << error;
    ASSERT_EQ(info.header.thumbnail.kind, PhotoThumbnail::Kind::Jpeg);
    EXPECT_STREQ(info.header.thumbnail.source, "JFIF");

    // Bytes cut inside the header, and no JPEG at all.
    const Bytes cut(withAll.begin(), withAll.begin() + 40);
    EXPECT_FALSE(ReadPhotoHeader(cut.data(), cut.size(), &info.header, &error));
    EXPECT_NE(error.find("damaged JPEG"), std::string::npos) << error;
    const Bytes text = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_FALSE(ReadPhotoHeader(text.data(), text.size(), &info.header, &error));
    EXPECT_EQ(error, "not a JPEG image");
}

// One photo size plus its metadata, with either the expected placement or the reason for refusal.
// Refused cases carry zeros for the placement, which are not compared.
struct PlacementCase {
    const char* name;
    int width, height;
    std::string attributes;
    bool placed;
    // In pixels at the scale of the photo itself, not of the metadata. The full height has no
    // field because it must be half the width.
    double fullWidth, left, top;
    const char* refusal;  // part of the refusal
};

TEST(PhotoPlacement, CroppedPhotosSitWhereTheirMetadataSays) {
    const std::string eq = " GPano:ProjectionType=\"equirectangular\"";
    auto crop = [&](int cw, int ch, int l, int t, int fw, int fh) {
        return eq + " GPano:CroppedAreaImageWidthPixels=\"" + std::to_string(cw) +
               "\" GPano:CroppedAreaImageHeightPixels=\"" + std::to_string(ch) +
               "\" GPano:CroppedAreaLeftPixels=\"" + std::to_string(l) +
               "\" GPano:CroppedAreaTopPixels=\"" + std::to_string(t) +
               "\" GPano:FullPanoWidthPixels=\"" + std::to_string(fw) +
               "\" GPano:FullPanoHeightPixels=\"" + std::to_string(fh) + "\"";
    };
    const std::vector<PlacementCase> cases = {
        {"2:1 without metadata", 4096, 2048, "", true, 4096, 0, 0, ""},
        {"cropped", 3000, 1000, crop(3000, 1000, 500, 700, 4000, 2000), true, 4000, 500, 700, ""},
        {"cropped, photo half the metadata's size", 1500, 500,
         crop(3000, 1000, 500, 700, 4000, 2000), true, 2000, 250, 350, ""},
        {"wrapping past the right edge", 1000, 500, crop(1000, 500, 3500, 0, 4000, 2000), true,
         4000, 3500, 0, ""},
        {"only the full size: the photo's own is the crop", 2000, 800,
         eq + " GPano:FullPanoWidthPixels=\"2000\" GPano:FullPanoHeightPixels=\"1000\"", true, 2000,
         0, 0, ""},
        {"3:2 without metadata", 3000, 2000, "", false, 0, 0, 0,
         "not a full-sphere panorama (3000 x 2000 pixels, neither 2:1"},
        {"3:2 equirectangular without sizes", 3000, 2000, eq, false, 0, 0, 0, "neither 2:1"},
        {"cylindrical", 3000, 1000, " GPano:ProjectionType=\"cylindrical\"", false, 0, 0, 0,
         "projection is \"cylindrical\""},
        {"full panorama not 2:1", 3000, 1000, crop(3000, 1000, 0, 0, 3000, 1000), false, 0, 0, 0,
         "is not 2:1"},
        {"below the full panorama", 3000, 1000, crop(3000, 1000, 0, 1500, 4000, 2000), false, 0, 0,
         0, "outside"},
        {"odd value", 3000, 1000,
         eq + " GPano:FullPanoWidthPixels=\"4k\" GPano:FullPanoHeightPixels=\"2000\"", false, 0, 0,
         0, "FullPanoWidthPixels \"4k\" is not a number"},
        // Within a pixel or two of consistent, as writers round; the rest refused with the numbers.
        {"8000 x 3999 without metadata", 8000, 3999, "", true, 8000, 0, 0, ""},
        {"4097 x 2048 without metadata", 4097, 2048, "", true, 4097, 0, 0, ""},
        {"8000 x 3990 without metadata", 8000, 3990, "", false, 0, 0, 0,
         "(8000 x 3990 pixels, neither 2:1"},
        {"16 x 7, two pixels but far from 2:1", 16, 7, "", false, 0, 0, 0, "neither 2:1"},
        {"a crop one pixel past the bottom", 3000, 1000, crop(3000, 1000, 0, 1001, 4000, 2000),
         true, 4000, 0, 1001, ""},
        {"a crop ten pixels past the bottom", 3000, 1000, crop(3000, 1000, 0, 1010, 4000, 2000),
         false, 0, 0, 0,
         "cropped area of 3000 x 1000 pixels at 0, 1010 lies outside its full panorama of 4000 x "
         "2000 pixels"},
        {"a strip of two rows starting at the bottom", 3000, 2, crop(3000, 2, 0, 2000, 4000, 2000),
         false, 0, 0, 0, "at 0, 2000 lies outside"},
        {"a fractional top, as a scaling writer leaves it", 3000, 1000,
         eq + " GPano:CroppedAreaTopPixels=\"512.5\" GPano:FullPanoWidthPixels=\"4000\""
              " GPano:FullPanoHeightPixels=\"2000\"",
         true, 4000, 0, 512.5, ""},
        {"full panorama 8192 x 4097", 8192, 4097,
         eq + " GPano:FullPanoWidthPixels=\"8192\" GPano:FullPanoHeightPixels=\"4097\"", true, 8192,
         0, 0, ""},
        {"full panorama 8192 x 4090", 8192, 4090,
         eq + " GPano:FullPanoWidthPixels=\"8192\" GPano:FullPanoHeightPixels=\"4090\"", false, 0,
         0, 0, "full panorama of 8192 x 4090 pixels is not 2:1"},
        {"other shape than the crop", 3000, 1500, crop(3000, 1000, 0, 0, 4000, 2000), false, 0, 0,
         0, "shape"},
        // The full panorama at the photo's scale, as a double, before any int is made of it.
        {"the widest placement", 8192, 4096, crop(8192, 4096, 65000, 28672, 65536, 32768), true,
         65536, 65000, 28672, ""},
        {"a pixel past the widest", 8192, 4096, crop(8192, 4096, 0, 0, 65538, 32769), false, 0, 0,
         0, "more than 65536 pixels"},
        {"a panorama of 64 times the photo's pixels", 1024, 512, crop(1024, 512, 0, 0, 8192, 4096),
         true, 8192, 0, 0, ""},
        {"any panorama up to 8192 x 4096", 16, 8, crop(16, 8, 8000, 4000, 8192, 4096), true, 8192,
         8000, 4000, ""},
        {"a panorama of more than 64 times the photo's pixels, past 8192 x 4096", 1024, 512,
         crop(1024, 512, 0, 0, 8194, 4097), false, 0, 0, 0, "would be 64 times its own pixels"},
        {"a small photo in the widest placement", 12, 6, crop(12, 6, 0, 0, 65536, 32768), false, 0,
         0, 0, "would be 29826162 times its own pixels, more than 64"},
        {"a crop 32 times smaller: the full panorama 8.6 billion of the photo's pixels", 64, 32,
         crop(2, 1, 93750000, 0, 268435519, 134217759), false, 0, 0, 0,
         "would be 8589936608 of its pixels wide"},
        {"twice the full height past an int", 64, 32, crop(2, 1, 0, 0, 80000000, 40000000), false,
         0, 0, 0, "more than 65536 pixels"},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        PhotoSphere sphere;
        std::string error;
        if (!c.attributes.empty()) {
            const std::string packet = testing::GPanoPacket(c.attributes);
            ASSERT_TRUE(ReadPhotoSphereXmp(packet.data(), packet.size(), &sphere, &error)) << error;
        }
        PhotoPlacement p;
        ASSERT_EQ(PlacePhoto(c.width, c.height, sphere, &p, &error), c.placed) << error;
        if (c.placed) {
            EXPECT_DOUBLE_EQ(p.fullWidth, c.fullWidth);
            EXPECT_NEAR(p.fullHeight, c.fullWidth / 2, 1.0);
            EXPECT_DOUBLE_EQ(p.left, c.left);
            EXPECT_DOUBLE_EQ(p.top, c.top);
        } else {
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        }
    }
}

TEST(PhotoPlacement, StartViewIsTheInitialHeadingFromThePose) {
    PhotoSphere sphere;
    sphere.poseHeading = 350;
    sphere.initialHeading = 20;
    sphere.initialPitch = -10;
    sphere.initialFov = 200;  // no field of view a camera can have
    const PhotoStartView view = StartViewOf(sphere);
    // 350 + 20 = 370, which wraps round to 30. The fallback of -1 matches neither expected angle,
    // so a missing value fails the check without an empty optional being dereferenced.
    EXPECT_DOUBLE_EQ(view.yaw.value_or(-1), 30);
    EXPECT_DOUBLE_EQ(view.pitch.value_or(-1), -10);
    // A field of view of 200 degrees is dropped, not clamped, which leaves the choice to whoever
    // uses the start view.
    EXPECT_FALSE(view.fov);
}

// Each angle the metadata gives is finite, but the arithmetic made of them need not be: every
// angle that leaves is finite and in range, or not given at all.
TEST(PhotoPlacement, StartViewAnglesAreFiniteAndInRangeAfterTheArithmetic) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::optional<double> pose, heading, pitch, fov;
        std::optional<double> yaw, wantPitch, wantFov;
    };
    const Case cases[] = {
        {"headings whose difference is infinite", 1.5e308, -1.5e308, {}, {}, std::nullopt, {}, {}},
        {"headings a thousand turns apart", -360000 + 10, 360000 + 40, {}, {}, 30, {}, {}},
        {"a heading that is no number", {}, nan, nan, nan, {}, {}, {}},
        {"a pose that is no number", nan, 20, {}, {}, {}, {}, {}},
        {"pitch and field of view far out of range", {}, {}, 1e308, -1e308, {}, {}, {}},
        {"the edges of the ranges", 0, 180, -90, 179.5, 180, -90, 179.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhotoSphere sphere;
        sphere.poseHeading = c.pose;
        sphere.initialHeading = c.heading;
        sphere.initialPitch = c.pitch;
        sphere.initialFov = c.fov;
        const PhotoStartView view = StartViewOf(sphere);
        if (view.yaw) {
            EXPECT_TRUE(std::isfinite(*view.yaw) && std::fabs(*view.yaw) <= 180) << *view.yaw;
        }
        if (c.yaw) {
            EXPECT_DOUBLE_EQ(std::fabs(view.yaw.value_or(-1)), std::fabs(*c.yaw));
        }
        EXPECT_EQ(view.pitch, c.wantPitch);
        EXPECT_EQ(view.fov, c.wantFov);
        if ((c.heading && std::isnan(*c.heading)) || (c.pose && std::isnan(*c.pose))) {
            EXPECT_FALSE(view.yaw);
        }
    }
}

// InitialHorizontalFOVDegrees is an angle across the screen; the viewer's field of view is not
// (its vertical angle is aspect x fov): the start view is the zoom step nearest across.
TEST(PhotoPlacement, StartFieldOfViewIsTheNearestZoomStep) {
    const struct {
        double fov, aspect;
        int step;
    } cases[] = {
        {75, 9.0 / 16, 2},   // 20 mm: 75.7 degrees across at 16:9 (24 mm: 65.7)
        {170, 9.0 / 16, 0},  // wider than any step: the widest, 15 mm
        {10, 9.0 / 16, 8},   // narrower than any: 110 mm
        {70, 0.8, 3},        // at 5:4, 24 mm is 70.5 across (20 mm: 79.4)
        {90, 0.0, 1},        // a screen not measured yet: the start view's 5:4
    };
    for (const auto& c : cases)
        EXPECT_EQ(StartZoomStep(c.fov, c.aspect), c.step) << c.fov << " at " << c.aspect;
}

// A crop that leaves yaw 0 (or pitch 0) outside opens at its middle, unless the photo gives its
// own start view.
TEST(PhotoPlacement, CropWithoutTheFrontStartsAtItsMiddle) {
    const Bytes photo = SolidJpeg(64, 32, 200, 10, 10);
    auto start = [&](const std::string& attributes) {
        const Bytes file = testing::WithSegments(
            photo, {testing::XmpSegment(testing::GPanoPacket(
                       " GPano:ProjectionType=\"equirectangular\" GPano:FullPanoWidthPixels=\"256\""
                       " GPano:FullPanoHeightPixels=\"128\"" +
                       attributes))});
        PhotoInfo info;
        std::string error;
        EXPECT_TRUE(InspectPhoto(file.data(), file.size(), &info, &error)) << error;
        return info.startView;
    };
    // Columns 0..63 of 256: yaw -180 to -90, middle -135; rows 48..79 hold the horizon.
    PhotoStartView v =
        start(" GPano:CroppedAreaLeftPixels=\"0\" GPano:CroppedAreaTopPixels=\"48\"");
    EXPECT_DOUBLE_EQ(v.yaw.value_or(0), -135);
    EXPECT_FALSE(v.pitch);
    // Columns 96..159 hold yaw 0; rows 0..31 are the sky above 45 degrees, middle 67.5.
    v = start(" GPano:CroppedAreaLeftPixels=\"96\" GPano:CroppedAreaTopPixels=\"0\"");
    EXPECT_FALSE(v.yaw);
    EXPECT_DOUBLE_EQ(v.pitch.value_or(0), 67.5);
    // Across the right edge, columns 224..287: the middle at column 256, yaw 180.
    v = start(" GPano:CroppedAreaLeftPixels=\"224\" GPano:CroppedAreaTopPixels=\"48\"");
    EXPECT_DOUBLE_EQ(std::fabs(v.yaw.value_or(0)), 180);
    // The photo's own start view stands.
    v = start(
        " GPano:CroppedAreaLeftPixels=\"0\" GPano:CroppedAreaTopPixels=\"48\""
        " GPano:InitialViewHeadingDegrees=\"-100\"");
    EXPECT_DOUBLE_EQ(v.yaw.value_or(0), -100);
}

// A red photo covering yaw 0..90 and pitch 0..45 of the sphere: its faces are red there and
// grey where the photo does not reach.
TEST(PhotoFaces, CroppedPhotoCoversOnlyItsArea) {
    const Bytes red = SolidJpeg(256, 128, 255, 0, 0);
    // At 1024 pixels for 360 degrees, 256 pixels span 90. Left 512 is the middle of the panorama,
    // yaw 0, so the photo runs to yaw 90; top 128 lies 128 rows above the horizon at row 256,
    // which is pitch 45, and the photo ends on the horizon.
    const std::string packet = testing::GPanoPacket(
        " GPano:ProjectionType=\"equirectangular\" GPano:CroppedAreaImageWidthPixels=\"256\""
        " GPano:CroppedAreaImageHeightPixels=\"128\" GPano:CroppedAreaLeftPixels=\"512\""
        " GPano:CroppedAreaTopPixels=\"128\" GPano:FullPanoWidthPixels=\"1024\""
        " GPano:FullPanoHeightPixels=\"512\"");
    const Bytes photo = testing::WithSegments(red, {testing::XmpSegment(packet)});
    PhotoInfo info;
    std::string error;
    ASSERT_TRUE(InspectPhoto(photo.data(), photo.size(), &info, &error)) << error;
    std::vector<RgbImage> faces;
    ASSERT_TRUE(MakePhotoFaces(photo.data(), photo.size(), info, {}, &faces, &error)) << error;
    ASSERT_EQ(faces.size(), 6u);
    // The face size follows from the width of the full panorama, 1024, and not from the 256 pixels
    // the photo itself has.
    EXPECT_EQ(faces[0].width, PhotoFaceSize(1024));
    // The front face at yaw 45, pitch 22.5 (right of centre, above it) is red; its left half
    // and the back face are grey.
    const RgbImage& front = faces[0];
    // Maps face coordinates from -1 to 1 onto pixels, with s growing to the right and t downwards:
    // -1 gives pixel 2 and 1 gives width - 2, so the outermost pixels are not sampled.
    auto at = [](const RgbImage& f, double s, double t) {
        const int x = static_cast<int>((s + 1) / 2 * (f.width - 4)) + 2;
        const int y = static_cast<int>((t + 1) / 2 * (f.height - 4)) + 2;
        return f.Row(y) + x * 3;
    };
    // With the factor 1.6 below, the probe is at s = 0.66 and t = -0.39, a direction of about yaw
    // 34 and pitch 18, well inside the red area and away from its edges.
    const double s = std::tan(22.5 * M_PI / 180), t = -std::tan(11 * M_PI / 180) * 2;
    const uint8_t* inside = at(front, s * 1.6, t);
    // Limits instead of exact values, since JPEG coding and resampling shift the colours slightly.
    EXPECT_GT(inside[0], 240);
    EXPECT_LT(inside[1], 20);
    // The first point is left of centre and below the horizon, so it misses the photo both ways;
    // the second is the middle of the back face, at yaw 180, while the photo stops at 90.
    for (const uint8_t* grey : {at(front, -0.5, 0.5), at(faces[2], 0, 0)}) {
        EXPECT_NEAR(grey[0], kUncoveredGrey, 2);
        EXPECT_NEAR(grey[1], kUncoveredGrey, 2);
    }
}

TEST(PhotoFaces, DecodeScaledDownToFitTheLimit) {
    const Bytes photo = SolidJpeg(512, 256, 0, 0, 255);
    PhotoInfo info;
    std::string error;
    ASSERT_TRUE(InspectPhoto(photo.data(), photo.size(), &info, &error)) << error;
    PhotoDecodeLimits limits;
    // The limit is 20000 pixels: 192 x 96 = 18432 fits, while the next step, 4/8, gives 256 x 128
    // = 32768 and does not.
    limits.maxPanoramaPixels = 200 * 100;  // 3/8 (192 x 96) is the largest scale that fits
    RgbImage panorama;
    ASSERT_TRUE(DecodePhotoPanorama(photo.data(), photo.size(), info, limits, &panorama, &error))
        << error;
    EXPECT_EQ(panorama.width, 192);
    EXPECT_EQ(panorama.height, panorama.width / 2);
    // Pixels are stored as R, G, B, so index 2 is the blue of the first one.
    EXPECT_GT(panorama.pixels[2], 240);

    // Below even 1/8 of it: decoded at 1/8 all the same, never refused for its size.
    limits.maxPanoramaPixels = 100;
    ASSERT_TRUE(DecodePhotoPanorama(photo.data(), photo.size(), info, limits, &panorama, &error))
        << error;
    // 512 / 8 = 64. The result of 64 x 32 = 2048 pixels is far over the limit of 100 and is
    // accepted all the same.
    EXPECT_EQ(panorama.width, 64);
}

// A placement beyond what PlacePhoto makes, of a photo so small that its smallest scale rounds
// up past the widest panorama that scale makes (2 x 1 pixels of a 12 x 6 photo in 65536 x 32768):
// refused with its reason before anything is made.
TEST(PhotoFaces, SmallestScaleRefusedWhenItsPanoramaPassesTheWidestPlacement) {
    const Bytes photo = SolidJpeg(12, 6, 0, 0, 255);
    PhotoInfo info;
    std::string error;
    ASSERT_TRUE(InspectPhoto(photo.data(), photo.size(), &info, &error)) << error;
    info.placement.fullWidth = 65536;
    info.placement.fullHeight = 32768;
    info.placement.left = 65530;
    PhotoDecodeLimits limits;
    limits.maxPanoramaPixels = 1024 * 512;
    RgbImage panorama;
    EXPECT_FALSE(DecodePhotoPanorama(photo.data(), photo.size(), info, limits, &panorama, &error));
    EXPECT_NE(error.find("too large to decode even at the smallest scale"), std::string::npos)
        << error;
    EXPECT_TRUE(panorama.pixels.empty());
}

// A carried thumbnail whose header claims more pixels than the photo has is no thumbnail: the
// chooser's thumbnail comes from the photo's own scaled decode instead.
TEST(PhotoFaces, ThumbnailClaimingMorePixelsThanThePhotoIsPassedOver) {
    const Bytes claims = testing::WithFrameSize(SolidJpeg(32, 16, 255, 0, 0), 65500, 32750);
    const Bytes photo = testing::WithSegments(SolidJpeg(1024, 512, 0, 0, 255),
                                              {testing::ExifThumbnailSegment(claims)});
    PhotoInfo info;
    std::string error;
    ASSERT_TRUE(InspectPhoto(photo.data(), photo.size(), &info, &error)) << error;
    ASSERT_EQ(info.header.thumbnail.kind, PhotoThumbnail::Kind::Jpeg);
    std::vector<uint8_t> thumbnail;
    ASSERT_TRUE(MakePhotoThumbnail(photo.data(), photo.size(), info, 160, 120, &thumbnail, &error))
        << error;
    std::vector<uint8_t> rgb(160 * 120 * 3);
    ASSERT_TRUE(jpeg::DecodeRgb(thumbnail.data(), thumbnail.size(), rgb.data(), 160 * 3));
    EXPECT_GT(rgb[2], 200);  // the photo's blue, not the thumbnail's red
    EXPECT_LT(rgb[0], 60);
}

// What a decode would cost is known from the markers before it starts: whole-image
// coefficients of 128 bytes a block of each component for any progressive JPEG, whatever the
// scale, the scans, the blocks read over all scans, and whether the data can hold the blocks
// at all. A sound progressive picture decodes.
TEST(JpegDecodeCost, ProgressiveJpegsRefusedBeforeTheirDecodeStarts) {
    struct Case {
        const char* name;
        Bytes jpeg;
        const char* refusal;  // empty: decodes
    };
    const Case cases[] = {
        {"4 GB of coefficients, the data cut after the header",
         testing::WithFrameSize(testing::ZeroProgressiveJpeg(16, 8, 1, 0), 65500, 32750),
         "its coefficients would take 4093 MiB, more than 512 MiB"},
        {"601 scans", testing::ZeroProgressiveJpeg(64, 32, 3, 600), "601 scans, more than 100"},
        {"90 scans over a million blocks", testing::ZeroProgressiveJpeg(8192, 8192, 1, 90),
         "95 million block reads over its 91 scans, more than 67 million"},
        {"a baseline frame claiming more blocks than its data has bits",
         testing::WithFrameSize(testing::GradientJpeg(64, 32), 65500, 32750),
         "bytes of image data cannot hold its 33521672 blocks"},
        {"a hundred scans of a small picture", testing::ZeroProgressiveJpeg(64, 32, 3, 99), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_EQ(jpeg::DecodeCostFits(c.jpeg.data(), c.jpeg.size(), &error), !*c.refusal);
        jpeg::Header header;
        ASSERT_TRUE(jpeg::ReadHeader(c.jpeg.data(), c.jpeg.size(), &header));
        // Decoded at 1/8 into a buffer of that size: the coefficients are the whole image's.
        const jpeg::ScalingFactor eighth{1, 8};
        const int w = jpeg::ScaledSide(header.width, eighth);
        std::vector<uint8_t> pixels(
            *c.refusal ? 3 : static_cast<size_t>(w) * 3 * jpeg::ScaledSide(header.height, eighth));
        error.clear();
        const bool decoded = jpeg::DecodeScaled(c.jpeg.data(), c.jpeg.size(), eighth, false,
                                                pixels.data(), w * 3, &error);
        EXPECT_EQ(decoded, !*c.refusal) << error;
        if (*c.refusal) {
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos);
        }
    }
}

// The eight EXIF orientations on a picture of six pixels stored as A B C over D E F, as TIFF
// defines them ("row 0 is the visual right-hand side, column 0 the visual top", ...).
TEST(PhotoOrientation, EightValuesAsImageViewersShowThem) {
    RgbImage stored(3, 2);
    for (int i = 0; i < 6; ++i)
        stored.pixels[static_cast<size_t>(i) * 3] = static_cast<uint8_t>('A' + i);
    const struct {
        int orientation;
        const char* shown;  // rows separated by '/'
    } cases[] = {
        {1, "ABC/DEF"},  {2, "CBA/FED"},  {3, "FED/CBA"},  {4, "DEF/ABC"},
        {5, "AD/BE/CF"}, {6, "DA/EB/FC"}, {7, "FC/EB/DA"}, {8, "CF/BE/AD"},
    };
    for (const auto& c : cases) {
        const bool turns = OrientationTurnsSides(c.orientation);
        RgbImage shown(turns ? 2 : 3, turns ? 3 : 2);
        OrientPicture(stored, c.orientation, &shown);
        std::string text;
        for (int y = 0; y < shown.height; ++y) {
            for (int x = 0; x < shown.width; ++x)
                text += static_cast<char>(shown.Row(y)[x * 3]);
            text += y + 1 < shown.height ? "/" : "";
        }
        EXPECT_EQ(text, c.shown) << "orientation " << c.orientation;
    }
}

// A 32 x 64 picture tagged 6 is shown 64 x 32: a panorama, decoded turned. Untagged, it is none.
TEST(PhotoOrientation, TurnedPictureIsPlacedAndDecodedAsShown) {
    // Stored left half red, right half blue: shown turned clockwise, red on top.
    std::vector<uint8_t> rgb(32 * 64 * 3);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 32; ++x) {
            uint8_t* p = rgb.data() + (static_cast<size_t>(y) * 32 + x) * 3;
            p[0] = x < 16 ? 220 : 20;
            p[2] = x < 16 ? 20 : 220;
        }
    }
    Bytes stored;
    ASSERT_TRUE(jpeg::EncodeRgb(rgb.data(), 32, 64, 32 * 3, 95, &stored));
    PhotoInfo info;
    std::string error;
    EXPECT_FALSE(InspectPhoto(stored.data(), stored.size(), &info, &error));
    const Bytes tagged = testing::WithSegments(stored, {testing::ExifOrientationSegment(6)});
    ASSERT_TRUE(InspectPhoto(tagged.data(), tagged.size(), &info, &error)) << error;
    EXPECT_EQ(info.header.orientation, 6);
    EXPECT_EQ(info.placement.fullWidth, 64);
    RgbImage panorama;
    ASSERT_TRUE(DecodePhotoPanorama(tagged.data(), tagged.size(), info, PhotoDecodeLimits(),
                                    &panorama, &error))
        << error;
    ASSERT_EQ(panorama.width, 64);
    ASSERT_EQ(panorama.height, 32);
    EXPECT_GT(panorama.Row(4)[32 * 3], 180) << "the top is not the stored left side";
    EXPECT_GT(panorama.Row(28)[32 * 3 + 2], 180) << "the bottom is not the stored right side";
}

// Extended XMP belongs to the photo only under the GUID its standard packet announces.
TEST(PhotoXmp, ExtendedXmpOnlyUnderTheAnnouncedGuid) {
    using namespace testing;
    const Bytes photo = SolidJpeg(64, 32, 200, 10, 10);
    const std::string extended = GPanoPacket(" GPano:PoseHeadingDegrees=\"30\"");
    const std::string announced = "0123456789ABCDEF0123456789ABCDEF";
    const std::string packet = GPanoPacket(
        " GPano:ProjectionType=\"equirectangular\" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\""
        " xmpNote:HasExtendedXMP=\"" +
        announced + "\"");
    for (const std::string& guid : {announced, std::string("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF")}) {
        const Bytes file = WithSegments(
            photo, {XmpSegment(packet), ExtendedXmpSegment(guid, extended, 0, extended.size())});
        PhotoInfo info;
        std::string error;
        ASSERT_TRUE(InspectPhoto(file.data(), file.size(), &info, &error)) << error;
        EXPECT_EQ(info.header.extendedXmpIgnored, guid != announced) << guid;
        EXPECT_EQ(info.sphere.poseHeading.has_value(), guid == announced) << guid;
    }
}

// A warning is no error when the whole picture decoded: no EOI marker, stray bytes before it.
// Data cut inside a scan, or a progressive file cut between scans, is still refused.
TEST(JpegDecode, WarningsOfAWholePictureAreNoErrors) {
    const int w = 64, h = 32;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>(i * 7 % 251);
    Bytes baseline, progressive;
    ASSERT_TRUE(jpeg::EncodeRgb(rgb.data(), w, h, w * 3, 90, &baseline));
    ASSERT_TRUE(jpeg::EncodeRgb(rgb.data(), w, h, w * 3, 90, jpeg::Chroma::Subsampled420,
                                &progressive, nullptr, true));
    std::vector<uint8_t> wholeBaseline(rgb.size()), wholeProgressive(rgb.size());
    ASSERT_TRUE(jpeg::DecodeRgb(baseline.data(), baseline.size(), wholeBaseline.data(), w * 3));
    ASSERT_TRUE(
        jpeg::DecodeRgb(progressive.data(), progressive.size(), wholeProgressive.data(), w * 3));
    const Bytes noEnd(baseline.begin(), baseline.end() - 2);
    Bytes stray = noEnd;
    for (uint8_t b : {0x12, 0x34, 0x56, 0xFF, 0xD9})
        stray.push_back(b);
    // The progressive file up to its last scan's header: every scan before it whole.
    size_t lastScan = 0;
    for (size_t i = 2; i + 1 < progressive.size(); ++i) {
        if (progressive[i] == 0xFF && progressive[i + 1] == 0xDA)
            lastScan = i;
    }
    const struct {
        const char* name;
        Bytes bytes;
        const std::vector<uint8_t>* same;  // the whole file's pixels, or nullptr: refused
    } cases[] = {
        {"no EOI marker", noEnd, &wholeBaseline},
        {"stray bytes before the EOI marker", stray, &wholeBaseline},
        {"progressive without its EOI marker", Bytes(progressive.begin(), progressive.end() - 2),
         &wholeProgressive},
        {"cut inside its scan", Bytes(baseline.begin(), baseline.begin() + baseline.size() * 2 / 3),
         nullptr},
        {"progressive cut between scans",
         Bytes(progressive.begin(), progressive.begin() + static_cast<ptrdiff_t>(lastScan)),
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> pixels(rgb.size());
        std::string error;
        const bool decoded =
            jpeg::DecodeRgb(c.bytes.data(), c.bytes.size(), pixels.data(), w * 3, &error);
        EXPECT_EQ(decoded, c.same != nullptr) << error;
        if (c.same) {
            EXPECT_EQ(pixels, *c.same);
        } else {
            EXPECT_EQ(error, "Premature end of JPEG file");
        }
    }
}

// A progressive photo's first scans, cut off and closed, are its DC image: decoded at 1/8 it is
// the picture's 8 x 8 block averages; a baseline photo, and data damaged or cut short before
// the first AC scan, have no such point.
TEST(PhotoFirstLight, DcScansOfAProgressivePhotoDecodeAsItsEighth) {
    const int w = 256, h = 128;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        // Each channel is a smooth ramp that stays within a byte: 2 * y reaches 254, and 255 - x /
        // 2 - y goes no lower than 255 - 127 - 127 = 1. A wrapped value would make a hard edge and
        // spoil the comparison of averages.
        for (int x = 0; x < w; ++x) {
            uint8_t* p = rgb.data() + (static_cast<size_t>(y) * w + x) * 3;
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(2 * y);
            p[2] = static_cast<uint8_t>(255 - x / 2 - y);
        }
    }
    Bytes progressive, baseline;
    ASSERT_TRUE(jpeg::EncodeRgb(rgb.data(), w, h, w * 3, 90, jpeg::Chroma::Subsampled420,
                                &progressive, nullptr, true));
    ASSERT_TRUE(jpeg::EncodeRgb(rgb.data(), w, h, w * 3, 90, &baseline));

    // The result is the number of leading bytes to keep, with 0 meaning that there is no such
    // point; it therefore has to be checked before it is used as a length.
    const size_t end = PhotoDcScansEnd(progressive.data(), progressive.size());
    ASSERT_GT(end, 0u) << "no DC scans found in a progressive JPEG";
    ASSERT_LT(end, progressive.size() / 2) << "the DC scans should be a small part of the file";
    Bytes dc(progressive.begin(), progressive.begin() + static_cast<ptrdiff_t>(end));
    // FF D9 is the end-of-image marker. The file's own one was lost with the later scans, so the
    // shortened stream has to be closed by hand.
    dc.push_back(0xFF);
    dc.push_back(0xD9);
    // Exactly 32 x 16 pixels without row padding, matching the stride of w / 8 * 3 = 96 bytes
    // given to the decoder.
    std::vector<uint8_t> eighth(static_cast<size_t>(w / 8) * (h / 8) * 3);
    std::string error;
    ASSERT_TRUE(
        jpeg::DecodeScaled(dc.data(), dc.size(), {1, 8}, false, eighth.data(), w / 8 * 3, &error))
        << "the DC scans closed by EOI do not decode: " << error;
    double worst = 0;
    for (int by = 0; by < h / 8; ++by) {
        for (int bx = 0; bx < w / 8; ++bx) {
            for (int c = 0; c < 3; ++c) {
                // Averages the 64 source pixels of one block in one channel, to be compared with
                // the single decoded sample at (bx, by).
                double sum = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        sum += rgb[(static_cast<size_t>(by * 8 + y) * w + bx * 8 + x) * 3 + c];
                const double got = eighth[(static_cast<size_t>(by) * (w / 8) + bx) * 3 + c];
                worst = std::max(worst, std::fabs(got - sum / 64));
            }
        }
    }
    // The margin of 12 levels leaves room for quantisation and for chroma stored at half
    // resolution. The largest error is tested, not the mean, so one misplaced block is enough to
    // fail.
    EXPECT_LT(worst, 12) << "the DC image is not the picture's block averages";

    // Inputs for which the search has to answer 0 without reading past the end. For the empty one,
    // data() may be a null pointer, passed with a size of 0.
    const struct {
        const char* name;
        Bytes bytes;
    } none[] = {
        {"baseline", baseline},
        {"cut inside the first scan", Bytes(progressive.begin(), progressive.begin() + end / 2)},
        {"no JPEG", Bytes(64, 0xFF)},
        {"empty", Bytes()},
    };
    for (const auto& c : none)
        EXPECT_EQ(PhotoDcScansEnd(c.bytes.data(), c.bytes.size()), 0u) << c.name;
}

}  // namespace
}  // namespace zelvo
