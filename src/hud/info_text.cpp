// The help and status text: while the diagnostics display is on, every frame writes which
// panorama and program are shown, the camera's values, the key definitions with the value of
// every option, the texture statistics and the rendering devices, and marks the screen centre.
//
// All text goes into fixed buffers (the frame allocates nothing) and numbers are formatted in
// the C locale, so that "35.50" reads the same under every user locale.
//
// Depends on: the graphics layer's debug text (renderDevice.context).
#include "hud/info_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/c_locale.h"

namespace zelvo {

//----------------------------------------------------------------------------------------------
// Formatting helpers
//----------------------------------------------------------------------------------------------

namespace {

// Appends formatted text to a fixed buffer; what does not fit is dropped, never written past.
class TextWriter {
  public:
    TextWriter(char* buffer, size_t size) : buffer_(buffer), size_(size) { buffer_[0] = 0; }
    __attribute__((format(printf, 2, 3))) void Add(const char* format, ...) {
        if (length_ + 1 >= size_)
            return;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buffer_ + length_, size_ - length_, format, args);
        va_end(args);
        if (n < 0)
            return;
        length_ += static_cast<size_t>(n);
        if (length_ > size_ - 1)
            length_ = size_ - 1;
    }
    size_t Length() const { return length_; }
    size_t Room() const { return size_ - 1 - length_; }

