// zelvo-tool unpack: the images and the thumbnail of a panorama (a ".360" file, or a viewer or
// screen saver ending with one) back to plain JPEG files. The whole panorama is read and checked
// before the first file is written.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "package/package.h"
#include "platform/jpeg.h"
#include "render/panorama_file.h"
#include "tool_files.h"

namespace zelvo::tool {

namespace {

constexpr const char* kCommand = "unpack";
constexpr const char* kCubeImageNames[6] = {"front", "right", "back", "left", "up", "down"};

std::string ImageFileName(const PanoramaLayout& layout, size_t k) {
    if (layout.tileCount == kCubeTileCount && layout.imageCount == 6)
        return std::string(kCubeImageNames[k]) + ".jpg";
    char name[32];
    std::snprintf(name, sizeof name, "image_%02zu.jpg", k);
    return name;
}

bool IsJpeg(const std::vector<uint8_t>& bytes) {
    jpeg::Header header;
    return jpeg::ReadHeader(bytes.data(), bytes.size(), &header);
}

int UnpackCommand(int argc, char** argv) {
    if (argc != 2)
        return Refuse(kCommand, "usage: zelvo-tool unpack FILE DIR");
    const std::string path = argv[0], outputDir = argv[1];

    // A program whose Package is damaged is refused whole, even when its panorama reads.
    PackageDirectory package;
    std::string error;
    if (ReadPackageDirectory(path.c_str(), &package, &error) == DirectoryResult::Damaged)
        return Refuse(kCommand, path + ": damaged Package: " + error);
    PanoramaContents panorama;
    if (!ReadPanoramaContents(path.c_str(), &panorama, &error))
        return Refuse(kCommand, path + ": " + error);
    for (size_t k = 0; k < panorama.images.size(); ++k) {
        if (!IsJpeg(panorama.images[k]))
            return Refuse(kCommand, path + ": image " + std::to_string(k) + " is not a JPEG image");
    }
    if (!IsJpeg(panorama.thumbnail))
        return Refuse(kCommand, path + ": the thumbnail is not a JPEG image");

    if (mkdir(outputDir.c_str(), 0777) != 0 && errno != EEXIST)
        return Refuse(kCommand, outputDir + ": " + std::strerror(errno));
    struct stat info;
    if (stat(outputDir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return Refuse(kCommand, outputDir + ": not a folder");

    for (size_t k = 0; k < panorama.images.size(); ++k) {
        const std::string target = outputDir + "/" + ImageFileName(panorama.layout, k);
        if (!WriteFileAtomically(target, panorama.images[k], &error))
            return Refuse(kCommand, target + ": " + error);
    }
    const std::string thumbnail = outputDir + "/thumbnail.jpg";
    if (!WriteFileAtomically(thumbnail, panorama.thumbnail, &error))
        return Refuse(kCommand, thumbnail + ": " + error);
    return 0;
}

const CommandRegistration kRegistration{{
    "unpack",
    30,
    "unpack FILE DIR",
    "the faces and the thumbnail of a panorama back to plain JPEG files",
    UnpackCommand,
}};

}  // namespace

}  // namespace zelvo::tool
