// zelvo-tool info: what a ".360" file, a viewer or a screen saver holds: the Package directory
// of a program (marker digits, entry names and sizes), the panorama trailer, the layout and the
// side of every image. Text for people, --json for scripts.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "package/name_rules.h"
#include "package/package.h"
#include "platform/jpeg.h"
#include "render/panorama_file.h"
#include "render/photo.h"
#include "tool_files.h"

namespace zelvo::tool {

namespace {

// Goes to Refuse with each refusal below. The registration at the end of the file spells the same
// name again as a literal, so a rename has to change both.
constexpr const char* kCommand = "info";
// Indexed by image number, so the order must stay that of the images in the file. ImageLabel reads
// it only for a layout of six images.
constexpr const char* kCubeImageNames[6] = {"front", "right", "back", "left", "up", "down"};

struct ImageInfo {
    int width = 0;
    int height = 0;
    size_t bytes = 0;
};

// Everything info prints, gathered first so that a bad file prints nothing but its refusal.
struct FileInfo {
    std::string path;
    std::string kind;  // "panorama file", "viewer", "screen saver"
    // Set for a damaged Package too, not only for a good or an absent one. It chooses between the
    // program kinds and "panorama file", and decides whether a package section is printed.
    bool isProgram = false;
    DirectoryResult directoryResult = DirectoryResult::NoMarker;
    PackageDirectory directory;
    bool hasPanorama = false;
    PanoramaContents panorama;
    // An image whose header cannot be read is left out here, which would shift the numbers of
    // those after it. That never shows in the output: FaceDecodes fails on the same header, or
    // FaceDamage has complained before it, and with a damage nothing is printed.
    std::vector<ImageInfo> images;
    ImageInfo thumbnail;
};

// Pads with zeros to eight digits: 1234567 becomes "01234567" and 0 becomes "00000000". A 32-bit
// value has at most ten digits, so the buffer holds any of them with its end mark.
std::string MarkerDigits(uint32_t value) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08u", value);
    return digits;
}

// Reads the size from the header and decodes no pixels. On failure *info keeps what it had.
bool ImageHeader(const std::vector<uint8_t>& bytes, ImageInfo* info) {
    jpeg::Header header;
    if (!jpeg::ReadHeader(bytes.data(), bytes.size(), &header))
        return false;
    *info = {header.width, header.height, bytes.size()};
    return true;
}

// True when a face that FaceDamage takes decodes whole, as the viewer decodes it.
bool FaceDecodes(const std::vector<uint8_t>& image, std::string* why) {
    jpeg::Header header;
    // The cost check comes before the pixel buffer is reserved, so an image refused here takes no
    // memory for its pixels.
    if (!jpeg::ReadHeader(image.data(), image.size(), &header) ||
        !jpeg::DecodeCostFits(image.data(), image.size(), why))
        return false;
    std::vector<uint8_t> pixels;
    try {
        // Three bytes a pixel, for BGR. Both sides are widened before they are multiplied, because
        // the product can pass the range of int: 30000 x 30000 x 3 is 2,700,000,000, above
        // 2,147,483,647.
        pixels.resize(static_cast<size_t>(header.width) * static_cast<size_t>(header.height) * 3);
    } catch (const std::bad_alloc&) {
        *why = "no memory for its " + std::to_string(header.width) + " pixels a side";
        return false;
    }
    // The row length of width * 3 has no padding and so fits the buffer exactly. The pixels are
    // dropped on return; only success or the reason in *why is kept.
    return jpeg::DecodeBgr(image.data(), image.size(), pixels.data(), header.width * 3, why);
}

// The last Package entry of a program, when it is named as a panorama (".360"): an export
// puts the panorama there, so the program's file ends with that panorama's trailer.
const PackageDirectoryEntry* PanoramaEntry(const PackageDirectory& directory) {
    // back() on an empty vector is undefined, so a program without entries has to leave here.
    if (directory.entries.empty())
        return nullptr;
    // The returned pointer leads into directory.entries and holds only as long as that vector is
    // neither changed nor destroyed.
    const PackageDirectoryEntry& last = directory.entries.back();
    return std::strstr(last.name.c_str(), ".360") ? &last : nullptr;
}

// Gathers the file's contents; false with one line for each damage that makes the file unusable
// (for the viewer and `render` alike), or the one reason why it is none of ours.
bool GatherInfo(const std::string& path, FileInfo* info, std::vector<std::string>* damages) {
    info->path = path;
    std::string why;
    info->directoryResult = ReadPackageDirectory(path.c_str(), &info->directory, &why);
    // Only an unreadable file ends the search here. A damaged Package is noted and the reading
    // goes on, so that damage to the panorama is reported in the same run. NoMarker is no damage:
    // a plain panorama file is no program and has no marker.
    switch (info->directoryResult) {
        case DirectoryResult::Unreadable:
            damages->push_back(path + ": cannot be opened");
            return false;
        case DirectoryResult::Damaged:
            damages->push_back(path + ": damaged Package: " + why);
            info->isProgram = true;
            break;
        case DirectoryResult::Ok:
        case DirectoryResult::NoPackage:
            info->isProgram = true;
            break;
        case DirectoryResult::NoMarker:
            break;
    }
    std::string panoramaError;
    // A failure is not yet a damage, since a program may carry no panorama at all. The block below
    // finds out which case it is.
    info->hasPanorama = ReadPanoramaContents(path.c_str(), &info->panorama, &panoramaError);
    if (!info->hasPanorama) {
        int64_t length = 0;
        PanoramaTrailer trailer;
        std::FILE* f = std::fopen(path.c_str(), "rb");
        // The trailer is read once more on its own to tell a panorama that is there but broken
        // from one that is not there. Testing f first keeps a failed open away from the read. The
        // length is asked for only because the call returns it.
        const bool hasTrailer = f && ReadPanoramaTrailer(f, &trailer, &length);
        if (f)
            std::fclose(f);
        // Entries are looked at only when the directory was read in full. A damaged directory
        // already has its line in the list.
        const PackageDirectoryEntry* entry =
            info->directoryResult == DirectoryResult::Ok ? PanoramaEntry(info->directory) : nullptr;
        // The order decides the message. A trailer means a damaged panorama, whatever the entries
        // say. Without one, a viewer whose last entry is "hall.360" is damaged, while one whose
        // last entry is "readme.txt" is fine and later prints "panorama: none". A file that is no
        // program either is refused.
        if (hasTrailer) {
            damages->push_back(path + ": damaged panorama: " + panoramaError);
        } else if (entry) {
            // The viewer opens on this entry and cannot show it.
            damages->push_back(path + ": damaged panorama: the last entry " + entry->name +
                               " does not end with a panorama trailer");
        } else if (!info->isProgram) {
            damages->push_back(path + ": neither a panorama file nor a viewer nor a screen saver");
            return false;
        }
    }
    if (info->isProgram) {
        // Only the ending of the file's name separates the two, in either case of letters:
        // "Tour.SCR" is a screen saver, and the same bytes under "Tour.exe" are a viewer.
        info->kind = EndsWithIgnoringCase(path, ".scr") ? "screen saver" : "viewer";
    } else {
        info->kind = "panorama file";
    }
    if (info->hasPanorama) {
        // The loop does not stop at the first bad image, so one run names them all.
        for (size_t k = 0; k < info->panorama.images.size(); ++k) {
            const std::string damage = FaceDamage(info->panorama.images[k], k);
            // The cheaper verdict of FaceDamage comes first, and an image it rejects is not
            // decoded. Each image thus adds one line at most.
            if (!damage.empty())
                damages->push_back(path + ": damaged panorama: " + damage);
            else if (!FaceDecodes(info->panorama.images[k], &why))
                damages->push_back(path + ": damaged panorama: image " + std::to_string(k) +
                                   " does not decode: " + why);
            ImageInfo image;
            if (ImageHeader(info->panorama.images[k], &image))
                info->images.push_back(image);
        }
        // Only the thumbnail's header is read. Unlike the faces it is not decoded whole, so damage
        // further inside it goes unnoticed here.
        if (!ImageHeader(info->panorama.thumbnail, &info->thumbnail))
            damages->push_back(path + ": damaged panorama: the thumbnail is not a JPEG image");
    }
    // True also for a program without a panorama, as long as nothing was added to the list.
    return damages->empty();
}

std::string ImageLabel(const PanoramaLayout& layout, size_t k) {
    // Both counts must be those of a plain cube, otherwise an image's number does not tell its
    // side and the label stays empty. For a cube k = 2 gives " (back)". The caller has to keep k
    // below 6, as it is not checked here.
    if (layout.tileCount == kCubeTileCount && layout.imageCount == 6)
        return std::string(" (") + kCubeImageNames[k] + ")";
    return "";
}

void PrintText(const FileInfo& info) {
    std::printf("%s: %s\n", info.path.c_str(), info.kind.c_str());
    if (info.isProgram) {
        const PackageDirectory& d = info.directory;
        // An image length of 0 stands for a program without a Package; its digits are printed as
        // "00000000" and no entries are listed.
        if (d.imageLength == 0) {
            std::printf("package: none (marker digits %s at offset %lld)\n",
                        MarkerDigits(0).c_str(), static_cast<long long>(d.markerOffset));
        } else {
            std::printf("package: marker digits %s at offset %lld, image %u bytes, %zu entries\n",
                        MarkerDigits(d.imageLength).c_str(), static_cast<long long>(d.markerOffset),
                        d.imageLength, d.entries.size());
            for (size_t i = 0; i < d.entries.size(); ++i) {
                std::printf("  entry %zu: %s, %d bytes at offset %lld\n", i,
                            d.entries[i].name.c_str(), d.entries[i].size,
                            static_cast<long long>(d.entries[i].offset));
            }
        }
    }
    // The lines after this read info.panorama and the image sizes, which mean something only when
    // a panorama was read.
    if (!info.hasPanorama) {
        std::printf("panorama: none\n");
        return;
    }
    const PanoramaContents& p = info.panorama;
    const PanoramaLayout& l = p.layout;
    std::printf("trailer: thumbnail %d bytes, data %d bytes, data offset %lld\n", p.thumbnailLength,
                p.dataLength, static_cast<long long>(p.dataOffset));
    std::printf("layout: %s, %d tiles, %d images, first shown after %d, border %d\n",
                l.extended ? "extended header" : "cube with default values", l.tileCount,
                l.imageCount, l.firstShowCount, l.border);
    std::printf("tile images:");
    for (int t = 0; t < l.tileCount; ++t)
        std::printf(" %d", l.tileImage[t]);
    std::printf("\n");
    for (size_t k = 0; k < info.images.size(); ++k) {
        std::printf("image %zu%s: %d x %d, %zu bytes\n", k, ImageLabel(l, k).c_str(),
                    info.images[k].width, info.images[k].height, info.images[k].bytes);
    }
    std::printf("thumbnail: %d x %d, %zu bytes\n", info.thumbnail.width, info.thumbnail.height,
                info.thumbnail.bytes);
}

void PrintJson(const FileInfo& info) {
    std::printf("{\n  \"file\": %s,\n  \"kind\": %s,\n", JsonString(info.path).c_str(),
                JsonString(info.kind).c_str());
    if (info.isProgram) {
        const PackageDirectory& d = info.directory;
        std::printf(
            "  \"package\": {\"markerDigits\": \"%s\", \"markerOffset\": %lld, "
            "\"imageLength\": %u, \"entries\": [",
            MarkerDigits(d.imageLength).c_str(), static_cast<long long>(d.markerOffset),
            d.imageLength);
        // The comma goes in front of every element but the first, so the last one has none after
        // it, as JSON demands.
        for (size_t i = 0; i < d.entries.size(); ++i) {
            std::printf("%s\n    {\"name\": %s, \"size\": %d, \"offset\": %lld}", i ? "," : "",
                        JsonString(d.entries[i].name).c_str(), d.entries[i].size,
                        static_cast<long long>(d.entries[i].offset));
        }
        // Without entries the bracket closes at once as "[]"; with entries it goes on a line of
        // its own.
        std::printf("%s]},\n", d.entries.empty() ? "" : "\n  ");
    } else {
        std::printf("  \"package\": null,\n");
    }
    if (!info.hasPanorama) {
        // The keys stay the same without a panorama, as null or an empty list, so a script need
        // not test whether they exist. This also closes the object, hence the return.
        std::printf(
            "  \"trailer\": null,\n  \"layout\": null,\n  \"images\": [],\n"
            "  \"thumbnail\": null\n}\n");
        return;
    }
    const PanoramaContents& p = info.panorama;
    const PanoramaLayout& l = p.layout;
    std::printf(
        "  \"trailer\": {\"thumbnailLength\": %d, \"dataLength\": %d, "
        "\"dataOffset\": %lld},\n",
        p.thumbnailLength, p.dataLength, static_cast<long long>(p.dataOffset));
    std::printf(
        "  \"layout\": {\"extended\": %s, \"tileCount\": %d, \"imageCount\": %d, "
        "\"firstShowCount\": %d, \"border\": %d, \"tileImages\": [",
        l.extended ? "true" : "false", l.tileCount, l.imageCount, l.firstShowCount, l.border);
    for (int t = 0; t < l.tileCount; ++t)
        std::printf("%s%d", t ? ", " : "", l.tileImage[t]);
    // Closes the tile list and the layout object that the call before the loop left open, then
    // opens the image list. The last call of the function closes that list in turn.
    std::printf("]},\n  \"images\": [");
    for (size_t k = 0; k < info.images.size(); ++k) {
        std::printf("%s\n    {\"index\": %zu, \"width\": %d, \"height\": %d, \"bytes\": %zu}",
                    k ? "," : "", k, info.images[k].width, info.images[k].height,
                    info.images[k].bytes);
    }
    std::printf("\n  ],\n  \"thumbnail\": {\"width\": %d, \"height\": %d, \"bytes\": %zu}\n}\n",
                info.thumbnail.width, info.thumbnail.height, info.thumbnail.bytes);
}

//----------------------------------------------------------------------------------------------
// Panorama photos
//----------------------------------------------------------------------------------------------

std::string Number(double v) {
    // Ten significant digits without trailing zeros: 2048.0 gives "2048", 12.5 gives "12.5" and a
    // third gives "0.3333333333".
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// The GPano properties found, as "Name=value" pairs in the order they are listed.
std::vector<std::pair<std::string, std::string>> GPanoProperties(const PhotoSphere& s) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!s.projectionType.empty())
        out.emplace_back("ProjectionType", s.projectionType);
    // Pointers to the optional fields let one loop handle them all. They lead into s and are used
    // only during this call; what is returned are copies.
    const std::pair<const char*, const std::optional<double>*> numbers[] = {
        {"CroppedAreaImageWidthPixels", &s.croppedWidth},
        {"CroppedAreaImageHeightPixels", &s.croppedHeight},
        {"CroppedAreaLeftPixels", &s.croppedLeft},
        {"CroppedAreaTopPixels", &s.croppedTop},
        {"FullPanoWidthPixels", &s.fullWidth},
        {"FullPanoHeightPixels", &s.fullHeight},
        {"PoseHeadingDegrees", &s.poseHeading},
        {"PosePitchDegrees", &s.posePitch},
        {"PoseRollDegrees", &s.poseRoll},
        {"InitialViewHeadingDegrees", &s.initialHeading},
        {"InitialViewPitchDegrees", &s.initialPitch},
        {"InitialHorizontalFOVDegrees", &s.initialFov},
    };
    for (const auto& [name, value] : numbers) {
        // The first star reaches the optional and asks whether the property was present, the
        // second takes its number. A property present with the value 0 is therefore listed.
        if (*value)
            out.emplace_back(name, Number(**value));
    }
    return out;
}