  private:
    char* buffer_;
    size_t size_;
    size_t length_ = 0;
};

const char* OnOff(bool on) {
    return on ? "ON" : "OFF";
}

const char* ScreenBitsLabel(const ViewerSettings& s) {
    if (!s.fullScreen)
        return "DEFAULT";
    if (s.screenBits == 16)
        return "16";
    if (s.screenBits == 32)
        return "32";
    return "?";
}

const char* ModeLabel(int32_t mode) {
    switch (mode) {
        case Absolute:
            return "Absolute";
        case Automatic:
            return "Automatic";
        case RelativeX:
            return "Relative X";
        case RelativeXY:
            return "Relative X,Y";
        default:
            return "-Wait-";
    }
}

const char* FilterLabel(const ViewerSettings& s) {
    if (s.filter == 1)
        return "POINT";
    if (s.filter == 2)
        return "LINEAR";
    if (s.filter == 3) {
        switch (s.anisotropy) {
            case 2:
                return "2X ANISOTROPIC";
            case 4:
                return "4X ANISOTROPIC";
            case 8:
                return "8X ANISOTROPIC";
            case 16:
                return "16X ANISOTROPIC";
            default:
                return "?";
        }
    }
    return "?";
}

const char* FormatLabel(int32_t format) {
    switch (format) {
        case 3:
            return "32-bit";
        case 1:
            return "24-bit";
        case 4:
            return "16-bit";
        case 18:
            return "DXT1 compression";
        case 11:
            return "8-bit B/W";
        default:
            return "?";
    }
}

const char* SizeLabel(int32_t size) {
    switch (size) {
        case 256:
            return "256";
        case 512:
            return "512";
        case 1024:
            return "1024";
        case 2048:
            return "2048";
        default:
            return "?";
    }
}

// Bytes of a driver text that fit in `room`, cut back to the start of a UTF-8 character.
size_t FittingLength(const char* text, size_t length, size_t room) {
    if (length <= room)
        return length;
    size_t n = room;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

// The marker of device slot k (1..9): "x k" for the device in use, "   k" for the others.
void SlotMarker(int k, bool inUse, char marker[8]) {
    std::snprintf(marker, 8, inUse ? "x %d" : "   %d", k);
}

// Lines 33 to 42: one line per device slot, then the empty line. Driver texts share what room
// the buffer has left; every slot line and the last line always fit.
void AddDeviceLines(const RenderDevice& rd, TextWriter* w) {
    constexpr int kSlots = 9;
    constexpr size_t kLineFrame = 6 + 1 + 1;  // indent, the space, the line end
    const uint32_t listed = static_cast<uint32_t>(rd.deviceDescs.size());
    const uint32_t count = rd.deviceCount < listed ? rd.deviceCount : listed;
    const char* currentText = rd.currentDevice.driverText;
    const size_t currentLength = strnlen(currentText, sizeof rd.currentDevice.driverText);

    char markers[kSlots][8];
    const char* texts[kSlots];
    size_t lengths[kSlots];
    for (int k = 1; k <= kSlots; ++k) {
        markers[k - 1][0] = 0;
        texts[k - 1] = "";
        lengths[k - 1] = 0;
        if (static_cast<uint32_t>(k) > count)
            continue;
        const gfx::DeviceDesc& desc = rd.deviceDescs[k - 1];
        const size_t length = strnlen(desc.driverText, sizeof desc.driverText);
        const bool inUse =
            length == currentLength && std::memcmp(desc.driverText, currentText, length) == 0;
        SlotMarker(k, inUse, markers[k - 1]);
        texts[k - 1] = desc.driverText;
        lengths[k - 1] = length;
    }
    for (int i = 0; i < kSlots; ++i) {
        size_t reserved = 1;  // line 42
        for (int j = i + 1; j < kSlots; ++j)
            reserved += kLineFrame + std::strlen(markers[j]);
        const size_t frame = kLineFrame + std::strlen(markers[i]);
        const size_t room = w->Room() > reserved + frame ? w->Room() - reserved - frame : 0;
        const size_t take = FittingLength(texts[i], lengths[i], room);
        w->Add("      %s %.*s\n", markers[i], static_cast<int>(take), texts[i]);
    }
    w->Add("\n");
}

// Panorama textures that exist, and those of them that were lost with the device.
void CountSurfaces(const PanoramaTiles& tiles, int32_t* allocated, int32_t* lost) {
    *allocated = *lost = 0;
    int32_t n = tiles.imageCount;
    if (n > kMaxTiles)
        n = kMaxTiles;
    for (int32_t i = 0; i < n; ++i) {
        const gfx::Texture* t = tiles.imageTexture[i].get();
        if (!t)
            continue;
        ++*allocated;
        if (t->IsLost() != 0)
            ++*lost;
    }
}

}  // namespace

//----------------------------------------------------------------------------------------------
// The key definitions
//----------------------------------------------------------------------------------------------

size_t FormatKeyDefinitions(const View360& v, uint32_t now, const TextureMemory& memory,
                            char text[kKeyTextSize]) {
    CLocaleScope numbersInCLocale;
    const ViewerSettings& s = v.settings;
    const int32_t textureSize = s.textureSize != -1 ? s.textureSize : v.tiles.decodeSize;
    const int32_t untilRotation =
        static_cast<int32_t>(v.input.idleDelay + v.input.lastActivityTime - now);
    int32_t allocated = 0, lost = 0;
    CountSurfaces(v.tiles, &allocated, &lost);
    const uint32_t total = memory.total, free = memory.free, expected = memory.expected;

    TextWriter w(text, kKeyTextSize);
    w.Add("Key Definitions:\n");
    w.Add("\n");
    w.Add("    [Left Mouse Button, Space] - Go to the nearest area\n");
    w.Add("    [Mouse, Cursor Keys] - Navigate\n");
    w.Add("    [Mouse Wheel, Page Up/Down] - Zoom\n");
    w.Add("    [Home] - Stop Rotation\n");
    w.Add("    [Enter] - Select / Next\n");
    w.Add("    [F5] - Save as screen-saver\n");
    w.Add("\n");
    w.Add("    [N]  - Next Device\n");
    w.Add("    [W]  - Windowed (%s)\n", OnOff(!s.fullScreen));
    w.Add("    [S]  - Screen Dimentions (%d x %d)\n", v.window.rect.right, v.window.rect.bottom);
    w.Add("    [B]  - Screen Bits-per-pixel (%s)\n", ScreenBitsLabel(s));
    w.Add("    [V]  - Vertical Sync (%s)\n", OnOff(s.verticalSync));
    w.Add("    [R]  - Show Frame Rate (%s)\n", OnOff(s.showFrameRate));
    w.Add("    [D]  - Dithering (%s)\n", OnOff(s.dithering));
    w.Add("    [C]  - Rotate Mode (%s)\n", ModeLabel(v.camera.mode));
    w.Add("    [A]  - Toggle auto-rotate (%s - %d)\n", OnOff(v.camera.mode == Automatic),
          untilRotation);
    w.Add("    [F]  - Sampler Filter (%s)\n", FilterLabel(s));
    w.Add("    [M]  - Texture Format (%s)\n", FormatLabel(s.textureFormat));
    w.Add("    [T]  - Texture Size (%s)\n", SizeLabel(textureSize));
    w.Add("    [U]  - Use Mipmaps (%s)\n", OnOff(s.useMipmaps));
    w.Add("    [F1] - Help (%s)\n", OnOff(s.showHelp || s.exitReminder));
    w.Add("    [F9] - Display Thumbnails (%s)\n", OnOff(s.showThumbnails));
    w.Add("\n");
    w.Add("    Surfaces = (%d total, %d allocated, %d lost)\n", v.tiles.imageCount, allocated,
          lost);
    w.Add("    Original Texture Size = %d\n", v.tiles.decodeSize);
    w.Add("    Maximum Texture Size = %d\n",
          static_cast<int32_t>(v.renderDevice.caps.maxTextureWidth));
    // Megabytes of unsigned byte counts; a negative difference wraps.
    w.Add("    Used Texture Memory = %ld MB of %ld MB (should be %ld MB)\n",
          static_cast<long>((total - free) >> 20), static_cast<long>(total >> 20),
          static_cast<long>(expected >> 20));
    w.Add("    Available Texture Memory = %ld MB of %ld MB (should be %ld MB)\n",
          static_cast<long>(free >> 20), static_cast<long>(total >> 20),
          static_cast<long>((total - expected) >> 20));
    w.Add("\n");
    w.Add("    Device Drivers:\n");
    AddDeviceLines(v.renderDevice, &w);
    return w.Length();
}

//----------------------------------------------------------------------------------------------
// Drawing
//----------------------------------------------------------------------------------------------

void View360::DrawInfoText(int32_t x, int32_t y, const char* text, uint32_t colour) {
    const float right = static_cast<float>(window.rect.right);
    const float bottom = static_cast<float>(window.rect.bottom);
    if (!renderDevice.context || right <= 0 || bottom <= 0)
        return;
    renderDevice.context->DrawDebugText(static_cast<float>(x + 2) / right,
                                        static_cast<float>(y + 2) / bottom, colour, text);
}

void View360::DrawDiagnostics(uint32_t now, uint32_t totalMemory, uint32_t freeMemory,
                              uint32_t expectedMemory) {
    CLocaleScope numbersInCLocale;
    char line[256];
    DrawInfoText(20, 20, currentPanorama.name);
    DrawInfoText(20, 40, ModulePath());
    std::snprintf(line, sizeof line, "    Coordinate = %.2f, %.2f", camera.yaw, camera.pitch);
    DrawInfoText(20, 80, line);
    std::snprintf(line, sizeof line, "    Field of View = %.2f", camera.fov);
    DrawInfoText(20, 100, line);
    std::snprintf(line, sizeof line, "    Rotate = %10.5f, %10.5f", camera.rotateX, camera.rotateY);
    DrawInfoText(20, 120, line);
    char keys[kKeyTextSize];
    FormatKeyDefinitions(*this, now, TextureMemory{totalMemory, freeMemory, expectedMemory}, keys);
    DrawInfoText(20, 160, keys);
    DrawInfoText(window.rect.right / 2 - 7, window.rect.bottom / 2 - 11, "+");
}

}  // namespace zelvo
