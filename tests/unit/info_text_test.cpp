// The diagnostics text: the 42 lines of the key definitions with every option's value, the
// texture statistics and the device list, long driver texts that must not overrun the buffer,
// the positions the text is drawn at, and numbers in the C locale under a comma locale.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/view360.h"
#include "hud/info_text.h"
#include "support/comma_locale.h"
#include "support/fake_gfx.h"

namespace zelvo {
namespace {

// Cuts the text at each '\n' and drops the '\n' itself, so "a\n\nb\n" gives "a", "", "b", and an
// empty text gives no lines. After the loop start stands just behind the last line end; a tail
// without one leaves it short of text.size() and fails the test, though the lines found so far are
// still returned.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    EXPECT_EQ(start, text.size()) << "every line ends with a line end";
    return lines;
}

// Runs the formatter on a buffer of exactly kKeyTextSize bytes. The '#' fill matters: a zero byte
// left on the stack could otherwise pass for the terminator. The returned length has to equal
// strlen, so it leaves the terminator out, and it has to stay below the buffer size to leave room
// for that terminator.
std::string Format(const View360& v, uint32_t now, TextureMemory memory = {}) {
    char text[kKeyTextSize];
    std::memset(text, '#', sizeof text);
    const size_t n = FormatKeyDefinitions(v, now, memory, text);
    EXPECT_EQ(std::strlen(text), n);
    EXPECT_LT(n, kKeyTextSize);
    return text;
}

// Replaces the whole device list, so nothing of an earlier one stays. The index current is
// zero-based and must name an entry of texts, which therefore cannot be empty. currentDevice is
// assigned last, once the driver texts are in place; snprintf cuts a text longer than driverText
// and still terminates it.
void SetDevices(View360& v, const std::vector<std::string>& texts, int current) {
    v.renderDevice.deviceCount = static_cast<uint32_t>(texts.size());
    v.renderDevice.deviceDescs.assign(texts.size(), gfx::DeviceDesc{});
    for (size_t i = 0; i < texts.size(); ++i)
        std::snprintf(v.renderDevice.deviceDescs[i].driverText,
                      sizeof v.renderDevice.deviceDescs[i].driverText, "%s", texts[i].c_str());
    v.renderDevice.currentDevice = v.renderDevice.deviceDescs[static_cast<size_t>(current)];
}

TEST(KeyDefinitions, TheWholeText) {
    View360 v(nullptr);
    v.window.rect = platform::Rect{0, 0, 1280, 1024};
    v.camera.mode = RelativeXY;
    // 1200 ms before the time handed to Format. The auto-rotate line counts down from 5000, so it
    // has to read 5000 - 1200 = 3800.
    v.input.lastActivityTime = 100000 - 1200;
    v.tiles.decodeSize = 1024;
    // With -1 no size is chosen, and the [T] line is expected to show 1024, the decode size,
    // instead of the setting.
    v.settings.textureSize = -1;
    v.renderDevice.caps.maxTextureWidth = 8192;
    SetDevices(v, {":0 llvmpipe", ":1 Mesa Intel"}, 1);
    // The figures are total, free and expected use. Used is 64 - 32 = 32 MB against an expected
    // 12, and available is the free 32 MB against 64 - 12 = 52.
    const std::string text = Format(v, 100000, TextureMemory{64u << 20, 32u << 20, 12u << 20});
    // The device part has nine rows whatever the number of devices: here two are filled and seven
    // hold blanks only. That fixes the text at 42 lines and lets the other tests address a line by
    // its number.
    const std::vector<std::string> expected = {
        "Key Definitions:",
        "",
        "    [Left Mouse Button, Space] - Go to the nearest area",
        "    [Mouse, Cursor Keys] - Navigate",
        "    [Mouse Wheel, Page Up/Down] - Zoom",
        "    [Home] - Stop Rotation",
        "    [Enter] - Select / Next",
        "    [F5] - Save as screen-saver",
        "",
        "    [N]  - Next Device",
        "    [W]  - Windowed (OFF)",
        "    [S]  - Screen Dimentions (1280 x 1024)",
        "    [B]  - Screen Bits-per-pixel (16)",
        "    [V]  - Vertical Sync (OFF)",
        "    [R]  - Show Frame Rate (OFF)",
        "    [D]  - Dithering (ON)",
        "    [C]  - Rotate Mode (Relative X,Y)",
        "    [A]  - Toggle auto-rotate (OFF - 3800)",
        "    [F]  - Sampler Filter (LINEAR)",
        "    [M]  - Texture Format (16-bit)",
        "    [T]  - Texture Size (1024)",
        "    [U]  - Use Mipmaps (ON)",
        "    [F1] - Help (OFF)",
        "    [F9] - Display Thumbnails (OFF)",
        "",
        "    Surfaces = (0 total, 0 allocated, 0 lost)",
        "    Original Texture Size = 1024",
        "    Maximum Texture Size = 8192",
        "    Used Texture Memory = 32 MB of 64 MB (should be 12 MB)",
        "    Available Texture Memory = 32 MB of 64 MB (should be 52 MB)",
        "",
        "    Device Drivers:",
        "         1 :0 llvmpipe",
        "      x 2 :1 Mesa Intel",
        "       ",
        "       ",
        "       ",
        "       ",
        "       ",
        "       ",
        "       ",
        "",
    };
    EXPECT_EQ(Lines(text), expected);
}

TEST(KeyDefinitions, OptionValues) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing; each
        // changes just the viewer it is handed.
        void (*set)(View360&);
        int line;  // 1-based
        const char* text;
    };
    // Each case names one change from a new viewer's settings and the one line that shows it. The
    // cases marked odd use values without a name of their own, which have to print "?" and not a
    // neighbouring option. Without full screen the colour depth reads DEFAULT, whatever screenBits
    // holds.
    const Case cases[] = {
        {"preview windowed", [](View360& v) { v.settings.fullScreen = false; }, 11,
         "    [W]  - Windowed (ON)"},
        {"preview bits", [](View360& v) { v.settings.fullScreen = false; }, 13,
         "    [B]  - Screen Bits-per-pixel (DEFAULT)"},
        {"32 bits", [](View360& v) { v.settings.screenBits = 32; }, 13,
         "    [B]  - Screen Bits-per-pixel (32)"},
        {"odd bits", [](View360& v) { v.settings.screenBits = 24; }, 13,
         "    [B]  - Screen Bits-per-pixel (?)"},
        {"absolute", [](View360& v) { v.camera.mode = Absolute; }, 17,
         "    [C]  - Rotate Mode (Absolute)"},
        {"relative x", [](View360& v) { v.camera.mode = RelativeX; }, 17,
         "    [C]  - Rotate Mode (Relative X)"},
        {"link", [](View360& v) { v.camera.mode = LinkPending; }, 17,
         "    [C]  - Rotate Mode (-Wait-)"},
        {"rotating, time passed",
         [](View360& v) {
             v.camera.mode = Automatic;
             // Format is called with the time 6000, so the countdown gives 5000 - 6000 = -1000.
             // The negative number is printed as it is, not held at 0.
             v.input.lastActivityTime = 0;
         },
         18, "    [A]  - Toggle auto-rotate (ON - -1000)"},
        {"point", [](View360& v) { v.settings.filter = 1; }, 19,
         "    [F]  - Sampler Filter (POINT)"},
        {"anisotropic", [](View360& v) { v.settings.filter = 3; }, 19,
         "    [F]  - Sampler Filter (2X ANISOTROPIC)"},
        {"16x",
         [](View360& v) {
             v.settings.filter = 3;
             v.settings.anisotropy = 16;
         },
         19, "    [F]  - Sampler Filter (16X ANISOTROPIC)"},
        {"odd anisotropy",
         [](View360& v) {
             // Under filter 3 the name comes from anisotropy, so an unlisted 3 there gives "?"
             // although the filter itself is a known one.
             v.settings.filter = 3;
             v.settings.anisotropy = 3;
         },
         19, "    [F]  - Sampler Filter (?)"},
        {"odd filter", [](View360& v) { v.settings.filter = 5; }, 19,
         "    [F]  - Sampler Filter (?)"},
        {"24-bit", [](View360& v) { v.settings.textureFormat = 1; }, 20,
         "    [M]  - Texture Format (24-bit)"},
        {"32-bit", [](View360& v) { v.settings.textureFormat = 3; }, 20,
         "    [M]  - Texture Format (32-bit)"},
        {"dxt1", [](View360& v) { v.settings.textureFormat = 18; }, 20,
         "    [M]  - Texture Format (DXT1 compression)"},
        {"grey", [](View360& v) { v.settings.textureFormat = 11; }, 20,
         "    [M]  - Texture Format (8-bit B/W)"},
        {"odd format", [](View360& v) { v.settings.textureFormat = 2; }, 20,
         "    [M]  - Texture Format (?)"},
        {"size set", [](View360& v) { v.settings.textureSize = 256; }, 21,
         "    [T]  - Texture Size (256)"},
        {"odd size", [](View360& v) { v.settings.textureSize = 128; }, 21,
         "    [T]  - Texture Size (?)"},
        {"exit reminder", [](View360& v) { v.settings.exitReminder = true; }, 23,
         "    [F1] - Help (ON)"},
        {"help", [](View360& v) { v.settings.showHelp = true; }, 23, "    [F1] - Help (ON)"},
        {"grid", [](View360& v) { v.settings.showThumbnails = true; }, 24,
         "    [F9] - Display Thumbnails (ON)"},
    };
    for (const Case& c : cases) {
        // A new viewer for each case keeps the change of one case out of the next.
        View360 v(nullptr);
        c.set(v);
        const std::vector<std::string> lines = Lines(Format(v, 6000));
        // Checked before the indexing below, which would read past the end of a shorter list. As
        // an ASSERT it also ends the test, so the cases after a failing one do not run.
        ASSERT_EQ(lines.size(), 42u) << c.what;
        EXPECT_EQ(lines[static_cast<size_t>(c.line - 1)], c.text) << c.what;
    }
}

