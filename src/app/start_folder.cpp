// The folder a viewer started on a file works in: the file's own, as a file manager starts a
// program on the file it opens. A path the user gives may be as long as the system allows;
// only the file's own name has to fit the 259-byte name of the shown panorama.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/run_mode.h"
#include "app/view360.h"  // kMaxPath

namespace zelvo {

bool EnterFolderOf(const char* path, std::string* fileName, std::string* error) {
    const std::string whole = path ? path : "";
    struct stat status;
    const size_t slash = whole.rfind('/');
    const bool folder = stat(whole.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    const bool split = !folder && slash != std::string::npos;
    const std::string name = split ? whole.substr(slash + 1) : whole;
    if (name.size() > static_cast<size_t>(kMaxPath - 1)) {
        *error = "the name is longer than 259 bytes";
        return false;
    }
    if (split) {
        // "/x.360" lies in "/", "a//b.360" in "a/".
        const std::string directory = whole.substr(0, slash == 0 ? 1 : slash);
        if (chdir(directory.c_str()) != 0) {
            *error =
                "the folder " + directory + " cannot be entered (" + std::strerror(errno) + ")";
            return false;
        }
    }
    *fileName = name;
    return true;
}

}  // namespace zelvo
