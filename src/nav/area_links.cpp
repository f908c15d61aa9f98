// Area links and scene switching: the link records read from ".pan" files, the walk to the
// linked area nearest the cursor, the next-panorama action, and EnterPanorama, the one way in
// which the shown panorama changes (at start, by a link, from the grid, by the screen saver and
// by the reloads after option changes).
//
// Depends on: Package access and the catalogue (package/) for link files, target files and the
// list of panoramas; the loader (render/panorama_loader.cpp), which reads the panorama and runs
// the link transition; the camera (nav/camera.cpp); the platform layer for the cursor.
#include "nav/area_links.h"

#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "package/catalogue.h"  // CoreName, FindFilesBySuffix
#include "package/name_rules.h"
#include "package/package.h"  // OpenPackageEntry, FindPanoramaInFile
#include "render/photo.h"     // IsPhotoName

namespace zelvo {

//----------------------------------------------------------------------------------------------
// Constants
//----------------------------------------------------------------------------------------------

namespace {

// Target prefixes in the order they are tried. The degree sign is written as UTF-8 first and as
// the single byte 0xB0 second, so that files named on the original platform are found too.
constexpr const char* kTargetPrefixes[] = {"360x180\xC2\xB0 ", "360x180\xB0 ", "360_",
                                           "360\xC2\xB0 ", "360\xB0 "};

//----------------------------------------------------------------------------------------------
// Text helpers
//----------------------------------------------------------------------------------------------

// The C locale, for numbers that read the same whatever the user's locale is.
locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// True when the name has at least 5 characters and ends with the extension (".pan", ".360").
bool HasExtension(const char* name, const char* extension) {
    const size_t n = std::strlen(name);
    return n >= 5 && EndsWithIgnoringCase(name, extension);
}

bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A double-quoted name of at least one character; false when it is empty, unclosed or does not
// fit a record field.
bool ScanQuotedName(const char** p, char out[kMaxPath]) {
    const char* s = *p;
    if (*s != '"')
        return false;
    ++s;
    const char* start = s;
    while (*s && *s != '"')
        ++s;
    const size_t length = static_cast<size_t>(s - start);
    if (length == 0 || *s != '"' || length >= static_cast<size_t>(kMaxPath))
        return false;
    std::memcpy(out, start, length);
    out[length] = 0;
    *p = s + 1;
    return true;
}

// A number as the C library's "%f" reads it (white space first), in the C locale, at single
// precision. False when there is none or it is not finite.
bool ScanNumber(const char** p, double* out) {
    char* end = nullptr;
    const locale_t c = CLocale();
    const float value = c ? strtof_l(*p, &end, c) : std::strtof(*p, &end);
    if (end == *p || !std::isfinite(value))
        return false;
    *out = static_cast<double>(value);
    *p = end;
    return true;
}

void SkipSpace(const char** p) {
    while (IsSpace(**p))
        ++*p;
}

// Reads one line without its end into `line` (room for kMaxLinkLine + 2 bytes). `remaining`
// limits the bytes read (the rest of a Package entry), -1 for none. False at the end of the
// input. A line longer than kMaxLinkLine characters is reported by *tooLong and its rest
// skipped, so that no part of it is taken for a line of its own.
bool ReadLine(std::FILE* file, long* remaining, char* line, bool* tooLong) {
    size_t length = 0;
    bool any = false;
    bool overflow = false;
    for (;;) {
        if (*remaining == 0)
            break;
        const int c = std::getc(file);
        if (c == EOF)
            break;
        if (*remaining > 0)
            --*remaining;
        any = true;
        if (c == '\n')
            break;
        if (length < static_cast<size_t>(kMaxLinkLine) + 1)
            line[length++] = static_cast<char>(c);
        else
            overflow = true;
    }
    // A line written with "\r\n" counts without its carriage return.
    if (!overflow && length > 0 && line[length - 1] == '\r')
        --length;
    line[length] = 0;
    *tooLong = overflow || length > static_cast<size_t>(kMaxLinkLine);
    return any;
}

// Opens a link file: the Package entry, or without a Package the file. Null when neither is.
std::FILE* OpenLinkFile(const char* name, long* remaining) {
    long end = 0;
    std::FILE* file = OpenPackageEntry(name, &end);
    if (file) {
        const long position = std::ftell(file);
        *remaining = position >= 0 && end > position ? end - position : 0;
        return file;
    }
    if (HasPackage())
        return nullptr;
    *remaining = -1;
    // Only a regular file: /dev/zero would be read for ever, a FIFO would wait for a writer.
    return OpenRegularFile(name);
}

}  // namespace

//----------------------------------------------------------------------------------------------
// Link records
//----------------------------------------------------------------------------------------------

bool ParseLinkRecord(const char* line, AreaLink* record) {
    AreaLink r;
    const char* p = line;
    if (!ScanQuotedName(&p, r.from))
        return false;
    if (!ScanNumber(&p, &r.linkYaw) || !ScanNumber(&p, &r.linkPitch) || !ScanNumber(&p, &r.linkFov))
        return false;
    SkipSpace(&p);
    if (!ScanQuotedName(&p, r.to))
        return false;
    if (!ScanNumber(&p, &r.startYaw) || !ScanNumber(&p, &r.startPitch) ||
        !ScanNumber(&p, &r.startFov))
        return false;
    *record = r;
    return true;
}

int View360::ReadLinkFile(const char* name) {
    long remaining = -1;
    std::FILE* file = OpenLinkFile(name, &remaining);
    if (!file)
        return -1;
    char line[kMaxLinkLine + 2];
    bool tooLong = false;
    while (ReadLine(file, &remaining, line, &tooLong)) {
        AreaLink record;
        if (tooLong || !ParseLinkRecord(line, &record))
            continue;
        try {
            areaLinks.links.push_back(record);
        } catch (const std::bad_alloc&) {
            std::fclose(file);
            return -1;
        }
    }
    std::fclose(file);
    return areaLinks.links.empty() ? -1 : 0;
}

//----------------------------------------------------------------------------------------------
// The nearest link
//----------------------------------------------------------------------------------------------

int TargetFileNames(const char* to, bool hasPackage, TargetName names[kMaxTargetNames]) {
    const char* extensions[3] = {"scr", "exe", "360"};
    const int extensionCount = hasPackage ? 2 : 3;
    int count = 0;
    for (const char* prefix : kTargetPrefixes) {
        for (int e = 0; e < extensionCount; ++e) {
            TargetName& name = names[count];
            const int n =
                std::snprintf(name.path, sizeof name.path, "%s%s.%s", prefix, to, extensions[e]);
            if (n < 0 || n >= kMaxPath)
                continue;  // a longer path names another file
            name.panoramaFile = e == 2;
            ++count;
        }
    }
    return count;
}

AimPoint AimAt(const CameraState& camera, double aspect, int x, int y, int width, int height) {
    // An empty client area aims at the centre of the view.
    const double fx = width > 0 ? static_cast<double>(x) / width : 0.5;
    const double fy = height > 0 ? static_cast<double>(y) / height : 0.5;
    AimPoint aim;
    aim.yaw = camera.yaw + (fx - 0.5) * camera.fov;
    aim.pitch = camera.pitch + (0.5 - fy) * aspect * camera.fov;
    return aim;
}

double LinkDistance(const AimPoint& aim, const AreaLink& link) {
    double dy = std::fabs(aim.yaw - link.linkYaw);
    if (dy > 180.0)
        dy = 360.0 - dy;
    const double dp = std::fabs(aim.pitch - link.linkPitch);
    return std::sqrt(dy * dy + dp * dp);
}

ChosenLink ChooseNearestLink(const AreaLinkList& links, const char* currentName,
                             const AimPoint& aim, bool hasPackage) {
    ChosenLink chosen;
    int areaLength = 0;
    const char* area = CoreName(currentName, &areaLength);
    for (int i = 0; i < links.Count(); ++i) {
        const AreaLink& link = links.links[i];
        int fromLength = 0;
        const char* from = CoreName(link.from, &fromLength);
        if (!SameIgnoringCase(std::string_view(from, static_cast<size_t>(fromLength)),
                              std::string_view(area, static_cast<size_t>(areaLength))))
            continue;
        const double d = LinkDistance(aim, link);
        if (chosen.index >= 0 && !(d < chosen.distance))
            continue;
        if (!FindTargetFile(link.to, hasPackage, chosen.path, &chosen.offset))
            continue;
        chosen.index = i;
        chosen.distance = d;
    }
    return chosen;
}

bool FindTargetFile(const char* to, bool hasPackage, char path[kMaxPath], uint32_t* offset) {
    TargetName names[kMaxTargetNames];
    const int count = TargetFileNames(to, hasPackage, names);
    for (int k = 0; k < count; ++k) {
        if (!FileExists(names[k].path))
            continue;
        const int32_t found = names[k].panoramaFile ? 0 : FindPanoramaInFile(names[k].path);
        if (found < 0)
            continue;
        std::memcpy(path, names[k].path, kMaxPath);
        *offset = static_cast<uint32_t>(found);
        return true;
    }
    return false;
}

//----------------------------------------------------------------------------------------------
// Walking and the next panorama
//----------------------------------------------------------------------------------------------

namespace {

// The camera modes in which the user aims with the cursor.
bool UserMode(int32_t mode) {
    return mode == Absolute || mode == RelativeX || mode == RelativeXY || mode == Automatic;
}

}  // namespace

void View360::GoToNearestArea(bool byClick) {
    if (!areaLinks.links.empty() && byClick) {
        if (!UserMode(camera.mode))
            return;
        int x = 0, y = 0;
        platform::GetCursorPos(window.handle, &x, &y);
        platform::Rect client;
        if (!platform::GetClientRect(window.handle, &client))
            client = platform::Rect{};
        const AimPoint aim = AimAt(camera, renderDevice.aspect, x, y, client.right - client.left,
                                   client.bottom - client.top);
        const ChosenLink chosen =
            ChooseNearestLink(areaLinks, currentPanorama.name, aim, HasPackage());
        if (chosen.index < 0)
            return;
        const AreaLink& link = areaLinks.links[chosen.index];
        camera.linkYaw = link.linkYaw;
        camera.linkPitch = link.linkPitch;
        camera.linkFov = link.linkFov;
        camera.startYaw = link.startYaw;
        camera.startPitch = link.startPitch;
        camera.startFov = link.startFov;
        camera.mode = LinkPending;
        const bool outerWalk = input.walkInProgress;
        input.walkInProgress = true;
        EnterPanorama(chosen.path, true, chosen.offset);
        input.walkInProgress = outerWalk;
        return;
    }

    // The next panorama.
    ResetStartView();
    if (!HasPackage()) {
        // The ".360" files of the current panorama's directory, in listing order.
        const char* name = currentPanorama.name;
        size_t directoryLength = 0;
        for (size_t i = 0; name[i]; ++i)
            if (IsPathSeparator(name[i]))
                directoryLength = i + 1;
        char directory[kMaxPath];
        std::snprintf(directory, sizeof directory, "%.*s", static_cast<int>(directoryLength), name);
        FoundFiles found;
        FindFilesBySuffix(directory, ".360", &found);
        const int n = found.Count();
        int i = n;
        for (int k = 0; k < n; ++k) {
            if (found.names[k] == name) {
                i = k;
                break;
            }
        }
        if (n >= 2)
            EnterPanorama(found.names[(i + 1) % n].c_str(), true, 0);
        return;
    }
    BuildCatalogue(false);
    const int32_t count = std::min(catalogue.count, static_cast<int32_t>(catalogue.entries.size()));
    if (count <= 0)
        return;
    catalogue.current += 1;
    if (catalogue.current >= count || catalogue.current < 0)
        catalogue.current = 0;
    const CatalogEntry& entry = catalogue.entries[catalogue.current];
    EnterPanorama(entry.name, true, static_cast<uint32_t>(entry.dataOffset));
}

//----------------------------------------------------------------------------------------------
// Entering a panorama
//----------------------------------------------------------------------------------------------

int View360::EnterPanorama(const char* name, bool resetView, uint32_t dataOffset) {
    // The name is copied first: it may live in a record that the load changes or frees
    // (CurrentPanorama, a catalogue entry released with a lost device).
    char target[kMaxPath] = {};
    const bool nameFits = name && std::strlen(name) < sizeof target;
    if (nameFits)
        std::memcpy(target, name, std::strlen(name) + 1);

    // 1.-2. The wait cursor, and the cursor shown outside the screen saver, while it loads.
    platform::SetWaitCursor();
    if (!runMode.screenSaver && !input.cursorShown) {
        platform::ShowCursor(true);
        input.cursorShown = true;
    }
    tiles.loadProgress = 0;
    const bool outerLoad = input.loadInProgress;
    input.loadInProgress = true;

    // 3. The view reset; a walk keeps the old panorama on screen until the new one is in.
    if (camera.mode != LinkPending && resetView) {
        ReleasePanoramaTextures();
        camera.yaw = camera.startYaw;
        input.lastActivityTime = 0;
        camera.mode = Idle;
        camera.pitch = camera.startPitch;
        camera.zoomStep = camera.startZoomStep;
        camera.fov = camera.startFov;
        camera.wanderFov = camera.startFov;
        camera.wanderPitch = camera.startPitch;
        UpdateCamera();
    }

    // 4. The load: a panorama inside a viewer, a link file's first area, a ".360" file or a
    // panorama photo. Whatever keeps it off the screen is said once on stderr, and stays on the
    // screen over the background until the next panorama.
    unshownPanorama.clear();
    unshownIsNoPanorama = false;
    if (nameFits) {
        if (dataOffset > 0) {
            LoadSurfaces_360(target, dataOffset);
        } else if (HasExtension(target, ".pan")) {
            if (ReadLinkFile(target) == 0) {
                // The first area by its file, or, when it is named by its core name as links
                // name their targets ("Hall"), by the file a link to it would lead to. A
                // Package names its areas by their entries.
                char area[kMaxPath];
                std::memcpy(area, areaLinks.links[0].from, sizeof area);
                uint32_t offset = 0;
                char file[kMaxPath];
                if (!HasPackage() && !FileExists(area) &&
                    FindTargetFile(area, false, file, &offset))
                    std::memcpy(area, file, sizeof area);
                LoadSurfaces_360(area, offset);
            } else {
                unshownPanorama = std::string(target) + ": the link file cannot be read";
            }
        } else if (HasExtension(target, ".360") || IsPhotoName(target)) {
            LoadSurfaces_360(target, 0);
        } else if (target[0] != 0) {
            unshownPanorama =
                std::string(target) + ": not a panorama (a .360 or .pan file, or a .jpg photo)";
        }
    } else if (name) {
        unshownPanorama = "the panorama's path is longer than 259 bytes";
    }
    if (!unshownPanorama.empty())
        std::fprintf(stderr, "zelvo: %s\n", unshownPanorama.c_str());

    // 5.-6. The load is over: the mode of the run; the arrow cursor, put in the middle when the
    //       view was reset.
    input.loadInProgress = outerLoad;
    tiles.loadProgress = 100;
    if (runMode.screenSaver) {
        camera.mode = Automatic;
    } else {
        camera.mode = RelativeXY;
        platform::SetArrowCursor();
        if (resetView) {
            platform::Rect client;
            if (platform::GetClientRect(window.handle, &client))
                platform::SetCursorPos(window.handle, (client.right - client.left) / 2,
                                       (client.bottom - client.top) / 2);
        }
    }
    return 0;
}

}  // namespace zelvo