// What a panorama photo holds and the faces the viewer and the packer make of it.
int PhotoInfoCommand(const std::string& path, bool json) {
    std::vector<uint8_t> bytes;
    std::string error;
    // Reading and inspecting both come before the first printf, so a photo that is refused leaves
    // nothing on standard output, in text or JSON.
    if (!ReadWholeFile(path, &bytes, &error))
        return Refuse(kCommand, path + ": " + error);
    PhotoInfo info;
    if (!InspectPhoto(bytes.data(), bytes.size(), &info, &error))
        return Refuse(kCommand,
                      path + ": neither a panorama file nor a viewer nor a screen saver: " + error);
    const PhotoHeader& h = info.header;
    const PhotoPlacement& p = info.placement;
    // The side follows from the width of the full panorama, not of the photo. A crop 2000 pixels
    // wide out of a sphere of 8000 gets the faces of the 8000.
    const int side = PhotoFaceSize(p.fullWidth);
    const std::string coding = FrameTypeName(h.frameType);
    // The note on inks needs the Adobe mark and four components together; a three-component
    // picture with the mark gets none.
    const std::string colour = std::string(h.colourSpace) +
                               (h.adobe && h.components == 4 ? " (inks inverted, Adobe)" : "");
    std::string thumbnail = "none";
    if (h.thumbnail.kind == PhotoThumbnail::Kind::Jpeg)
        thumbnail = std::string(h.thumbnail.source) + " JPEG, " +
                    std::to_string(h.thumbnail.length) + " bytes";
    else if (h.thumbnail.kind == PhotoThumbnail::Kind::Rgb)
        thumbnail = std::string(h.thumbnail.source) + " RGB, " + std::to_string(h.thumbnail.width) +
                    " x " + std::to_string(h.thumbnail.height);
    const auto properties = GPanoProperties(info.sphere);
    const PhotoStartView& v = info.startView;
    if (!json) {
        std::printf("%s: panorama photo\n", path.c_str());
        std::printf("picture: %d x %d, %s JPEG, %zu bytes\n", h.width, h.height, coding.c_str(),
                    bytes.size());
        std::printf("colour: %s, %d components of %d bits\n", colour.c_str(), h.components,
                    h.precision);
        std::printf("orientation: %d, shown %d x %d\n", h.orientation, h.ShownWidth(),
                    h.ShownHeight());
        std::printf("thumbnail: %s\n", thumbnail.c_str());
        // The tests for the extended part go from strongest to weakest: ignored wins even when
        // text is there, then text means complete, then chunks without text mean incomplete. Three
        // chunks and no text print "incomplete (left out)".
        std::printf("xmp: %zu packets, extended %s%s%s\n", h.xmp.size(),
                    h.extendedXmpIgnored      ? "ignored (not under the GUID its XMP announces)"
                    : !h.extendedXmp.empty()  ? "complete"
                    : h.extendedXmpChunks > 0 ? "incomplete (left out)"
                                              : "none",
                    info.xmpError.empty() ? "" : ", unread: ", info.xmpError.c_str());
        for (const auto& [name, value] : properties)
            std::printf("GPano:%s: %s\n", name.c_str(), value.c_str());
        std::printf("placement: full panorama %s x %s, photo at %s, %s, %s%s\n",
                    Number(p.fullWidth).c_str(), Number(p.fullHeight).c_str(),
                    Number(p.left).c_str(), Number(p.top).c_str(),
                    p.cropped ? "cropped" : "whole sphere",
                    p.fromMetadata ? " (Photo Sphere metadata)" : " (2:1)");
        // A missing yaw or pitch prints as 0, the same as one given as 0; only the JSON form tells
        // them apart, with null. The strings made by Number live until the whole call ends, so the
        // pointers stay good for printf.
        std::printf("start view: yaw %s, pitch %s, fov %s\n", v.yaw ? Number(*v.yaw).c_str() : "0",
                    v.pitch ? Number(*v.pitch).c_str() : "0",
                    v.fov ? Number(*v.fov).c_str() : "the viewer's");
        std::printf("faces: 6 of %d x %d, border %d\n", side, side, kDefaultBorder);
        return 0;
    }
    std::printf("{\n  \"file\": %s,\n  \"kind\": \"panorama photo\",\n", JsonString(path).c_str());
    std::printf(
        "  \"picture\": {\"width\": %d, \"height\": %d, \"progressive\": %s, \"bytes\": %zu, "
        "\"frameType\": %d, \"coding\": %s, \"colourSpace\": %s, \"adobe\": %s, "
        "\"components\": %d, \"precision\": %d, \"orientation\": %d, \"shownWidth\": %d, "
        "\"shownHeight\": %d},\n",
        h.width, h.height, h.progressive ? "true" : "false", bytes.size(), h.frameType,
        JsonString(coding).c_str(), JsonString(h.colourSpace).c_str(), h.adobe ? "true" : "false",
        h.components, h.precision, h.orientation, h.ShownWidth(), h.ShownHeight());
    // The same phrase as in the text form, as one string; a missing thumbnail is the string
    // "none", not null.
    std::printf("  \"thumbnail\": %s,\n", JsonString(thumbnail).c_str());
    // True only when the extended text is there and was not ignored. The incomplete and the
    // ignored case, which the text form names apart, are both false here.
    std::printf("  \"xmpPackets\": %zu,\n  \"extendedXmp\": %s,\n  \"gpano\": {", h.xmp.size(),
                h.extendedXmp.empty() || h.extendedXmpIgnored ? "false" : "true");
    // The values are written as JSON strings, numbers included, because the pairs hold text: a
    // heading of 12.5 becomes "12.5" in quotes. The placement below writes its numbers bare.
    for (size_t i = 0; i < properties.size(); ++i)
        std::printf("%s%s: %s", i ? ", " : "", JsonString(properties[i].first).c_str(),
                    JsonString(properties[i].second).c_str());
    std::printf("},\n");
    std::printf(
        "  \"placement\": {\"fullWidth\": %s, \"fullHeight\": %s, \"left\": %s, \"top\": %s, "
        "\"cropped\": %s},\n",
        Number(p.fullWidth).c_str(), Number(p.fullHeight).c_str(), Number(p.left).c_str(),
        Number(p.top).c_str(), p.cropped ? "true" : "false");
    std::printf("  \"startView\": {\"yaw\": %s, \"pitch\": %s, \"fov\": %s},\n",
                v.yaw ? Number(*v.yaw).c_str() : "null",
                v.pitch ? Number(*v.pitch).c_str() : "null",
                v.fov ? Number(*v.fov).c_str() : "null");
    std::printf("  \"faces\": {\"count\": 6, \"side\": %d, \"border\": %d}\n}\n", side,
                kDefaultBorder);
    return 0;
}

