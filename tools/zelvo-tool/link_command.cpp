// zelvo-tool link: the records of a walk-through's link file, listed, added and removed from the
// command line with the viewer's own reader and writer, so that what is written reads back in
// the viewer as the listing shows it. Every other line of the file stays as it was.
//
//   link add FILE.pan FROM YAW PITCH FOV TO YAW PITCH FOV
//   link list FILE.pan [--json]
//   link remove FILE.pan FROM TO
//
// Depends on: the link file writer (nav/link_file_edit.h), the target names of a walk
// (nav/area_links.h), the whole-file reader (package/file_io.h).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/run_mode.h"  // EnterFolderOf
#include "commands.h"
#include "nav/area_links.h"
#include "nav/link_file_edit.h"  // the records, read and written as the viewer does
#include "package/decimal_text.h"
#include "package/file_io.h"
#include "tool_files.h"

namespace zelvo::tool {

namespace {

constexpr const char* kCommand = "link";
constexpr const char* kUsage =
    "usage: zelvo-tool link add FILE.pan FROM YAW PITCH FOV TO YAW PITCH FOV\n"
    "       zelvo-tool link list FILE.pan [--json]\n"
    "       zelvo-tool link remove FILE.pan FROM TO";

//----------------------------------------------------------------------------------------------
// Arguments
//----------------------------------------------------------------------------------------------

// A name argument into a record field; false with the reason.
bool NameArgument(const char* what, const char* text, char out[kMaxPath], std::string* error) {
    if (std::strlen(text) >= static_cast<size_t>(kMaxPath)) {
        *error = std::string("the ") + what + " name is longer than 259 bytes";
        return false;
    }
    std::snprintf(out, kMaxPath, "%s", text);
    return true;
}

bool NumberArgument(const char* what, const char* text, double* out, std::string* error) {
    if (!ParseDecimal(text, out)) {
        *error = std::string("the ") + what + " is no number: \"" + text + "\"";
        return false;
    }
    return true;
}

//----------------------------------------------------------------------------------------------
// The subcommands
//----------------------------------------------------------------------------------------------

int Add(int argc, char** argv) {
    if (argc != 9)
        return Refuse(kCommand, kUsage);
    AreaLink record;
    std::string error;
    if (!NameArgument("from", argv[1], record.from, &error) ||
        !NumberArgument("link yaw", argv[2], &record.linkYaw, &error) ||
        !NumberArgument("link pitch", argv[3], &record.linkPitch, &error) ||
        !NumberArgument("link field of view", argv[4], &record.linkFov, &error) ||
        !NameArgument("to", argv[5], record.to, &error) ||
        !NumberArgument("start yaw", argv[6], &record.startYaw, &error) ||
        !NumberArgument("start pitch", argv[7], &record.startPitch, &error) ||
        !NumberArgument("start field of view", argv[8], &record.startFov, &error) ||
        !AddLinkRecord(argv[0], record, &error))
        return Refuse(kCommand, error);
    return 0;
}

int Remove(int argc, char** argv) {
    if (argc != 3)
        return Refuse(kCommand, kUsage);
    const char* from = argv[1];
    const char* to = argv[2];
    int removed = 0;
    std::string error;
    const auto between = [from, to](const AreaLink& r) { return SameAreas(r, from, to); };
    if (!RemoveLinkRecords(argv[0], between, &removed, &error))
        return Refuse(kCommand, error);
    if (removed == 0)
        return Refuse(kCommand, std::string(argv[0]) + " holds no link from " + from + " to " + to);
    std::printf("%d link%s removed\n", removed, removed == 1 ? "" : "s");
    return 0;
}

// The file each record's walk leads to, looked for in the link file's folder as the viewer
// started on that file looks for it; empty when there is none.
std::vector<std::string> TargetFiles(const char* linkFile, const std::vector<AreaLink>& records) {
    std::vector<std::string> targets(records.size());
    const int startFolder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string name, error;
    if (startFolder < 0 || !EnterFolderOf(linkFile, &name, &error)) {
        if (startFolder >= 0)
            close(startFolder);
        return targets;
    }
    for (size_t i = 0; i < records.size(); ++i) {
        char path[kMaxPath];
        uint32_t offset = 0;
        if (FindTargetFile(records[i].to, false, path, &offset))
            targets[i] = path;
    }
    if (fchdir(startFolder) != 0)
        std::fprintf(stderr, "zelvo-tool link: the current folder cannot be entered again\n");
    close(startFolder);
    return targets;
}

int List(int argc, char** argv) {
    const bool json = argc == 2 && std::strcmp(argv[1], "--json") == 0;
    if (argc != 1 && !json)
        return Refuse(kCommand, kUsage);
    std::string text;
    const int read = zelvo::ReadWholeFile(argv[0], &text);
    if (read != 0)
        return Refuse(kCommand, std::string(argv[0]) + ": " + std::strerror(read));
    const std::vector<AreaLink> records = LinkRecordsInText(text);
    const std::vector<std::string> targets = TargetFiles(argv[0], records);
    if (!json) {
        // Tab-separated, one record a line, so that names with blanks stay whole for scripts.
        std::printf("# from\tyaw\tpitch\tfov\tto\tyaw\tpitch\tfov\ttarget file\n");
        for (size_t i = 0; i < records.size(); ++i) {
            const AreaLink& r = records[i];
            std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", r.from,
                        LinkNumberText(r.linkYaw).c_str(), LinkNumberText(r.linkPitch).c_str(),
                        LinkNumberText(r.linkFov).c_str(), r.to, LinkNumberText(r.startYaw).c_str(),
                        LinkNumberText(r.startPitch).c_str(), LinkNumberText(r.startFov).c_str(),
                        targets[i].empty() ? "(none)" : targets[i].c_str());
        }
        return 0;
    }
    std::printf("{\n  \"file\": %s,\n  \"links\": [", JsonString(argv[0]).c_str());
    for (size_t i = 0; i < records.size(); ++i) {
        const AreaLink& r = records[i];
        std::printf(
            "%s\n    {\"from\": %s, \"linkYaw\": %s, \"linkPitch\": %s, \"linkFov\": %s, "
            "\"to\": %s, \"startYaw\": %s, \"startPitch\": %s, \"startFov\": %s, "
            "\"target\": %s}",
            i ? "," : "", JsonString(r.from).c_str(), LinkNumberText(r.linkYaw).c_str(),
            LinkNumberText(r.linkPitch).c_str(), LinkNumberText(r.linkFov).c_str(),
            JsonString(r.to).c_str(), LinkNumberText(r.startYaw).c_str(),
            LinkNumberText(r.startPitch).c_str(), LinkNumberText(r.startFov).c_str(),
            targets[i].empty() ? "null" : JsonString(targets[i]).c_str());
    }
    std::printf("%s]\n}\n", records.empty() ? "" : "\n  ");
    return 0;
}

int LinkCommand(int argc, char** argv) {
    if (argc < 2)
        return Refuse(kCommand, kUsage);
    const std::string sub = argv[0];
    if (sub == "add")
        return Add(argc - 1, argv + 1);
    if (sub == "list")
        return List(argc - 1, argv + 1);
    if (sub == "remove")
        return Remove(argc - 1, argv + 1);
    return Refuse(kCommand, "unknown subcommand " + sub + "\n" + kUsage);
}

const CommandRegistration kRegistration{{
    "link",
    70,
    "link add FILE.pan FROM YAW PITCH FOV TO YAW PITCH FOV\n"
    "link list FILE.pan [--json]\n"
    "link remove FILE.pan FROM TO",
    "the links of a walk-through's link file: list, add and remove records",
    LinkCommand,
}};

}  // namespace

}  // namespace zelvo::tool
