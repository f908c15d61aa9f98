// How a photo's pixels are turned into faces: a photo from a tilted camera, tagged with its
// pose, shows the level scene; a packed photo keeps its start view ahead (its faces turned, its
// thumbnail drawn there); the chooser's thumbnail is the start view; the viewer's cheaper
// projection is the packer's picture; a level camera's tags change no byte of a packed photo.
// Real JPEGs from the encoder, compared by their peak signal-to-noise ratio.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/view360.h"
#include "platform/jpeg.h"
#include "render/panorama_file.h"
#include "render/photo.h"
#include "support/photo_files.h"

namespace zelvo {
namespace {

using testing::Bytes;

constexpr double kRad = M_PI / 180.0;

// The level scene: colour waves over the sphere, coarse enough to survive resampling, fine
// enough that a tilt of a few degrees shows, with a bright band along the horizon.
void SceneColour(double x, double y, double z, uint8_t rgb[3]) {
    const double band = std::exp(-y * y * 60.0);
    const double v[3] = {std::sin(4.0 * x + 2.0 * y) + band, std::sin(3.0 * z - 3.0 * y) + band,
                         std::sin(5.0 * y + 2.0 * x - z)};
    for (int c = 0; c < 3; ++c)
        rgb[c] = static_cast<uint8_t>(std::lround(std::clamp(128.0 + 80.0 * v[c], 0.0, 255.0)));
}

// The direction of pixel (i, j) of a w x h equirectangular picture.
void PixelDirection(int i, int j, int w, int h, double d[3]) {
    const double yaw = ((i + 0.5) / w * 360.0 - 180.0) * kRad;
    const double pitch = (90.0 - (j + 0.5) / h * 180.0) * kRad;
    d[0] = std::cos(pitch) * std::sin(yaw);
    d[1] = std::sin(pitch);
    d[2] = -std::cos(pitch) * std::cos(yaw);
}

RgbImage LevelScene(int w) {
    RgbImage image(w, w / 2);
    for (int j = 0; j < image.height; ++j)
        for (int i = 0; i < w; ++i) {
            double d[3];
            PixelDirection(i, j, w, image.height, d);
            SceneColour(d[0], d[1], d[2], image.Row(j) + 3 * i);
        }
    return image;
}

// Bilinear from an equirectangular picture at a direction, columns wrapping.
void SampleAt(const RgbImage& image, const double d[3], uint8_t rgb[3]) {
    const double yaw = std::atan2(d[0], -d[2]), pitch = std::atan2(d[1], std::hypot(d[0], d[2]));
    const double x = (yaw / (2 * M_PI) + 0.5) * image.width - 0.5;
    const double y =
        std::clamp((0.5 - pitch / M_PI) * image.height - 0.5, 0.0, image.height - 1.000001);
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(y);
    const double ax = x - x0, ay = y - y0;
    auto at = [&](int i, int j) {
        return image.Row(j) + 3 * (((i % image.width) + image.width) % image.width);
    };
    for (int c = 0; c < 3; ++c) {
        const double top = at(x0, y0)[c] * (1 - ax) + at(x0 + 1, y0)[c] * ax;
        const double bottom = at(x0, y0 + 1)[c] * (1 - ax) + at(x0 + 1, y0 + 1)[c] * ax;
        rgb[c] = static_cast<uint8_t>(std::lround(top * (1 - ay) + bottom * ay));
    }
}

// What a camera pitched up by `pitch` and then rolled clockwise (its right side down) by `roll`
// records of the level scene: each of its pixels shows the world's direction X(pitch) Z(roll) u.
RgbImage TiltedCopy(const RgbImage& level, double pitch, double roll) {
    const double cp = std::cos(pitch * kRad), sp = std::sin(pitch * kRad);
    const double cr = std::cos(roll * kRad), sr = std::sin(roll * kRad);
    RgbImage image(level.width, level.height);
    for (int j = 0; j < image.height; ++j)
        for (int i = 0; i < image.width; ++i) {
            double u[3];
            PixelDirection(i, j, image.width, image.height, u);
            const double r[3] = {cr * u[0] + sr * u[1], -sr * u[0] + cr * u[1], u[2]};
            const double w[3] = {r[0], cp * r[1] - sp * r[2], sp * r[1] + cp * r[2]};
            SampleAt(level, w, image.Row(j) + 3 * i);
        }
    return image;
}

Bytes Photo(const RgbImage& image, const std::string& gpano) {
    Bytes jpg;
    EXPECT_TRUE(
        jpeg::EncodeRgb(image.pixels.data(), image.width, image.height, image.width * 3, 95, &jpg));
    if (gpano.empty())
        return jpg;
    return testing::WithSegments(jpg, {testing::XmpSegment(testing::GPanoPacket(
                                          " GPano:ProjectionType=\"equirectangular\"" + gpano))});
}

double Psnr(const RgbImage& a, const RgbImage& b) {
    EXPECT_EQ(a.pixels.size(), b.pixels.size());
    double sum = 0;
    for (size_t k = 0; k < a.pixels.size() && k < b.pixels.size(); ++k) {
        const double e = double(a.pixels[k]) - double(b.pixels[k]);
        sum += e * e;
    }
    const double mse = sum / std::max<size_t>(a.pixels.size(), 1);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::vector<RgbImage> FacesOf(const Bytes& photo, PhotoInfo* info) {
    std::string error;
    EXPECT_TRUE(InspectPhoto(photo.data(), photo.size(), info, &error)) << error;
    std::vector<RgbImage> faces;
    EXPECT_TRUE(MakePhotoFaces(photo.data(), photo.size(), *info, {}, &faces, &error)) << error;
    return faces;
}

RgbImage View(const std::vector<RgbImage>& faces, double yaw, double pitch = 0.0, double fov = 90.0,
              int width = 128, int height = 96) {
    return RenderCubeView(faces, kDefaultBorder, yaw, pitch, fov, width, height, 2);
}

RgbImage DecodeJpeg(const std::vector<uint8_t>& bytes) {
    jpeg::Header header;
    EXPECT_TRUE(jpeg::ReadHeader(bytes.data(), bytes.size(), &header));
    RgbImage image(header.width, header.height);
    EXPECT_TRUE(jpeg::DecodeRgb(bytes.data(), bytes.size(), image.pixels.data(), image.width * 3));
    return image;
}

struct PoseCase {
    const char* name;
    double pitch, roll;
    std::string tags;
    bool level;  // the faces show the level scene
};

TEST(PhotoProjection, TiltedCameraTaggedWithItsPoseShowsTheLevelScene) {
    const RgbImage level = LevelScene(1024);
    PhotoInfo info;
    const std::vector<RgbImage> levelFaces = FacesOf(Photo(level, ""), &info);
    const PoseCase cases[] = {
        {"pitched 10", 10, 0, " GPano:PosePitchDegrees=\"10\"", true},
        {"rolled 12", 0, 12, " GPano:PoseRollDegrees=\"12\"", true},
        {"pitched -8, rolled 15", -8, 15,
         " GPano:PosePitchDegrees=\"-8\" GPano:PoseRollDegrees=\"15\"", true},
        // The same picture untagged keeps its tilt: the scene tells a tilt apart.
        {"pitched 10, untagged", 10, 0, "", false},
    };
    for (const PoseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<RgbImage> faces =
            FacesOf(Photo(TiltedCopy(level, c.pitch, c.roll), c.tags), &info);
        for (double yaw : {0.0, 180.0}) {
            const double psnr = Psnr(View(faces, yaw), View(levelFaces, yaw));
            if (c.level)
                EXPECT_GE(psnr, 30.0) << "yaw " << yaw;
            else
                EXPECT_LT(psnr, 25.0) << "yaw " << yaw;
        }
    }
}

TEST(PhotoProjection, PackedPhotoHasItsStartViewAheadAndAsItsThumbnail) {
    const RgbImage level = LevelScene(1024);
    const Bytes photo = Photo(level,
                              " GPano:InitialViewHeadingDegrees=\"90\""
                              " GPano:InitialViewPitchDegrees=\"15\"");
    PhotoInfo info;
    const std::vector<RgbImage> photoFaces = FacesOf(photo, &info);
    std::vector<std::vector<uint8_t>> jpegs;
    std::vector<uint8_t> thumbnail;
    std::string error;
    const PanoramaPackOptions options;
    ASSERT_TRUE(PackPhoto(photo.data(), photo.size(), info, options, &jpegs, &thumbnail, &error))
        << error;
    std::vector<RgbImage> packed;
    for (const std::vector<uint8_t>& face : jpegs)
        packed.push_back(DecodeJpeg(face));
    // The packed panorama at yaw 0 is the photo at yaw 90, and no longer the photo at yaw 0.
    EXPECT_GE(Psnr(View(packed, 0), View(photoFaces, 90)), 30.0);
    EXPECT_LT(Psnr(View(packed, 0), View(photoFaces, 0)), 25.0);
    // Its thumbnail is the photo's own start view.
    const double aspect = double(options.thumbnailHeight) / options.thumbnailWidth;
    const RgbImage startView = View(photoFaces, 90, 15, PhotoStartFov(info, aspect),
                                    options.thumbnailWidth, options.thumbnailHeight);
    EXPECT_GE(Psnr(DecodeJpeg(thumbnail), startView), 28.0);
    // So is the chooser's thumbnail of the photo itself.
    std::vector<uint8_t> chooser;
    ASSERT_TRUE(MakePhotoThumbnail(photo.data(), photo.size(), info, options.thumbnailWidth,
                                   options.thumbnailHeight, &chooser, &error))
        << error;
    EXPECT_GE(Psnr(DecodeJpeg(chooser), startView), 28.0);
}

TEST(PhotoProjection, LevelCameraTagsLeavePackedBytesAsTheyAre) {
    const RgbImage level = LevelScene(1024);
    const Bytes plain = Photo(level, "");
    const Bytes tagged = Photo(level,
                               " GPano:PosePitchDegrees=\"0\" GPano:PoseRollDegrees=\"0\""
                               " GPano:PoseHeadingDegrees=\"30\""
                               " GPano:InitialViewHeadingDegrees=\"30\"");
    std::vector<std::vector<uint8_t>> facesOf[2];
    std::vector<uint8_t> thumbnailOf[2];
    const Bytes* photos[2] = {&plain, &tagged};
    for (int k = 0; k < 2; ++k) {
        PhotoInfo info;
        std::string error;
        ASSERT_TRUE(InspectPhoto(photos[k]->data(), photos[k]->size(), &info, &error)) << error;
        ASSERT_TRUE(PackPhoto(photos[k]->data(), photos[k]->size(), info, PanoramaPackOptions(),
                              &facesOf[k], &thumbnailOf[k], &error))
            << error;
    }
    EXPECT_TRUE(facesOf[0] == facesOf[1]);
    EXPECT_TRUE(thumbnailOf[0] == thumbnailOf[1]);
}

TEST(PhotoProjection, ViewingProjectionIsThePackersPicture) {
    // A photo-like picture: the waves with fine texture on top, at the size where the poles'
    // footprints reach the cheaper filter's limit.
    RgbImage picture = LevelScene(2048);
    for (int j = 0; j < picture.height; ++j)
        for (int i = 0; i < picture.width * 3; ++i) {
            uint8_t& v = picture.Row(j)[i];
            v = static_cast<uint8_t>(std::clamp(v + ((i * 7 + j * 13) % 23) - 11, 0, 255));
        }
    FaceProjection viewing;
    viewing.forViewing = true;
    const std::vector<RgbImage> exact = EquirectToCubeFaces(picture, 512, kDefaultBorder);
    const std::vector<RgbImage> cheap =
        EquirectToCubeFaces(picture, 512, kDefaultBorder, 0, nullptr, viewing);
    for (int f = 0; f < 6; ++f)
        EXPECT_GE(Psnr(exact[f], cheap[f]), 40.0) << "face " << f;
}

}  // namespace
}  // namespace zelvo
