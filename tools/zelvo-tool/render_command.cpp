// zelvo-tool render: one view of a panorama as a PNG, drawn as one frame of the viewer draws it
// and without any display. The viewer object starts its renderer on an offscreen OpenGL context
// (no window: the context draws into a framebuffer of the picture's size), the viewer's loader
// reads the panorama into its tiles, the viewer's panorama drawing draws them under the frame's
// projection, and the picture is read back. No HUD, fades or text: only the panorama.
//
// Depends on: View360 (renderer start, loader, panorama drawing), the panorama layout reader for
// the checks made before anything starts, and the tool's PNG encoder and atomic file writer, so
// that a refused or failed render leaves no PNG behind.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/run_mode.h"  // EnterFolderOf
#include "app/view360.h"
#include "commands.h"
#include "package/decimal_text.h"
#include "package/package.h"
#include "platform/jpeg.h"
#include "render/panorama_file.h"
#include "render/photo.h"
#include "render/projection.h"
#include "tool_files.h"

namespace zelvo::tool {

namespace {

//----------------------------------------------------------------------------------------------
// Constants
//----------------------------------------------------------------------------------------------

constexpr const char* kCommand = "render";
constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 1024;
// Largest picture side: an 8192 x 8192 picture already reads back 192 MB.
constexpr int kMaxSide = 8192;

//----------------------------------------------------------------------------------------------
// Options
//----------------------------------------------------------------------------------------------

struct RenderOptions {
    std::string panorama;
    std::string output;
    // Each angle not given is the start view's: yaw 0, pitch 0 and the start zoom step, or
    // what a panorama photo's metadata asks to open with.
    std::optional<double> yaw;
    std::optional<double> pitch;
    double fov = 0.0;  // 0: the start view's
    int width = kDefaultWidth;
    int height = kDefaultHeight;
};

// A decimal number in the C notation whatever the locale ("35.5"); false for anything else.
bool ParseDegrees(const char* text, double* value) {
    if (!text || !*text)
        return false;
    double v = 0.0;
    if (!ParseDecimal(text, &v) || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

bool ParseOptions(int argc, char** argv, RenderOptions* options, std::string* error) {
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool takesValue = argument == "-o" || argument == "--output" || argument == "--yaw" ||
                                argument == "--pitch" || argument == "--fov" ||
                                argument == "--size";
        if (takesValue && i + 1 >= argc) {
            *error = argument + " needs a value";
            return false;
        }
        if (argument == "-o" || argument == "--output") {
            options->output = argv[++i];
        } else if (argument == "--yaw") {
            if (!ParseDegrees(argv[++i], &options->yaw.emplace())) {
                *error = std::string("--yaw needs a number of degrees, not \"") + argv[i] + "\"";
                return false;
            }
        } else if (argument == "--pitch") {
            if (!ParseDegrees(argv[++i], &options->pitch.emplace()) || *options->pitch < -90.0 ||
                *options->pitch > 90.0) {
                *error =
                    std::string("--pitch needs degrees from -90 to 90, not \"") + argv[i] + "\"";
                return false;
            }
        } else if (argument == "--fov") {
            if (!ParseDegrees(argv[++i], &options->fov) || options->fov <= 0.0 ||
                options->fov >= 180.0) {
                *error = std::string("--fov needs degrees above 0 and below 180, not \"") +
                         argv[i] + "\"";
                return false;
            }
        } else if (argument == "--size") {
            if (!ParseSize(argv[++i], 1, kMaxSide, &options->width, &options->height)) {
                *error = std::string("--size needs WxH, each 1 to ") + std::to_string(kMaxSide) +
                         ", not \"" + argv[i] + "\"";
                return false;
            }
        } else if (argument.size() > 1 && argument[0] == '-') {
            *error = "unknown option " + argument;
            return false;
        } else if (options->panorama.empty()) {
            options->panorama = argument;
        } else {
            *error = "one panorama at a time";
            return false;
        }
    }
    if (options->panorama.empty() || options->output.empty()) {
        *error =
            "usage: zelvo-tool render FILE -o OUT.png [--yaw D] [--pitch D] [--fov D] "
            "[--size WxH]";
        return false;
    }
    return true;
}

//----------------------------------------------------------------------------------------------
// The panorama, checked before the renderer starts
//----------------------------------------------------------------------------------------------

// The offset of the panorama data in the file (0 for a ".360" file, after the program for a
// viewer or screen saver); false with a one-line reason when the file holds no panorama the
// loader could show whole.
bool CheckPanorama(const std::string& path, uint32_t* offset, std::string* error) {
    if (path.size() > static_cast<size_t>(kMaxPath - 1)) {
        *error = "the panorama's path is longer than 259 bytes";
        return false;
    }
    if (IsPhotoName(path.c_str())) {
        // A panorama photo: the loader makes its faces; refused here when it is none.
        std::vector<uint8_t> bytes;
        PhotoInfo info;
        std::string why;
        if (!ReadWholeFile(path, &bytes, &why) ||
            !InspectPhoto(bytes.data(), bytes.size(), &info, &why)) {
            *error = path + ": " + why;
            return false;
        }
        *offset = 0;
        return true;
    }
    const int32_t found = FindPanoramaInFile(path.c_str());
    PanoramaContents contents;
    std::string why;
    if (found < 0 || !ReadPanoramaContents(path.c_str(), &contents, &why)) {
        *error = path + ": " + (why.empty() ? "does not end with a panorama trailer" : why);
        return false;
    }
    for (size_t k = 0; k < contents.images.size(); ++k) {
        const std::string damage = FaceDamage(contents.images[k], k);
        if (!damage.empty()) {
            *error = path + ": " + damage;
            return false;
        }
    }
    *offset = static_cast<uint32_t>(found);
    return true;
}

//----------------------------------------------------------------------------------------------
// The picture
//----------------------------------------------------------------------------------------------

// True when every image of the loaded panorama has its texture and every tile is bound.
bool PanoramaComplete(const PanoramaTiles& tiles, int* firstMissing) {
    for (int k = 0; k < tiles.imageCount; ++k) {
        if (!tiles.imageTexture[k]) {
            *firstMissing = k;
            return false;
        }
    }
    for (int t = 0; t < tiles.tileCount; ++t) {
        if (!tiles.tileTexture[t]) {
            *firstMissing = tiles.tileImage[t];
            return false;
        }
    }
    return tiles.tileCount > 0;
}

// The scene of one frame with the panorama alone: the frame's projection from the field of
// view, the identity world, the viewer's panorama drawing; read back before presenting.
bool DrawView(View360& view, const RenderOptions& options, std::vector<uint8_t>* rgb) {
    RenderDevice& rd = view.renderDevice;
    if (options.yaw)
        view.camera.yaw = *options.yaw;
    if (options.pitch)
        view.camera.pitch = *options.pitch;
    if (options.fov > 0.0)
        view.camera.fov = options.fov;
    if (rd.device->BeginScene() < 0)
        return false;
    const float fovy = static_cast<float>(rd.aspect * view.camera.fov * kRadiansPerDegree);
    rd.projection = PerspectiveFov(fovy, static_cast<float>(rd.aspect), kNearPlane, kFarPlane);
    rd.device->SetTransform(gfx::D3DTRANSFORMSTATE_PROJECTION, rd.projection);
    rd.device->SetTransform(gfx::D3DTRANSFORMSTATE_WORLD, rd.world);
    rd.context->SetClearColor(kBackgroundGrey);
    rd.context->Clear(gfx::D3DCLEAR_TARGET);
    view.DrawPanorama();
    rd.device->EndScene();
    rgb->assign(static_cast<size_t>(options.width) * static_cast<size_t>(options.height) * 3, 0);
    return rd.context->ReadPixels(0, 0, static_cast<uint32_t>(options.width),
                                  static_cast<uint32_t>(options.height), rgb->data()) >= 0;
}

// Starts the viewer's renderer offscreen, loads the panorama as a fresh start of the viewer
// does and draws the view; false with a one-line reason.
bool RenderPanorama(const RenderOptions& options, uint32_t offset, std::vector<uint8_t>* rgb,
                    std::string* error) {
    View360 view(gfx::CreateOpenGLSystem());
    // Windowed without a window: the renderer asks for an offscreen context of this size.
    view.settings.fullScreen = false;
    view.window.handle = nullptr;
    view.window.rect = platform::Rect{0, 0, options.width, options.height};
    if (view.InitD3DX() < 0 || !view.renderDevice.d3dXReady) {
        *error = "no offscreen OpenGL context";
        return false;
    }
    // Without a panorama to start with the renderer opens the chooser; this view has none.
    view.settings.showThumbnails = false;

    // The load of a fresh start (Idle camera, so the zoom range and mip levels follow the
    // panorama's resolution); its frames do not rest, as during the viewer's own loads.
    view.input.loadInProgress = true;
    const int loaded = view.LoadSurfaces_360(options.panorama.c_str(), offset);
    view.input.loadInProgress = false;
    if (loaded != 0 || !view.renderDevice.d3dXReady) {
        *error =
            !view.unshownPanorama.empty()
                ? view.unshownPanorama
                : options.panorama + (loaded == 1 ? ": cannot be read" : ": the renderer failed");
        return false;
    }
    int missing = 0;
    if (!PanoramaComplete(view.tiles, &missing)) {
        *error = options.panorama + ": image " + std::to_string(missing) + " cannot be decoded";
        return false;
    }
    if (!DrawView(view, options, rgb)) {
        *error = "the picture cannot be read back";
        return false;
    }
    return true;
}

int RenderCommand(int argc, char** argv) {
    RenderOptions options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error))
        return Refuse(kCommand, error);
    // A field of view too wide for the picture's height is refused before anything loads.
    const double aspect = double(options.height) / double(options.width);
    if (options.fov > 0.0 && options.fov * aspect >= 180.0)
        return Refuse(kCommand,
                      "--fov is too wide for the picture: height/width x fov must "
                      "stay below 180 degrees");
    // A path longer than the loader's 259-byte panorama name is opened from its own folder;
    // the output is written from the folder the command started in.
    int startFolder = -1;
    if (options.panorama.size() > static_cast<size_t>(kMaxPath - 1)) {
        startFolder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (startFolder < 0)
            return Refuse(kCommand, "the current folder cannot be opened");
        if (!EnterFolderOf(options.panorama.c_str(), &options.panorama, &error))
            return Refuse(kCommand, error);
    }
    uint32_t offset = 0;
    if (!CheckPanorama(options.panorama, &offset, &error))
        return Refuse(kCommand, error);
    std::vector<uint8_t> rgb;
    if (!RenderPanorama(options, offset, &rgb, &error))
        return Refuse(kCommand, error);
    if (startFolder >= 0) {
        const bool back = fchdir(startFolder) == 0;
        close(startFolder);
        if (!back)
            return Refuse(kCommand, "the folder the command started in cannot be entered again");
    }
    std::vector<uint8_t> png;
    if (!EncodePng(rgb, options.width, options.height, &png))
        return Refuse(kCommand, "the PNG cannot be encoded");
    if (!WriteFileAtomically(options.output, png, &error))
        return Refuse(kCommand, options.output + ": " + error);
    return 0;
}

const CommandRegistration kRegistration{{
    "render",
    40,
    "render FILE -o OUT.png [--yaw D] [--pitch D] [--fov D] [--size WxH]",
    "one view of a panorama as PNG, drawn offscreen as the viewer draws it",
    RenderCommand,
}};

}  // namespace

}  // namespace zelvo::tool
