// Fuzz target: the directory listing. A folder is filled with files and folders whose names the
// input chooses, at a depth the input chooses (so that paths meet the 259-byte limit), and
// FindFilesBySuffix lists it with a suffix the input chooses, by path and as the current
// directory; CoreName takes every name found. Then the catalogue is built from it, keeping
// every file and keeping only panoramas.
//
// Input, lines separated by '\n':
//   line 1: the suffix (at most 16 bytes);
//   line 2: its length is the length of a folder name between the scratch folder and the
//           listed one (0 to 200), which makes the paths long;
//   each further line (at most 24): a name; a leading '/' makes it a folder. '/' and NUL in a
//   name become '_', names are cut to 255 bytes, "." and ".." are left out. A file holds as
//   many bytes as its name is long, modulo 13.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "app/view360.h"
#include "fuzz_support.h"
#include "package/catalogue.h"

using namespace zelvo;

namespace {

constexpr size_t kMaxSuffix = 16;
constexpr size_t kMaxDepthName = 200;
constexpr size_t kMaxEntries = 24;
constexpr size_t kMaxName = 255;

struct Entry {
    std::string name;
    bool folder = false;
};

std::string Sanitised(std::string name) {
    for (char& c : name)
        if (c == '/' || c == '\0')
            c = '_';
    if (name.size() > kMaxName)
        name.resize(kMaxName);
    return name;
}

bool EndsWithIgnoringCase(const std::string& name, const std::string& suffix) {
    if (name.size() < suffix.size())
        return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        char a = name[name.size() - suffix.size() + i], b = suffix[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

// CoreName hands back a part of the path it was given.
void CheckCoreName(const char* path) {
    int length = -1;
    const char* core = CoreName(path, &length);
    const size_t n = std::strlen(path);
    FUZZ_CHECK(core >= path && core <= path + n);
    FUZZ_CHECK(length >= 0 && core + length <= path + n);
}

// What a listing promises: paths of at most 259 bytes, each the prefix and the name of a plain
// file that was made, ending with the suffix, sizes as made, no name twice.
void CheckFound(const FoundFiles& found, const std::string& prefix, const std::string& suffix,
                const std::set<std::string>& files) {
    FUZZ_CHECK(found.names.size() == found.sizes.size());
    std::set<std::string> seen;
    for (size_t i = 0; i < found.names.size(); ++i) {
        const std::string& path = found.names[i];
        FUZZ_CHECK(path.size() <= static_cast<size_t>(kMaxPath - 1));
        FUZZ_CHECK(path.compare(0, prefix.size(), prefix) == 0);
        const std::string name = path.substr(prefix.size());
        FUZZ_CHECK(files.count(name) == 1);
        FUZZ_CHECK(EndsWithIgnoringCase(name, suffix));
        FUZZ_CHECK(found.sizes[i] == static_cast<int32_t>(name.size() % 13));
        FUZZ_CHECK(seen.insert(path).second);
        CheckCoreName(path.c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputReader in(data, size);
    std::string suffix = in.Until('\n');
    if (suffix.size() > kMaxSuffix)
        suffix.resize(kMaxSuffix);
    suffix = Sanitised(suffix);
    size_t depth = in.Until('\n').size();
    if (depth > kMaxDepthName)
        depth = kMaxDepthName;
    std::vector<Entry> entries;
    while (in.Remaining() > 0 && entries.size() < kMaxEntries) {
        std::string line = in.Until('\n');
        Entry e;
        if (!line.empty() && line[0] == '/') {
            e.folder = true;
            line.erase(0, 1);
        }
        e.name = Sanitised(line);
        CheckCoreName(e.name.c_str());
        if (e.name.empty() || e.name == "." || e.name == "..")
            continue;
        entries.push_back(e);
    }

    // The folder to list, below a folder whose name makes the path as long as asked.
    const std::string base = fuzz::ScratchDir() + "/listing";
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
    std::string folder = base;
    if (depth > 0)
        folder += "/" + std::string(depth, 'd');
    folder += "/in";
    std::filesystem::create_directories(folder);
    const std::string prefix = folder + "/";

    std::set<std::string> files;
    for (const Entry& e : entries) {
        const std::string path = prefix + e.name;
        if (e.folder) {
            if (mkdir(path.c_str(), 0755) != 0)
                continue;  // the name is already taken
        } else {
            if (std::filesystem::exists(path))
                continue;
            const std::string bytes(e.name.size() % 13, 'x');
            std::FILE* f = std::fopen(path.c_str(), "wb");
            if (!f)
                continue;  // a path the system refuses (too long)
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
            files.insert(e.name);
        }
    }

    FoundFiles found;
    FUZZ_CHECK(FindFilesBySuffix(prefix.c_str(), suffix.c_str(), &found) == found.Count());
    CheckFound(found, prefix, suffix, files);
    // Appending keeps what was there.
    const int first = found.Count();
    FUZZ_CHECK(FindFilesBySuffix(prefix.c_str(), suffix.c_str(), &found) == 2 * first);

    // The current directory: bare names.
    char previous[4096];
    FUZZ_CHECK(getcwd(previous, sizeof previous) != nullptr);
    FUZZ_CHECK(chdir(folder.c_str()) == 0);
    FoundFiles here;
    FindFilesBySuffix("", suffix.c_str(), &here);
    CheckFound(here, "", suffix, files);
    {
        // The catalogue of the current directory, every file and panoramas only.
        View360 v(nullptr);
        v.BuildCatalogue(true);
        FUZZ_CHECK(v.catalogue.count == static_cast<int32_t>(v.catalogue.entries.size()));
        for (const CatalogEntry& e : v.catalogue.entries)
            FUZZ_CHECK(strnlen(e.name, kMaxPath) < static_cast<size_t>(kMaxPath));
        v.ReleaseCatalogue();
        v.BuildCatalogue(false);
        FUZZ_CHECK(v.catalogue.count <= static_cast<int32_t>(v.catalogue.entries.size()));
        FUZZ_CHECK(v.catalogue.count == 0);  // none of these files ends with a trailer
    }
    FUZZ_CHECK(chdir(previous) == 0);
    std::filesystem::remove_all(base, ignored);
    return 0;
}
