// The one viewer object. All state of the running viewer lives in View360: its sub-states are
// plain records below, each owned by the subsystem whose folder implements it. Methods are
// grouped by the file that holds them; free helpers that need no object live beside them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx.h"
#include "platform/platform.h"
#include "render/panorama_file.h"  // the layout limits that size PanoramaTiles

namespace zelvo {

using gfx::HRESULT;

inline constexpr int kMaxPath = 260;  // names and paths: at most 259 bytes and the NUL
inline constexpr const char* kWindowClass = "360x180\xC2\xB0 Zelvo";
inline constexpr const char* kWindowTitle = "360x180\xC2\xB0 Zelvo";

//----------------------------------------------------------------------------------------------
// Application shell (src/app)
//----------------------------------------------------------------------------------------------

struct RunMode {
    bool screenSaver = false;
    // Started on a file (not as a screen saver, without a Package): the current folder is the
    // file's own, and its link file is read after the program's.
    bool inFileFolder = false;
};

struct CurrentPanorama {
    char name[kMaxPath] = {};
    uint32_t dataOffset = 0;
};

struct Window {
    bool classInstance = false;  // the window class is registered
    platform::WindowHandle handle = nullptr;
    platform::WindowHandle ownWindow = nullptr;  // the window made by Create (hidden in preview)
    platform::Rect rect;
    platform::Rect desktopRect;
};

struct FrameClock {
    int64_t frequency = 1000;
    double lastTime = 0.0;
    double delta = 0.05;
    double rateWindowStart = 0.0;
    int32_t framesInWindow = 0;
    double frameRate = 0.0;
};

struct SaverCycle {
    double intervalSec = 0.0;
    double lastSwitch = 0.0;
};

//----------------------------------------------------------------------------------------------
// Package and distribution (src/package)
//----------------------------------------------------------------------------------------------

struct CatalogEntry {
    char name[kMaxPath] = {};
    std::unique_ptr<gfx::Texture> thumbnail;
    uint32_t textureWidth = 0;
    uint32_t textureHeight = 0;
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    int32_t dataOffset = 0;
};

struct ThumbnailGrid {
    int32_t marginX = 8;
    int32_t marginY = 8;
    uint32_t maxWidth = 0;
    uint32_t maxHeight = 0;
    int32_t spacing = 4;
    int32_t loadedCount = 0;
    int32_t nextToLoad = 0;
    uint32_t columns = 0;
    uint32_t rows = 0;
    int32_t firstVisible = 0;
    float scrollPosition = 0.0f;
};

struct Catalogue {
    bool built = false;
    ThumbnailGrid grid;
    int32_t count = 0;
    int32_t current = 0;
    std::vector<CatalogEntry> entries;
    // Further folders (each ending in '/') whose panoramas the viewer's list holds after the
    // current folder's: the subfolders of the user's pictures when the viewer opened those.
    std::vector<std::string> subfolders;
};

//----------------------------------------------------------------------------------------------
// Rendering (src/render)
//----------------------------------------------------------------------------------------------

// The light grey a frame clears to while no panorama is shown, also behind the tool's views.
inline constexpr uint32_t kBackgroundGrey = 0xE5E5E5;

struct RenderDevice {
    uint32_t deviceCount = 0;
    int32_t deviceIndex = -1;
    std::vector<gfx::DeviceDesc> deviceDescs;
    gfx::DeviceDesc currentDevice;
    gfx::DeviceCaps caps;
    gfx::Device* device = nullptr;     // borrowed from the context
    gfx::Direct3D* d3d = nullptr;      // borrowed from the context
    gfx::DirectDraw* ddraw = nullptr;  // borrowed from the context
    gfx::Viewport viewport;
    std::unique_ptr<gfx::Context> context;
    bool d3dXReady = false;
    double aspect = 0.0;
    gfx::Matrix projection = gfx::Matrix::Identity();
    gfx::Matrix world = gfx::Matrix::Identity();
};

struct UiImages {
    int32_t width[4] = {};
    int32_t height[4] = {};
    std::unique_ptr<gfx::Texture> texture[4];
};

// The decode buffer: BGR rows top to bottom, each row padded to a multiple of 4 bytes.
struct DecodedImage {
    std::vector<uint8_t> pixels;
    int32_t width = 0;      // DIBWidth
    int32_t height = 0;     // DIBHeight
    int32_t padBytes = 0;   // DIBPadBytes
    int32_t jpgWidth = 0;   // JPGWidth
    int32_t jpgHeight = 0;  // JPGHeight
    int32_t Pitch() const { return width * 3 + padBytes; }
};

// The running errors of DitherImage, one a channel, carried from row to row.
struct DitherErrors {
    int blue = 0;
    int green = 0;
    int red = 0;
};

// Largest side of a decode buffer: a face of 16384 pixels still loads, its buffer taking
// 805306368 bytes; a larger image is a failed load, never an attempt at gigabytes.
inline constexpr int32_t kMaxDecodeSide = 16384;

struct TileVertex {
    float x, y, z, u, v;
};
struct TextureTile {
    TileVertex vertex[4];  // top-left, bottom-left, top-right, bottom-right
};
static_assert(sizeof(TextureTile) == 80, "a tile is four 20-byte vertices");

inline constexpr float kTriangleMarker = 3.4028235e38f;
inline constexpr int kMaxTiles = 50;

struct PanoramaTiles {
    int32_t decodeSize = 0;
    int32_t imageSize = 0;
    int32_t border = 0;
    int32_t loadProgress = 0;
    int32_t tileImage[kPolyTileCount] = {};
    int32_t tileCount = 0;
    int32_t imageCount = 0;
    int32_t firstShowCount = 0;
    std::unique_ptr<gfx::Texture> imageTexture[kMaxTiles];
    gfx::Texture* tileTexture[kMaxTiles] = {};  // borrowed from imageTexture
    TextureTile drawnTiles[kMaxTiles];
    TextureTile stagedTiles[kMaxTiles];
};

//----------------------------------------------------------------------------------------------
// Navigation and input (src/nav)
//----------------------------------------------------------------------------------------------

// The widening after a walk's switch-over: the arrival view starts narrower by this factor per
// second of CameraState.zoomOutTime, and the camera narrows a view wider than its start by this
// factor per second.
inline constexpr double kWidenFrom = 0.05;

enum CameraMode : int32_t {
    Idle = 0,
    LinkPending = 1,
    Absolute = 3,
    RelativeX = 4,
    RelativeXY = 5,
    Automatic = 6,
    TurnToLink = 7,
    ZoomToLink = 9,
};

struct CameraState {
    double yaw = 0.0;
    double pitch = 0.0;
    double rotateX = 0.0;
    double rotateY = 0.0;
    double startYaw = 0.0;
    double startPitch = 0.0;
    double startFov = 0.0;
    double linkYaw = 0.0;
    double linkPitch = 0.0;
    double linkFov = 0.0;
    double wanderFov = 0.0;
    double wanderPitch = 0.0;
    int32_t mode = Idle;
    int32_t startZoomStep = 2;
    int32_t zoomStep = 2;
    int32_t zoomStepCount = 9;
    double minFov = 0.0;
    double maxFov = 0.0;
    double wanderFovLow = 45.0;
    double wanderFovHigh = 90.0;
    double zoomTarget = 0.0;
    double fov = 0.0;
    double transitionTime = 0.0;
    double zoomInTime = 0.0;
    double zoomOutTime = 0.0;
    double maxStep = 0.05;
    double wanderPitchSpeed = 2.0;
    double wanderFovSpeed = 4.0;
    // The 10 ms rest of a still view (UpdateCamera); off only where the frame's own cost is
    // measured (bench/frame_bench.cpp).
    bool restWhenStill = true;
};

struct InputState {
    bool cursorShown = false;
    uint32_t lastMouseTime = 0;
    uint32_t lastActivityTime = 0;
    uint32_t idleDelay = 5000;
    uint32_t cursorHideDelay = 1000;
    uint32_t lastZoomTime = 0;
    bool expertKeys = false;
    uint8_t keyHistory[4] = {};
    int16_t lastMouseX = 0;
    int16_t lastMouseY = 0;
    bool ignoreFirstMove = true;
    // True while EnterPanorama runs its load (the loader dispatches messages): clicks, Enter
    // and the keys that reload or restart wait for its end, and the frame skips its screen-saver
    // change, so that no second load starts inside the first.
    bool loadInProgress = false;
    // True from a walk's click to its arrival (GoToNearestArea's load): the walk was decided
    // when its load started, and the loader runs its turn, zoom, flash and arrival view by the
    // camera's modes, so key A leaves the mode to the walk meanwhile.
    bool walkInProgress = false;
};

struct ViewerSettings {
    bool fullScreen = true;
    int32_t screenBits = 16;
    bool verticalSync = false;
    bool showFrameRate = false;
    bool dithering = true;
    int32_t filter = 2;
    int32_t anisotropy = 2;
    int32_t textureFormat = 4;
    int32_t textureSize = 0;
    bool useMipmaps = true;
    bool showHelp = false;
    bool exitReminder = false;
    bool showThumbnails = false;
    bool showDiagnostics = false;
};

struct AreaLink {
    char from[kMaxPath] = {};
    char to[kMaxPath] = {};
    double linkYaw = 0.0;
    double linkPitch = 0.0;
    double linkFov = 0.0;
    double startYaw = 0.0;
    double startPitch = 0.0;
    double startFov = 0.0;
};

struct AreaLinkList {
    std::vector<AreaLink> links;
    int32_t Count() const { return static_cast<int32_t>(links.size()); }
};

// Linking mode (key L): links placed by pointing at them. A click places the way out at the aim
// point, the chooser picks the target, the target is shown and Enter takes the view as the
// arrival; the record then goes into the folder's link file.
enum LinkingStep : int32_t {
    LinkingOff = 0,
    LinkingPlace = 1,    // markers of the area's links; a click places a new one
    LinkingTarget = 2,   // the chooser is open for the new link's target
    LinkingArrival = 3,  // the target is shown; Enter takes the view as the arrival
};

struct LinkingState {
    int32_t step = LinkingOff;
    // The link being made: from and its way out once placed, to once its target is picked.
    AreaLink pending;
    // The chooser's selection is kept off the shown panorama until its thumbnails are in (the
    // thumbnail of the current panorama selects itself as it loads).
    bool keepSelectionOffCurrent = false;
};

//----------------------------------------------------------------------------------------------
// Heads-up display (src/hud)
//----------------------------------------------------------------------------------------------

struct HudState {
    uint32_t cornerLabelTick = 0;
    uint32_t cornerLabelPeriodMs = 10000;
    uint32_t loadedBadgeTick = 0;
    uint32_t loadedBadgeMs = 3000;
    uint32_t zoomShownMs = 2000;
};

//----------------------------------------------------------------------------------------------
// Free helpers of the shell (src/app)
//----------------------------------------------------------------------------------------------

// The focal lengths of the nine zoom steps, millimetres on a 36 mm frame.
inline constexpr double kFocalLengths[9] = {15, 17, 20, 24, 28, 35, 50, 75, 110};
inline constexpr double kFrameWidth = 36.0;

// Horizontal field of view in degrees of a focal length on a frame of that width.
double FovFromFocal(double focal, double frameWidth);
// Focal length of a horizontal field of view on a frame of that width.
double FocalFromFov(double fov, double frameWidth);

// The program's own file path, filled once at start.
const char* ModulePath();
void SetModulePath(const char* path);

// True when the program carries a Package (its marker digits are not "00000000").
bool HasPackage();
// The marker digits read as a number: the length of the program image, 0 without a Package.
uint32_t PackageImageLength();
// True when the path can be accessed.
bool FileExists(const char* path);
// Splits a command line into arguments (see app/command_line.cpp); returns the count and a
// null-terminated array of separately allocated strings in *argv, freed by FreeArguments.
int SplitCommandLine(const char* text, char*** argv);
void FreeArguments(int count, char** argv);

// The process-wide last catalogue index picked (-1 until the first pick).
extern int32_t g_lastPickedIndex;
// Corner of the corner label: 0 top left, 1 top right, 2 bottom right, 3 bottom left.
extern int32_t g_cornerIndex;

//----------------------------------------------------------------------------------------------
// The viewer
//----------------------------------------------------------------------------------------------

class FaceSource;

class View360 {
  public:
    // Construction hides the cursor; `graphics` is the library the renderer starts on.
    explicit View360(std::unique_ptr<gfx::System> graphics);
    ~View360();
    View360(const View360&) = delete;
    View360& operator=(const View360&) = delete;

