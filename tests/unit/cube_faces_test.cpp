// Cube faces made from an equirectangular picture, checked against the viewer's orientation: a
// picture with one colour per direction (front, right, back, left, up, down) must give six
// faces whose centres and edges show the right colours, the border reaching just past the
// cube's edge into the neighbour; and the CPU view that makes thumbnails looks where the
// camera looks. A picture streamed through a ring of its rows gives the same faces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "render/cube_faces.h"

namespace zelvo {
namespace {

constexpr uint8_t kColour[6][3] = {
    {255, 0, 0},    // front (-z)
    {0, 255, 0},    // right (+x)
    {0, 0, 255},    // back (+z)
    {255, 255, 0},  // left (-x)
    {0, 255, 255},  // up (+y)
    {255, 0, 255},  // down (-y)
};

// The face a direction belongs to, by its largest component.
int DominantFace(double x, double y, double z) {
    const double ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    if (az >= ax && az >= ay)
        return z < 0 ? 0 : 2;
    if (ax >= ay)
        return x > 0 ? 1 : 3;
    return y > 0 ? 4 : 5;
}

// An equirectangular picture of the six colours, by the picture convention: column i looks at
// yaw (i + 0.5) / w * 360 - 180, row j at pitch 90 - (j + 0.5) / h * 180.
RgbImage DirectionPicture(int width) {
    RgbImage image(width, width / 2);
    for (int j = 0; j < image.height; ++j) {
        const double pitch = (90.0 - (j + 0.5) / image.height * 180.0) * M_PI / 180.0;
        for (int i = 0; i < image.width; ++i) {
            const double yaw = ((i + 0.5) / image.width * 360.0 - 180.0) * M_PI / 180.0;
            const double x = std::cos(pitch) * std::sin(yaw), y = std::sin(pitch),
                         z = -std::cos(pitch) * std::cos(yaw);
            const uint8_t* c = kColour[DominantFace(x, y, z)];
            std::copy(c, c + 3, image.Row(j) + 3 * i);
        }
    }
    return image;
}

// Which of the six colours a pixel is nearest to.
int ColourAt(const RgbImage& image, int x, int y) {
    const uint8_t* p = image.Row(y) + 3 * x;
    int best = -1, bestDistance = 1 << 30;
    for (int f = 0; f < 6; ++f) {
        int d = 0;
        for (int c = 0; c < 3; ++c)
            d += (p[c] - kColour[f][c]) * (p[c] - kColour[f][c]);
        if (d < bestDistance)
            best = f, bestDistance = d;
    }
    return best;
}

enum { F = 0, R = 1, B = 2, L = 3, U = 4, D = 5 };

// An equirectangular picture of noise, so that a sample from the wrong pixel, row or channel is
// far off.
RgbImage NoisePicture(int width, uint32_t seed) {
    RgbImage picture(width, width / 2);
    uint32_t state = seed;
    for (uint8_t& v : picture.pixels) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(state >> 24);
    }
    return picture;
}

TEST(CubeFaces, EquirectangularFacesLookWhereTheViewerShowsThem) {
    const int side = 32;  // faces much coarser than the picture: every pixel is averaged
    const std::vector<RgbImage> faces = EquirectToCubeFaces(DirectionPicture(1536), side, 2);
    ASSERT_EQ(faces.size(), 6u);
    const int mid = side / 2, last = side - 1, in = 3;
    // For each face: its centre, then the outermost border pixel (past the cube's edge) and a
    // pixel just inside at the middle of each edge: top, bottom, left, right.
    const struct {
        int face, centre, top, bottom, left, right;
    } table[] = {
        {F, F, U, D, L, R}, {R, R, U, D, F, B}, {B, B, U, D, R, L},
        {L, L, U, D, B, F}, {U, U, B, F, L, R},  // the up face's top edge is at the back
        {D, D, F, B, L, R},                      // the down face's top edge is at the front
    };
    for (const auto& row : table) {
        const RgbImage& face = faces[static_cast<size_t>(row.face)];
        ASSERT_EQ(face.width, side);
        EXPECT_EQ(ColourAt(face, mid, mid), row.centre) << "face " << row.face;
        EXPECT_EQ(ColourAt(face, mid, 0), row.top) << "face " << row.face << " top border";
        EXPECT_EQ(ColourAt(face, mid, last), row.bottom) << "face " << row.face << " bottom";
        EXPECT_EQ(ColourAt(face, 0, mid), row.left) << "face " << row.face << " left border";
        EXPECT_EQ(ColourAt(face, last, mid), row.right) << "face " << row.face << " right";
        EXPECT_EQ(ColourAt(face, mid, in), row.centre) << "face " << row.face << " inside top";
        EXPECT_EQ(ColourAt(face, last - in, mid), row.centre) << "face " << row.face;
    }
}

TEST(CubeFaces, FaceCoordinatesRoundTripAndAngleOfView) {
    for (int face = 0; face < 6; ++face) {
        for (double s : {-0.9, 0.0, 0.4}) {
            for (double t : {-0.5, 0.0, 0.99}) {
                double d[3], s2, t2;
                FaceDirection(face, s, t, d);
                EXPECT_EQ(DirectionToFace(d, &s2, &t2), face);
                EXPECT_NEAR(s2, s, 1e-12);
                EXPECT_NEAR(t2, t, 1e-12);
            }
        }
    }
    // A face of 1024 with a border of 2 covers a little more than a right angle.
    EXPECT_NEAR(FaceAngleOfView(1024, 2), 2.0 * std::atan(1024.0 / 1020.0) * 180.0 / M_PI, 1e-12);
    EXPECT_GT(FaceAngleOfView(1024, 2), 90.2);
    // Yaw grows to the right, pitch upwards.
    double yaw, pitch;
    const double right[3] = {1, 0, 0}, up[3] = {0, 1, 0};
    DirectionToYawPitch(right, &yaw, &pitch);
    EXPECT_NEAR(yaw, 90.0, 1e-12);
    DirectionToYawPitch(up, &yaw, &pitch);
    EXPECT_NEAR(pitch, 90.0, 1e-12);
}

TEST(CubeFaces, CpuViewLooksWhereTheCameraLooks) {
    std::vector<RgbImage> faces;
    for (int f = 0; f < 6; ++f) {
        RgbImage face(16, 16);
        for (size_t i = 0; i < face.pixels.size(); ++i)
            face.pixels[i] = kColour[f][i % 3];
        faces.push_back(face);
    }
    const struct {
        double yaw, pitch;
        int face;
    } table[] = {{0, 0, F}, {90, 0, R}, {180, 0, B}, {-90, 0, L}, {0, 89, U}, {0, -89, D}};
    for (const auto& row : table) {
        const RgbImage view = RenderCubeView(faces, 2.0, row.yaw, row.pitch, 84.0, 40, 30, 2);
        EXPECT_EQ(ColourAt(view, 20, 15), row.face) << row.yaw << " " << row.pitch;
    }
    // At yaw 0 with a wide view, the right half of the picture reaches the right face and the
    // top the up face.
    const RgbImage wide = RenderCubeView(faces, 2.0, 0, 0, 150.0, 40, 30, 2);
    EXPECT_EQ(ColourAt(wide, 39, 15), R);
    EXPECT_EQ(ColourAt(wide, 0, 15), L);
    EXPECT_EQ(ColourAt(wide, 20, 0), U);
}

TEST(CubeFaces, ViewingFacesAreTheBilinearSampleOfThePicture) {
    // Noise, so that a sample from the wrong pixel or channel is far off; the rows about the
    // horizon of the side faces, where each face pixel is one sample, the back face's across
    // the picture's seam.
    const RgbImage picture = NoisePicture(1024, 12345);
    FaceProjection viewing;
    viewing.forViewing = true;
    constexpr int kSide = 256;
    const std::vector<RgbImage> faces = EquirectToCubeFaces(picture, kSide, 0, 0, nullptr, viewing);
    ASSERT_EQ(faces.size(), 6u);
    const int w = picture.width, h = picture.height;
    for (int f = 0; f < 4; ++f) {
        int worst = 0;
        for (int j = kSide / 4; j < 3 * kSide / 4; ++j)
            for (int i = 0; i < kSide; ++i) {
                double d[3];
                FaceDirection(f, (2.0 * i + 1 - kSide) / kSide, (2.0 * j + 1 - kSide) / kSide, d);
                const double yaw = std::atan2(d[0], -d[2]);
                const double pitch = std::atan2(d[1], std::hypot(d[0], d[2]));
                const double x = yaw * w / (2 * M_PI) + w * 0.5 - 0.5;
                const double y = h * 0.5 - pitch * h / M_PI - 0.5;
                const int x0 = static_cast<int>(std::floor(x)),
                          y0 = static_cast<int>(std::floor(y));
                const double ax = x - x0, ay = y - y0;
                auto at = [&](int col, int row, int c) {
                    return picture.Row(row)[3 * (((col % w) + w) % w) + c];
                };
                for (int c = 0; c < 3; ++c) {
                    const double top = at(x0, y0, c) + ax * (at(x0 + 1, y0, c) - at(x0, y0, c));
                    const double bottom =
                        at(x0, y0 + 1, c) + ax * (at(x0 + 1, y0 + 1, c) - at(x0, y0 + 1, c));
                    const long expected = std::lround(top + ay * (bottom - top));
                    worst = std::max(
                        worst, static_cast<int>(std::labs(faces[f].Row(j)[3 * i + c] - expected)));
                }
            }
        EXPECT_LE(worst, 1) << "face " << f;
    }
}

TEST(CubeFaces, StreamedPictureGivesTheFacesOfTheWholeOne) {
    // The picture's rows go through a ring a quarter of its height as they would from a
    // decoder, each square of a face projected once the rows it reads are in, in the order of
    // the last row it reads; a row is written over only when no square still to be made reads
    // it. The faces must be those of the whole picture, byte for byte: a square that reads a
    // row outside what RowsRead gives finds another row (or the ring's filling) there.
    const RgbImage picture = NoisePicture(1024, 2024);
    constexpr int kSide = 256, kBorder = 2, kTile = 32;
    const int ringRows = 128;
    ASSERT_GE(ringRows, TileRowSpanBound(kSide, kBorder, picture.height, kTile) + 16);
    FaceProjection viewing, exact, levelled;
    viewing.forViewing = levelled.forViewing = true;
    // A camera pitched and rolled: both poles land away from the faces' centres.
    const float c = std::cos(0.3f), s = std::sin(0.3f);
    const float turn[3][3] = {{c, -s * s, s * c}, {0, c, s}, {-s, -c * s, c * c}};
    std::copy(&turn[0][0], &turn[0][0] + 9, &levelled.turn[0][0]);
    levelled.turned = true;
    struct Case {
        const char* what;
        FaceProjection how;
    } cases[] = {{"viewing", viewing}, {"packer's", exact}, {"levelled", levelled}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const std::vector<RgbImage> whole =
            EquirectToCubeFaces(picture, kSide, kBorder, 0, nullptr, test.how);
        RgbImage ring(picture.width, ringRows);
        std::fill(ring.pixels.begin(), ring.pixels.end(), 0x5A);
        CubeFaceProjector projector(ring, kSide, kBorder, 1, test.how,
                                    CubeFaceProjector::Rows::Streamed, picture.height);
        struct Square {
            SourceRows rows;
            int face, x, y;
        };
        std::vector<Square> squares;
        for (int f = 0; f < 6; ++f)
            for (int y = 0; y < kSide; y += kTile)
                for (int x = 0; x < kSide; x += kTile)
                    squares.push_back({projector.RowsRead(f, x, x + kTile, y, y + kTile), f, x, y});
        std::stable_sort(squares.begin(), squares.end(), [](const Square& a, const Square& b) {
            return a.rows.last < b.rows.last;
        });
        std::vector<RgbImage> faces(6, RgbImage(kSide, kSide));
        int written = 0;
        bool overwritten = false;
        for (size_t k = 0; k < squares.size(); ++k) {
            const Square& q = squares[k];
            for (; written <= q.rows.last; ++written) {
                for (size_t later = k; later < squares.size(); ++later)
                    overwritten = overwritten || squares[later].rows.first <= written - ringRows;
                std::copy_n(picture.Row(written), picture.width * 3, ring.Row(written % ringRows));
                projector.PrepareRows(written, written + 1);
            }
            projector.ProjectRect(q.face, q.x, q.x + kTile, q.y, q.y + kTile,
                                  faces[q.face].Row(q.y) + 3 * q.x, kSide * 3);
        }
        EXPECT_FALSE(overwritten) << "the ring is too small for the rows a square reads";
        for (int f = 0; f < 6; ++f)
            EXPECT_TRUE(faces[f].pixels == whole[f].pixels) << "face " << f;
    }
}

}  // namespace
}  // namespace zelvo