TEST(KeyDefinitions, SurfacesCountTexturesThatExistAndThoseLost) {
    testing::FakeGfx fake = testing::MakeFakeGfx();
    View360 v(nullptr);
    std::unique_ptr<gfx::Context> context;
    ASSERT_EQ(fake.system->CreateContextEx(gfx::ContextParams{}, &context), gfx::S_OK);
    gfx::SurfaceDesc desc;
    desc.width = desc.height = 64;
    // Only slots 0 to 5 count. Of the textures made below, 0, 2 and 3 lie within them and give "3
    // allocated"; slot 7 is filled too but must not be counted. Slot 3 is lost and still counts as
    // allocated.
    v.tiles.imageCount = 6;
    for (int i : {0, 2, 3, 7})
        ASSERT_EQ(context->GetDD()->CreateSurface(desc, &v.tiles.imageTexture[i]), 0);
    // The cast holds because the fake context hands out FakeTexture objects; with another graphics
    // layer behind v it would be invalid.
    static_cast<testing::FakeTexture*>(v.tiles.imageTexture[3].get())->lost = true;
    static_cast<testing::FakeTexture*>(v.tiles.imageTexture[7].get())->lost = true;  // beyond 6
    EXPECT_EQ(Lines(Format(v, 0))[25], "    Surfaces = (6 total, 3 allocated, 1 lost)");
    // Locals are destroyed in reverse order, so context goes before v. Without this loop the
    // textures held by v would outlive the context that made them.
    for (auto& t : v.tiles.imageTexture)
        t.reset();
}