    // --- app/view360.cpp: object-wide helpers
    int16_t NextRandom();
    void PickNextPanorama();
    void ResetStartView();

    // --- app/main_loop.cpp: window and main loop
    int Create(uint64_t previewParent, bool hasPreviewParent, uint64_t saverWindow = 0);
    // The first step of Create in a program with a Package: its start panorama, else the
    // screen saver's interval (5 s in a preview, whose textures are 128 under a parent
    // narrower than 256 pixels; 300 s full screen) or the viewer's thumbnails, and a pick.
    void ChoosePackagedStartPanorama(bool hasPreviewParent, platform::WindowHandle previewParent);
    // Before Create in a viewer without a Package started with no argument, outside the screen
    // saver: when the current folder holds no panorama, the user's Pictures folder becomes the
    // current one and its thumbnails (with those of its subfolders) open when it holds any,
    // else the demo tour of the installation (or of the build folder) opens in its folder.
    void ChooseWhatToShowWithoutArgument();
    // Makes the demo tour's folder the current one and names its link file as the panorama
    // to show (`zelvo --demo`, and the last resort above); false when there is no demo.
    bool OpenDemoTour();
    bool PumpMessages();
    void Run();
    uint64_t ReadClock();
    double ClockSeconds();
    // What every message gets after its handling: a close request takes the window away.
    void DefaultWindowProcedure(const platform::Message& message);

