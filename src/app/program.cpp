// The program's own file: its path, the Package marker in its data, and the existence test.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app/view360.h"

namespace zelvo {

// The Package marker: "GEBATAD_", eight digits (the length of the program image when a Package
// follows it, "00000000" when none does) and a NUL. An export patches the digits in the copy it
// writes. Reading goes through volatile, because the compiler knows the built-in "00000000"
// and would otherwise decide HasPackage once and for all at build time.
extern "C" {
__attribute__((used)) volatile char zelvo_package_marker[17] = "GEBATAD_00000000";
}

namespace {
char g_modulePath[kMaxPath] = {};

// The eight digits as they stand in this running program.
void ReadMarkerDigits(char digits[9]) {
    for (int i = 0; i < 8; ++i)
        digits[i] = zelvo_package_marker[8 + i];
    digits[8] = 0;
}
}  // namespace

const char* ModulePath() {
    return g_modulePath;
}

void SetModulePath(const char* path) {
    std::snprintf(g_modulePath, sizeof g_modulePath, "%s", path ? path : "");
}

bool HasPackage() {
    char digits[9];
    ReadMarkerDigits(digits);
    return std::strcmp(digits, "00000000") != 0;
}

uint32_t PackageImageLength() {
    char digits[9];
    ReadMarkerDigits(digits);
    uint32_t value = 0;
    for (int i = 0; i < 8; ++i) {
        if (digits[i] < '0' || digits[i] > '9')
            return 0;
        value = value * 10 + static_cast<uint32_t>(digits[i] - '0');
    }
    return value;
}

bool FileExists(const char* path) {
    return path && path[0] && access(path, F_OK) == 0;
}

}  // namespace zelvo