TEST(KeyDefinitions, MemoryFiguresWrapAsUnsignedNumbers) {
    View360 v(nullptr);
    // Free above total and expected above total: the differences wrap.
    const std::vector<std::string> lines =
        Lines(Format(v, 0, TextureMemory{10u << 20, 12u << 20, 11u << 20}));
    // 10 MB total less 12 MB free is -2 MB, which wraps at 4096 MB to 4094. In the next line the
    // expected remainder, 10 - 11 = -1 MB, becomes 4095 in the same way.
    EXPECT_EQ(lines[28], "    Used Texture Memory = 4094 MB of 10 MB (should be 11 MB)");
    EXPECT_EQ(lines[29], "    Available Texture Memory = 12 MB of 10 MB (should be 4095 MB)");
    // Fractions of a megabyte are dropped.
    EXPECT_EQ(Lines(Format(v, 0, TextureMemory{(3u << 20) - 1, 0, 0}))[28],
              "    Used Texture Memory = 2 MB of 2 MB (should be 0 MB)");
}

TEST(KeyDefinitions, LongDriverTextsAreCutToFitTheBuffer) {
    View360 v(nullptr);
    v.window.rect = platform::Rect{0, 0, 1280, 1024};
    std::vector<std::string> texts;
    for (int i = 0; i < 9; ++i) {
        // 255 bytes, with two-byte characters that must not be cut in half.
        std::string t = ":" + std::to_string(i) + " ";
        // The text starts with 3 bytes and grows by 2, so the loop stops at exactly 253 after 125
        // characters, and the text ends on a whole one.
        while (t.size() < 253)
            t += "\xC3\xA9";
        texts.push_back(t.substr(0, 255));
    }
    // Index 4 marks the fifth row, where the loop below looks for "x 5".
    SetDevices(v, texts, 4);
    const std::string text = Format(v, 0);
    EXPECT_LE(text.size(), kKeyTextSize - 1);
    EXPECT_GE(text.size(), kKeyTextSize - 2);  // filled, less a byte of a character not cut
    const std::vector<std::string> lines = Lines(text);
    // All 42 lines must survive the cut: the space has to come out of the driver texts, not out of
    // the rows or the blank line that ends the text.
    ASSERT_EQ(lines.size(), 42u);
    EXPECT_EQ(lines[31], "    Device Drivers:");
    EXPECT_EQ(lines[41], "");
    for (int k = 1; k <= 9; ++k) {
        const std::string& line = lines[static_cast<size_t>(31 + k)];
        // The marked row is one column narrower: in "x 5" the digit stands at index 8 of the line,
        // in the other rows at index 9.
        const std::string marker = k == 5 ? "x 5" : "   " + std::to_string(k);
        // rfind from position 0 can match only at the very start, so this tests for a prefix
        // without searching the long line.
        EXPECT_EQ(line.rfind("      " + marker + " ", 0), 0u) << line.substr(0, 20);
    }
    // The first devices keep their whole text; what is cut ends on a whole character.
    EXPECT_EQ(lines[32], "         1 " + texts[0]);
    for (const std::string& line : lines) {
        const size_t n = line.size();
        if (n > 0) {
            // 0xC3 is the first byte of the two-byte character used above, so a line ending in it
            // was cut in half. The cast is needed where char is signed, since the byte would then
            // compare as a negative number.
            EXPECT_NE(static_cast<unsigned char>(line[n - 1]), 0xC3u);
        }
    }
}