    // --- app/frame.cpp: one frame
    HRESULT RenderFrame();

    // --- package/catalogue.cpp
    void BuildCatalogue(bool keepAll);
    void ReleaseCatalogue();
    const char* CurrentFileName() const;

    // --- package/export.cpp
    // Leaves in `target` the viewer to install; false when the export failed (the user has
    // been told and the quit message is posted).
    bool ExportViewer(char target[kMaxPath]);
    void ExportCommand();
    // --- package/saver_install.cpp
    int InstallScreenSaver(const char* viewerPath);
    void InstallCommand();

    // --- render/device.cpp
    HRESULT InitD3DX();
    HRESULT InitRenderer();
    HRESULT ReleaseRenderer();
    HRESULT ReleasePanoramaTextures();
    void FatalRenderError(HRESULT code, const char* label);
    HRESULT RecoverLostDevice();

    // --- render/texture_load.cpp
    int LoadImageEntry(const char* name, std::unique_ptr<gfx::Texture>* texture,
                       int32_t* textureWidth, int32_t* textureHeight, int mipCount,
                       int32_t* imageWidth = nullptr, int32_t* imageHeight = nullptr);
    int LoadBitmap(std::FILE* file, long endOffset, bool scrambled,
                   std::unique_ptr<gfx::Texture>* texture, int32_t* textureWidth,
                   int32_t* textureHeight, int mipCount, int32_t* imageWidth = nullptr,
                   int32_t* imageHeight = nullptr);
    static void DitherImage(DecodedImage* image, int redBits, int greenBits, int blueBits);
    // The same for some rows, carrying the running errors from the rows before.
    static void DitherRows(DecodedImage* image, int redBits, int greenBits, int blueBits,
                           int32_t firstRow, int32_t rowCount, DitherErrors* errors);
    static void HalveImage(DecodedImage* image);
    // The same into another buffer (grown when needed), all rows or the new rows firstRow ..
    // firstRow + rowCount - 1 only; false when it cannot grow.
    static bool HalveImageInto(const DecodedImage& from, DecodedImage* to, int32_t firstRow = 0,
                               int32_t rowCount = -1);
    // Sizes the decode buffer to side x side pixels with rows padded to 4 bytes; false (and
    // the buffer empty) when the side is above kMaxDecodeSide or the memory is not there.
    static bool AllocateDecodeBuffer(DecodedImage* image, int32_t side);

