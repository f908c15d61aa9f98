// Fuzz target: the command line. SplitCommandLine on any text (the process's arguments joined,
// as the start-up and the screen-saver copy see them) and the screen-saver argument table with
// the xscreensaver window variable.
//
// Input: the command-line text, a NUL, then the value of XSCREENSAVER_WINDOW (absent: unset).
#include <cstring>
#include <string>

#include "app/run_mode.h"
#include "app/view360.h"
#include "fuzz_support.h"

using namespace zelvo;

namespace {

// Splits the text and checks what SplitCommandLine promises: a null-terminated array of count
// strings, none longer than the text, together no longer than it.
void CheckSplit(const std::string& text) {
    char** argv = nullptr;
    const int count = SplitCommandLine(text.c_str(), &argv);
    FUZZ_CHECK(count >= 0);
    FUZZ_CHECK(count == 0 || argv != nullptr);
    size_t total = 0;
    for (int i = 0; i < count; ++i) {
        FUZZ_CHECK(argv[i] != nullptr);
        total += std::strlen(argv[i]);
    }
    FUZZ_CHECK(argv == nullptr || argv[count] == nullptr);
    FUZZ_CHECK(total <= text.size());
    // Blanks separate arguments and at least one character makes each, except an empty pair of
    // quotes, which takes two: there are never more arguments than half the text plus one.
    FUZZ_CHECK(static_cast<size_t>(count) <= text.size() / 2 + 1);

    // The same text splits the same way again.
    char** again = nullptr;
    FUZZ_CHECK(SplitCommandLine(text.c_str(), &again) == count);
    for (int i = 0; i < count; ++i)
        FUZZ_CHECK(std::strcmp(argv[i], again[i]) == 0);
    FreeArguments(count, again);
    FreeArguments(count, argv);
}

void CheckSaverArguments(const std::string& tail, const char* windowVariable) {
    const SaverArguments args = ParseSaverArguments(tail, windowVariable);
    FUZZ_CHECK(!(args.configure && args.screenSaver));
    FUZZ_CHECK(!args.configure || (!args.hasPreviewParent && !args.hasSaverWindow));
    FUZZ_CHECK(!args.hasPreviewParent || args.screenSaver);
    FUZZ_CHECK(!(args.hasPreviewParent && args.hasSaverWindow));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputReader in(data, size);
    const std::string text = in.Until('\0');
    const bool hasVariable = in.Remaining() > 0;
    const std::string variable = in.Until('\0');

    // SplitCommandLine reads a C string: the text ends at its first NUL.
    CheckSplit(text);
    char** none = reinterpret_cast<char**>(1);
    FUZZ_CHECK(SplitCommandLine(nullptr, &none) == 0 && none == nullptr);

    CheckSaverArguments(text, hasVariable ? variable.c_str() : nullptr);
    return 0;
}