//----------------------------------------------------------------------------------------------
// Drawing
//----------------------------------------------------------------------------------------------

class DiagnosticsTest : public ::testing::Test {
  protected:
    // The record is taken out of fake before its system moves into the viewer, so the tests can
    // read what the viewer drew. The context has to be made as well: without one DrawDiagnostics
    // draws nothing, as the last test here shows.
    void SetUp() override {
        testing::FakeGfx fake = testing::MakeFakeGfx();
        record = fake.record;
        v = std::make_unique<View360>(std::move(fake.system));
        ASSERT_EQ(v->graphics->CreateContextEx(gfx::ContextParams{}, &v->renderDevice.context),
                  gfx::S_OK);
        v->window.rect = platform::Rect{0, 0, 800, 600};
        std::snprintf(v->currentPanorama.name, sizeof v->currentPanorama.name, "%s",
                      "pano/360x180\xC2\xB0 Hall.360");
        v->camera.yaw = 35.5;
        v->camera.pitch = -4.25;
        v->camera.fov = 83.97441;
        v->camera.rotateX = 1.5;
        v->camera.rotateY = -12.125;
    }
    std::shared_ptr<testing::FakeRecord> record;
    std::unique_ptr<View360> v;
};

TEST_F(DiagnosticsTest, TextAtItsPositionsInBlack) {
    v->DrawDiagnostics(0, 64u << 20, 32u << 20, 0);
    ASSERT_EQ(record->texts.size(), 7u);
    struct Expected {
        int x, y;
        std::string text;
    };
    // Positions are in window pixels before the shift of 2 that the checks add: x = 20 is recorded
    // as 22 / 800 = 0.0275. The "+" starts 7 pixels left of and 11 above the window's centre at
    // (400, 300).
    const Expected expected[] = {
        {20, 20, "pano/360x180\xC2\xB0 Hall.360"},
        {20, 40, ModulePath()},
        {20, 80, "    Coordinate = 35.50, -4.25"},
        {20, 100, "    Field of View = 83.97"},
        {20, 120, "    Rotate =    1.50000,  -12.12500"},
        {20, 160, ""},
        {393, 289, "+"},
    };
    for (size_t i = 0; i < 7; ++i) {
        const testing::FakeText& t = record->texts[i];
        EXPECT_FLOAT_EQ(t.x, (expected[i].x + 2) / 800.0f) << i;
        EXPECT_FLOAT_EQ(t.y, (expected[i].y + 2) / 600.0f) << i;
        EXPECT_EQ(t.color, 0xFF000000u);
        // Entry 5 is the 42-line key text, so it is left empty in the table and checked in part
        // after the loop.
        if (i != 5) {
            EXPECT_EQ(t.text, expected[i].text);
        }
    }
    EXPECT_EQ(record->texts[5].text.rfind("Key Definitions:\n\n", 0), 0u);
    EXPECT_NE(record->texts[5].text.find("Used Texture Memory = 32 MB of 64 MB"),
              std::string::npos);
}

