// Linking mode: links of a walk-through made in the viewer by pointing at them. In the shown
// area a click places the way out at the aim point with the current field of view; the chooser
// picks the target; the target is shown as the chooser shows a panorama (no walk), and Enter
// takes its view as the arrival. The record is written into the folder's link file at once and
// joins the links in memory, so that a walk uses it straight away.
//
// Depends on: the link records and the aim point (nav/area_links.h), the link file writer
// (nav/link_file_edit.h), the chooser's list and layout (package/catalogue.h,
// render/thumbnails.h), EnterPanorama for the target.
#include "nav/linking_mode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "nav/area_links.h"
#include "nav/link_file_edit.h"
#include "package/catalogue.h"     // CoreName
#include "package/distribution.h"  // SameFile
#include "package/name_rules.h"    // SameIgnoringCase
#include "package/package.h"       // FileNamePart
#include "render/thumbnails.h"     // PlaceThumbnail

namespace zelvo {

//----------------------------------------------------------------------------------------------
// Arithmetic
//----------------------------------------------------------------------------------------------

double NormalisedYaw(double yaw) {
    double y = std::fmod(yaw, 360.0);
    if (y > 180.0)
        y -= 360.0;
    if (y < -180.0)
        y += 360.0;
    return y;
}

bool MarkerPosition(const CameraState& camera, double aspect, const AreaLink& link, int width,
                    int height, int* x, int* y) {
    if (camera.fov <= 0.0 || aspect <= 0.0 || width <= 0 || height <= 0)
        return false;
    const double dy = NormalisedYaw(link.linkYaw - camera.yaw);
    const double dp = link.linkPitch - camera.pitch;
    const double fx = dy / camera.fov + 0.5;
    const double fy = 0.5 - dp / (aspect * camera.fov);
    if (fx < 0.0 || fx >= 1.0 || fy < 0.0 || fy >= 1.0)
        return false;
    *x = static_cast<int>(fx * width);
    *y = static_cast<int>(fy * height);
    return true;
}

int32_t ThumbnailAt(const Catalogue& catalogue, int x, int y, uint32_t width, uint32_t height) {
    if (height == 0)
        return -1;
    // The grid's quads are laid out with one pixel p = 2 / H, x from -W/H and d from -1 (top).
    const float p = 2.0f / static_cast<float>(height);
    const float px = (static_cast<float>(x) + 0.5f) * p - static_cast<float>(width) * p / 2.0f;
    const float pd = (static_cast<float>(y) + 0.5f) * p - 1.0f;
    const int32_t listed = static_cast<int32_t>(catalogue.entries.size());
    const int32_t loaded = std::min(catalogue.grid.loadedCount, listed);
    for (int32_t i = 0; i < loaded; ++i) {
        ThumbnailQuads quads;
        const ThumbnailPlacement place = PlaceThumbnail(catalogue, i, width, height, &quads);
        if (place == ThumbnailPlacement::Stop)
            break;
        if (place == ThumbnailPlacement::Skip)
            continue;
        // Top-left and bottom-right corners of the whole thumbnail (y = -d).
        const TileVertex& a = quads.shadow[0];
        const TileVertex& b = quads.shadow[3];
        if (px >= a.x && px < b.x && pd >= -a.y && pd < -b.y)
            return i;
    }
    return -1;
}

std::string LinkingHudLine(const LinkingState& linking) {
    switch (linking.step) {
        case LinkingPlace:
            return "Linking: click where a way leads on to link it; Delete removes the link "
                   "nearest the pointer; L or Escape ends linking.";
        case LinkingTarget:
            return "Linking: choose where this way leads (arrow keys and Enter, or click a "
                   "thumbnail); Escape drops the link.";
        case LinkingArrival:
            return std::string("Linking: look the way to face on arriving from ") +
                   linking.pending.from + ", then press Enter; Escape drops the link.";
        default:
            return {};
    }
}

//----------------------------------------------------------------------------------------------
// Internal helpers
//----------------------------------------------------------------------------------------------

namespace {

// An angle of a record made by pointing: hundredths of a degree are finer than any hand.
double PointedAngle(double degrees) {
    return std::round(degrees * 100.0) / 100.0;
}

// The core name of a path into a record's name field.
void StoreCoreName(const char* path, char out[kMaxPath]) {
    int length = 0;
    const char* core = CoreName(path, &length);
    std::snprintf(out, kMaxPath, "%.*s", length, core);
}

bool SameRecord(const AreaLink& a, const AreaLink& b) {
    return std::strcmp(a.from, b.from) == 0 && std::strcmp(a.to, b.to) == 0 &&
           a.linkYaw == b.linkYaw && a.linkPitch == b.linkPitch && a.linkFov == b.linkFov &&
           a.startYaw == b.startYaw && a.startPitch == b.startPitch && a.startFov == b.startFov;
}

// The aim point under the cursor, as a click's walk takes it.
AimPoint AimUnderCursor(const View360& v) {
    int x = 0, y = 0;
    platform::GetCursorPos(v.window.handle, &x, &y);
    platform::Rect client;
    if (!platform::GetClientRect(v.window.handle, &client))
        client = platform::Rect{};
    return AimAt(v.camera, v.renderDevice.aspect, x, y, client.right - client.left,
                 client.bottom - client.top);
}

// True when the link record names the area of the shown panorama.
bool OfShownArea(const AreaLink& link, const char* currentName) {
    int a = 0, b = 0;
    const char* area = CoreName(currentName, &a);
    const char* from = CoreName(link.from, &b);
    return SameIgnoringCase(std::string_view(area, static_cast<size_t>(a)),
                            std::string_view(from, static_cast<size_t>(b)));
}

}  // namespace

//----------------------------------------------------------------------------------------------
// The steps
//----------------------------------------------------------------------------------------------

void View360::ToggleLinkingMode() {
    if (linking.step != LinkingOff) {
        LeaveLinkingMode();
        return;
    }
    // Exported viewers and screen savers show a finished tour; their link file is their own.
    if (HasPackage() || runMode.screenSaver)
        return;
    linking = LinkingState{};
    linking.step = LinkingPlace;
    settings.showThumbnails = false;
}

void View360::LeaveLinkingMode() {
    if (linking.step == LinkingTarget)
        settings.showThumbnails = false;
    linking = LinkingState{};
}

void View360::LinkingClick() {
    if (linking.step == LinkingPlace) {
        if (!currentPanorama.name[0] || tiles.tileCount < 1 || settings.showThumbnails)
            return;  // no area shown to link from
        // Links and their targets are found in the current folder: a panorama shown from
        // another one (a subfolder of the pictures) is linked from its own.
        if (std::strchr(currentPanorama.name, '/')) {
            notice = std::string("Links are made in the panorama's own folder: start zelvo on ") +
                     currentPanorama.name + " to link it.";
            return;
        }
        const AimPoint aim = AimUnderCursor(*this);
        AreaLink link;
        StoreCoreName(currentPanorama.name, link.from);
        link.linkYaw = PointedAngle(NormalisedYaw(aim.yaw));
        link.linkPitch = PointedAngle(std::clamp(aim.pitch, -90.0, 90.0));
        link.linkFov = PointedAngle(camera.fov);
        linking.pending = link;
        linking.step = LinkingTarget;
        linking.keepSelectionOffCurrent = true;
        // A fresh list: the folder may have changed since the chooser last listed it.
        ReleaseCatalogue();
        settings.showThumbnails = true;
    } else if (linking.step == LinkingTarget && settings.showThumbnails) {
        int x = 0, y = 0;
        platform::GetCursorPos(window.handle, &x, &y);
        const int32_t hit =
            ThumbnailAt(catalogue, x, y, renderDevice.viewport.width, renderDevice.viewport.height);
        if (hit >= 0) {
            catalogue.current = hit;
            linking.keepSelectionOffCurrent = false;
            LinkingEnter();
        }
    }
}

bool View360::LinkingEnter() {
    if (linking.step == LinkingTarget) {
        if (!settings.showThumbnails) {
            settings.showThumbnails = true;  // closed with F9: the choice is not made yet
            return true;
        }
        // Enter may come before the frame that lists the folder: the choice is made from the
        // same list and selection that frame would show.
        BuildCatalogue(true);
        KeepLinkTargetSelection();
        const int32_t current = catalogue.current;
        if (current < 0 || current >= static_cast<int32_t>(catalogue.entries.size()))
            return true;
        const CatalogEntry& entry = catalogue.entries[static_cast<size_t>(current)];
        // A link names its target by core name; the walk finds the file by the link names
        // (360_NAME.360, 360x180° NAME.exe, ...), so only a file found that way can be one.
        char to[kMaxPath];
        StoreCoreName(entry.name, to);
        char found[kMaxPath];
        uint32_t offset = 0;
        if (!to[0] || !FindTargetFile(to, false, found, &offset) || !SameFile(found, entry.name)) {
            notice = std::string(FileNamePart(entry.name)) +
                     " cannot be a link's target: a link leads to a file named 360_NAME.360, "
                     "360x180\xC2\xB0 NAME.exe or .scr, or 360\xC2\xB0 NAME.360 in this folder.";
            return true;
        }
        if (SameIgnoringCase(to, linking.pending.from)) {
            notice = "A link leads to another area: choose another panorama.";
            return true;
        }
        std::memcpy(linking.pending.to, to, sizeof to);
        linking.step = LinkingArrival;
        linking.keepSelectionOffCurrent = false;
        settings.showThumbnails = false;
        // Shown as the chooser shows a panorama: at its start view, without a walk.
        ResetStartView();
        EnterPanorama(found, true, offset);
        return true;
    }
    if (linking.step == LinkingArrival) {
        AreaLink link = linking.pending;
        link.startYaw = PointedAngle(NormalisedYaw(camera.yaw));
        link.startPitch = PointedAngle(std::clamp(camera.pitch, -90.0, 90.0));
        link.startFov = PointedAngle(camera.fov);
        std::string error;
        if (AddLinkRecord(kFolderLinkFile, link, &error)) {
            // Read back as the reader stores it, so that a walk now and after a restart agree.
            AreaLink stored;
            if (ParseLinkRecord(FormatLinkRecord(link).c_str(), &stored))
                areaLinks.links.push_back(stored);
            notice = std::string("Link ") + link.from + " -> " + link.to + " written to " +
                     kFolderLinkFile;
        } else {
            notice = "The link cannot be written: " + error;
        }
        std::fprintf(stderr, "zelvo: %s\n", notice.c_str());
        linking.step = LinkingPlace;
        linking.pending = AreaLink{};
        return true;
    }
    return false;
}

void View360::RemoveNearestLink() {
    if (linking.step != LinkingPlace)
        return;
    const AimPoint aim = AimUnderCursor(*this);
    int nearest = -1;
    double distance = 0.0;
    for (int i = 0; i < areaLinks.Count(); ++i) {
        const AreaLink& link = areaLinks.links[static_cast<size_t>(i)];
        if (!OfShownArea(link, currentPanorama.name))
            continue;
        const double d = LinkDistance(aim, link);
        if (nearest < 0 || d < distance) {
            nearest = i;
            distance = d;
        }
    }
    if (nearest < 0)
        return;
    const AreaLink link = areaLinks.links[static_cast<size_t>(nearest)];
    int removed = 0;
    std::string error;
    const auto same = [&link](const AreaLink& r) { return SameRecord(r, link); };
    if (!RemoveLinkRecords(kFolderLinkFile, same, &removed, &error)) {
        notice = "The link cannot be removed: " + error;
    } else if (removed == 0) {
        notice = std::string("The link ") + link.from + " -> " + link.to + " is not in " +
                 kFolderLinkFile + " of this folder: it stays.";
    } else {
        std::erase_if(areaLinks.links, same);
        notice = std::string("Link ") + link.from + " -> " + link.to + " removed from " +
                 kFolderLinkFile;
    }
    std::fprintf(stderr, "zelvo: %s\n", notice.c_str());
}

//----------------------------------------------------------------------------------------------
// The frame's part
//----------------------------------------------------------------------------------------------

void View360::KeepLinkTargetSelection() {
    if (linking.step != LinkingTarget || !linking.keepSelectionOffCurrent)
        return;
    const int32_t listed = static_cast<int32_t>(catalogue.entries.size());
    for (int32_t i = 0; i < listed; ++i) {
        if (std::strcmp(catalogue.entries[static_cast<size_t>(i)].name, CurrentFileName()) != 0) {
            catalogue.current = i;
            break;
        }
    }
    // Once every thumbnail is in, the selection is the user's.
    if (catalogue.built && catalogue.grid.nextToLoad >= catalogue.count)
        linking.keepSelectionOffCurrent = false;
}

namespace {

// Black text in a white rim, readable over the dark and the light parts of any panorama.
void DrawRimmedText(View360& v, int32_t x, int32_t y, const std::string& text) {
    constexpr uint32_t kWhite = 0xFFFFFFFF;
    for (const int d : {-1, 1}) {
        v.DrawInfoText(x + d, y, text.c_str(), kWhite);
        v.DrawInfoText(x, y + d, text.c_str(), kWhite);
    }
    v.DrawInfoText(x, y, text.c_str());
}

}  // namespace

void View360::DrawLinkingOverlay() {
    if (linking.step == LinkingOff || settings.showHelp)
        return;
    const int width = window.rect.right - window.rect.left;
    const int height = window.rect.bottom - window.rect.top;
    if (linking.step != LinkingTarget) {
        for (const AreaLink& link : areaLinks.links) {
            int x = 0, y = 0;
            if (!OfShownArea(link, currentPanorama.name) ||
                !MarkerPosition(camera, renderDevice.aspect, link, width, height, &x, &y))
                continue;
            DrawRimmedText(*this, x - 7, y - 11, std::string("+ ") + link.to);
        }
    }
    DrawRimmedText(*this, 20, height - 40, LinkingHudLine(linking));
}

}  // namespace zelvo