    // --- render/panorama_loader.cpp
    int LoadSurfaces_360(const char* name, uint32_t offset);
    // --- render/photo_loader.cpp: a panorama photo through the loader, at low resolution
    // first, then its full faces.
    int LoadPhotoSurfaces(const char* name);
    // A cube of faces made in memory (`source`) shown as `name` through the loader's faces
    // pipeline, filling the progress bar from `progressFrom` to `progressTo`.
    int LoadMemoryFaces(const char* name, const FaceSource& source, int32_t progressFrom,
                        int32_t progressTo);
    // A panorama that cannot be shown: the file and the first reason found, kept in
    // `unshownPanorama` (EnterPanorama says it on stderr and the screen) until the next load.
    // `noPanorama`: the file is sound, but not a panorama the viewer can show.
    void ReportUnshownPanorama(const char* name, const std::string& reason,
                               bool noPanorama = false);
    // --- render/tile_geometry.cpp
    void BuildTileGeometry(float a, float b);
    void BindTiles(int k);
    // --- render/panorama_draw.cpp
    void DrawPanorama();
    // --- render/thumbnails.cpp
    void DrawThumbnails();

    // --- nav/camera.cpp
    void UpdateCamera();
    int16_t SmoothRandom();
    // --- nav/input.cpp
    void HandleWindowMessage(const platform::Message& message);
    void SelectNext();
    void SelectRowUp();
    void SelectRowDown();
    // --- nav/area_links.cpp
    int ReadLinkFile(const char* name);
    int EnterPanorama(const char* name, bool resetView, uint32_t dataOffset);
    void GoToNearestArea(bool byClick);
    // --- nav/linking_mode.cpp
    // Key L: linking mode on, or off (dropping a link not yet finished). Not with a Package,
    // nor in screen-saver mode.
    void ToggleLinkingMode();
    void LeaveLinkingMode();
    // A click in linking mode: places a link at the aim point, or picks the thumbnail under
    // the pointer as its target.
    void LinkingClick();
    // Enter in linking mode: picks the selected thumbnail, or takes the view as the arrival
    // and writes the record. False when Enter has its usual meaning.
    bool LinkingEnter();
    // Delete in linking mode: removes the link of this area nearest the pointer.
    void RemoveNearestLink();
    // The frame's part: the chooser's selection while a target is chosen, before it is drawn;
    // the markers and the HUD line, after the scene.
    void KeepLinkTargetSelection();
    void DrawLinkingOverlay();

