// The screen-saver argument table.
#include "app/run_mode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "package/name_rules.h"

namespace zelvo {

bool IsScreenSaverModule(const char* modulePath) {
    const size_t n = modulePath ? std::strlen(modulePath) : 0;
    return n > 4 && EndsWithIgnoringCase(modulePath, ".scr");
}

namespace {

// A window id written in decimal or as 0x... hexadecimal; false for anything else.
bool ParseWindowId(const char* text, uint64_t* id) {
    if (!text || !*text)
        return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (end == text || *end != 0 || v == 0)
        return false;
    *id = v;
    return true;
}

SaverArguments ApplyArgumentTable(const std::string& tail) {
    SaverArguments args;
    const char* t = tail.c_str();
    if (t[0] == '/') {
        // The letter after the slash keeps its case: "/S" and "/C" are plain screen savers.
        if (t[1] == 'c') {
            args.configure = true;
            return args;
        }
        args.screenSaver = true;
        long parent = 0;
        if (t[1] == 'p' && std::sscanf(t, "/p %ld", &parent) == 1) {
            args.hasPreviewParent = true;
            args.previewParent = static_cast<uint64_t>(parent);
        }
        return args;
    }
    if (SameIgnoringCase(t, "-c") || SameIgnoringCase(t, "c")) {
        args.configure = true;
        return args;
    }
    // "-s", "s" and anything else, the empty tail included.
    args.screenSaver = true;
    return args;
}

}  // namespace

SaverArguments ParseSaverArguments(const std::string& tail, const char* saverWindowEnv) {
    SaverArguments args = ApplyArgumentTable(tail);
    if (args.configure)
        return args;
    static const char kWindowIdOption[] = "-window-id ";
    if (tail.rfind(kWindowIdOption, 0) == 0) {
        std::string id = tail.substr(sizeof kWindowIdOption - 1);
        id = id.substr(0, id.find(' '));
        uint64_t parent = 0;
        if (ParseWindowId(id.c_str(), &parent)) {
            args.hasPreviewParent = true;
            args.previewParent = parent;
        }
    }
    uint64_t saverWindow = 0;
    if (!args.hasPreviewParent && ParseWindowId(saverWindowEnv, &saverWindow)) {
        args.hasSaverWindow = true;
        args.saverWindow = saverWindow;
    }
    return args;
}

}  // namespace zelvo