TEST_F(DiagnosticsTest, NumbersInTheCLocaleUnderAnyUserLocale) {
    // While comma lives, printf-style output can write 35,50 for 35.50, so it has to stay in scope
    // through the drawing.
    testing::CommaLocale comma;
    if (!comma.Active())
        GTEST_SKIP() << "no de_DE locale can be made here";
    v->DrawDiagnostics(0, 0, 0, 0);
    ASSERT_EQ(record->texts.size(), 7u);
    EXPECT_EQ(record->texts[2].text, "    Coordinate = 35.50, -4.25");
    EXPECT_EQ(record->texts[4].text, "    Rotate =    1.50000,  -12.12500");
}

TEST(DiagnosticsWithoutContext, DrawsNothing) {
    // A recording layer whose context was never made.
    testing::FakeGfx fake = testing::MakeFakeGfx();
    View360 v(std::move(fake.system));
    v.window.rect = platform::Rect{0, 0, 800, 600};
    v.DrawDiagnostics(0, 0, 0, 0);
    v.DrawInfoText(0, 0, "x");
    // The streamed part runs only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(fake.record->texts.empty()) << fake.record->texts.front().text;
    EXPECT_TRUE(fake.record->draws.empty());
    EXPECT_TRUE(fake.log->calls.empty()) << fake.log->calls.front();
}

}  // namespace
}  // namespace zelvo