    // --- hud/hud.cpp
    void DrawUiSprite(int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY, int32_t width,
                      int32_t height);
    void DrawKeyboardOverlay(int band);
    void DrawFadeQuad(float level, bool additive);
    void DrawHud(uint32_t now);
    // --- hud/info_text.cpp
    // Black text, or of the given colour (0xAARRGGBB).
    void DrawInfoText(int32_t x, int32_t y, const char* text, uint32_t colour = 0xFF000000);
    void DrawDiagnostics(uint32_t now, uint32_t totalMemory, uint32_t freeMemory,
                         uint32_t expectedMemory);

    // Sub-states, public so that each subsystem's files and the tests reach them directly.
    uint32_t randomState = 0;
    CameraState camera;
    InputState input;
    HudState hud;
    ViewerSettings settings;
    PanoramaTiles tiles;
    AreaLinkList areaLinks;
    LinkingState linking;
    FrameClock frameClock;
    SaverCycle saverCycle;
    UiImages uiImages;
    Catalogue catalogue;
    RenderDevice renderDevice;
    bool quitSeen = false;
    // The code the quit message carried: 0, or -1 after a failure that ends the program.
    int quitCode = 0;
    CurrentPanorama currentPanorama;
    // Why the last panorama asked for is not shown ("photo.jpg: not a full-sphere panorama
    // (...)"); empty while it is, or loads.
    std::string unshownPanorama;
    // The file of `unshownPanorama` is sound but no panorama (a photo of another shape).
    bool unshownIsNoPanorama = false;
    // What a command that went through wants the user to know (where an export went when it
    // could not go next to its panorama); shown until the next key or click.
    std::string notice;
    RunMode runMode;
    Window window;

    // The graphics library the renderer runs on (OpenGL, or a test double).
    std::unique_ptr<gfx::System> graphics;
};

}  // namespace zelvo
