// A small anti-aliased painter for the built-in pictures: shapes given as signed distances,
// text through stb_truetype, soft shadows by blurring, and the split of a painted sheet into
// the mask and picture pair that the viewer blends (target * (1 - mask), then
// picture + target * (1 - picture)).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace make_assets {

// Constants --------------------------------------------------------------------------------

// Picture texels at least this bright (largest channel, 0..255) stay visible through the
// viewer's colour key even after compression, 5-6-5 dithering and truncation: a 5-bit channel
// keeps values from 8 up, the dither may pull a value down by 7, the compression by a little.
inline constexpr int kMinInk = 20;

// Types ------------------------------------------------------------------------------------

struct Color {
    float r = 0, g = 0, b = 0;
};

// A colour from 0xRRGGBB.
Color Hex(uint32_t rgb);
// Linear blend of two colours, t = 0 gives a.
Color Mix(Color a, Color b, float t);

// Colour of a shape at a pixel centre.
using Shader = std::function<Color(float x, float y)>;
// Signed distance in pixels from a point to a shape's outline, negative inside.
using Sdf = std::function<float(float x, float y)>;

Shader Solid(Color c);
// Top-to-bottom gradient between the rows y0 and y1.
Shader VerticalGradient(float y0, Color top, float y1, Color bottom);

// Shapes.
Sdf RoundRect(float x0, float y0, float x1, float y1, float radius);
Sdf Circle(float cx, float cy, float radius);
// A line from a to b with round ends, `radius` wide on each side.
Sdf Capsule(float ax, float ay, float bx, float by, float radius);
Sdf Union(Sdf a, Sdf b);
Sdf Subtract(Sdf a, Sdf b);
Sdf Intersect(Sdf a, Sdf b);
// The outline of a shape, `width` wide, centred on it.
Sdf Outline(Sdf shape, float width);

// A rectangle of pixels: [x0, x1) x [y0, y1).
struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// A coverage map (0..1 per pixel), for text and for shadows.
class Layer {
  public:
    Layer(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }
    float At(int x, int y) const;
    float& Ref(int x, int y) { return v_[static_cast<size_t>(y) * width_ + x]; }
    // Adds coverage, saturating at 1.
    void Add(int x, int y, float c);
    // Fills with a shape's anti-aliased coverage.
    void AddShape(Box box, const Sdf& sdf);
    // Gaussian-like blur (three box passes) of the given radius in pixels.
    void Blur(float radius);
    // Multiplies every value by gain and clamps to 1 (thickens a blurred halo).
    void Gain(float gain);

  private:
    int width_, height_;
    std::vector<float> v_;
};

// A TrueType face with kerning, from a file.
class Font {
  public:
    Font() = default;
    // The face info points into the font's own bytes, so a font is never copied.
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    // Loads the font file; false with a reason when it is missing or no font.
    bool Load(const std::string& path, std::string* error);
    // Advance width of UTF-8 text at em size `size` (pixels), horizontal scale `scaleX`.
    float Measure(const std::string& text, float size, float scaleX = 1.0f) const;
    // Adds the coverage of UTF-8 text with its pen starting at (x, baseline).
    void Draw(Layer* layer, const std::string& text, float x, float baseline, float size,
              float scaleX = 1.0f) const;
    // Top and bottom of the ink of one code point relative to the baseline (y down), and its
    // left and right ink extent from the pen, at the given size.
    void InkBox(uint32_t codepoint, float size, float scaleX, float* left, float* top, float* right,
                float* bottom) const;
    // Ascent above the baseline at the size (pixels, positive).
    float Ascent(float size) const;
    float Descent(float size) const;
    float AdvanceOf(uint32_t codepoint, float size) const;

  private:
    std::vector<unsigned char> data_;
    std::vector<unsigned char> info_;  // an stbtt_fontinfo, kept opaque here
};

// Decodes UTF-8 into code points (malformed bytes become U+FFFD).
std::vector<uint32_t> DecodeUtf8(const std::string& text);

// A painted sheet: premultiplied colour and coverage per pixel, painted over one another.
class Canvas {
  public:
    Canvas(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }
    // Paints colour c with opacity a over pixel (x, y).
    void Paint(int x, int y, Color c, float a);
    // Paints a shape inside box.
    void Fill(Box box, const Sdf& sdf, const Shader& shader, float opacity = 1.0f);
    // Paints a coverage layer placed at (dx, dy), only inside clip.
    void FillLayer(const Layer& layer, int dx, int dy, const Shader& shader, float opacity,
                   Box clip);
    void FillLayer(const Layer& layer, int dx, int dy, const Shader& shader, float opacity = 1.0f);
    // Paints UTF-8 text with its pen starting at (x, baseline).
    void Text(const Font& font, const std::string& text, float x, float baseline, float size,
              const Shader& shader, float opacity = 1.0f);
    // Coverage of pixel (x, y).
    float Alpha(int x, int y) const;
    // Paints a dark soft halo around the ink of layer (placed at dx, dy): the ink blurred by
    // radius, thickened by gain, at the opacity; only inside clip, fading out over the two
    // pixels next to its edge. Keeps light ink readable over bright scenery.
    void Halo(const Layer& ink, int dx, int dy, float radius, float gain, float opacity, Box clip);

    // Splits the sheet into the picture (premultiplied colour) and the mask that together
    // reproduce it over any background, as 8-bit RGB rows. Pixels without coverage are pure
    // black in both. Coloured texels of the picture never fall below kMinInk where the sprite
    // is substantially opaque, so the colour key cannot punch holes into them; pure black
    // paint stays black (keyed), as it only darkens through the mask.
    void Split(std::vector<uint8_t>* picture, std::vector<uint8_t>* mask) const;

    // The sheet as straight (not premultiplied) 8-bit RGBA rows, for pictures with their own
    // transparency such as the application icon.
    void Rgba(std::vector<uint8_t>* rgba) const;

  private:
    int width_, height_;
    std::vector<float> rgb_;    // premultiplied
    std::vector<float> alpha_;  // coverage
};

}  // namespace make_assets