int InfoCommand(int argc, char** argv) {
    std::string path;
    bool json = false;
    for (int i = 0; i < argc; ++i) {
        // The option is accepted before or after the file name.
        if (std::strcmp(argv[i], "--json") == 0) {
            json = true;
        } else if (argv[i][0] == '-' && argv[i][1] != 0) {
            return Refuse(kCommand, std::string("unknown option ") + argv[i]);
        } else if (path.empty()) {
            path = argv[i];
        } else {
            return Refuse(kCommand, "one file at a time");
        }
    }
    if (path.empty())
        return Refuse(kCommand, "which file? (zelvo-tool info FILE [--json])");
    // The name alone does not decide. A file with a photo's name in which a panorama is found goes
    // on to GatherInfo, and only a negative result, none found, leads to the photo report.
    if (IsPhotoName(path.c_str()) && FindPanoramaInFile(path.c_str()) < 0)
        return PhotoInfoCommand(path, json);
    FileInfo info;
    std::vector<std::string> damages;
    if (!GatherInfo(path, &info, &damages)) {
        // One Refuse for each damage gives each its own message. Its result is not used, as the
        // exit status is 1 however many there are.
        for (const std::string& damage : damages)
            Refuse(kCommand, damage);
        return 1;
    }
    json ? PrintJson(info) : PrintText(info);
    return 0;
}

// Nothing refers to this object by name; it is there for its constructor, which adds the command
// before main runs. The order 20 puts info ahead of export with 50 and link with 70 in the help.
const CommandRegistration kRegistration{{
    "info",
    20,
    "info FILE [--json]",
    "what a .360 file, a viewer, a screen saver or a panorama photo holds",
    InfoCommand,
}};

}  // namespace

}  // namespace zelvo::tool
