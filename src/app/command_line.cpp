// The command-line splitter: blanks are spaces only; a double-quoted argument runs to the next
// quote (or to the end, quote kept, when there is none); quotes inside a bare word are
// ordinary characters.
#include <cstdlib>
#include <cstring>

#include "app/view360.h"

namespace zelvo {

namespace {

// Finds the argument starting at or after *pos; returns false at the end of the text. The
// stored text is [*begin, *begin + *length); *pos moves just past the argument.
bool NextArgument(const char* text, size_t n, size_t* pos, size_t* begin, size_t* length) {
    size_t i = *pos;
    while (i < n && text[i] == ' ')
        ++i;
    if (i >= n)
        return false;
    if (text[i] == '"') {
        const char* close = static_cast<const char*>(std::memchr(text + i + 1, '"', n - i - 1));
        if (close) {
            *begin = i + 1;
            *length = static_cast<size_t>(close - (text + i + 1));
            *pos = static_cast<size_t>(close - text) + 1;
        } else {
            *begin = i;
            *length = n - i;
            *pos = n;
        }
        return true;
    }
    size_t end = i;
    while (end < n && text[end] != ' ')
        ++end;
    *begin = i;
    *length = end - i;
    *pos = end;
    return true;
}

}  // namespace

int SplitCommandLine(const char* text, char*** argv) {
    *argv = nullptr;
    if (!text)
        return 0;
    const size_t n = std::strlen(text);

    // First pass: count.
    int count = 0;
    size_t pos = 0, begin = 0, length = 0;
    while (NextArgument(text, n, &pos, &begin, &length))
        ++count;

    char** args = static_cast<char**>(std::calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
    if (!args)
        return 0;

    // Second pass: store.
    pos = 0;
    for (int k = 0; k < count && NextArgument(text, n, &pos, &begin, &length); ++k) {
        args[k] = static_cast<char*>(std::malloc(length + 1));
        if (!args[k]) {
            FreeArguments(k, args);
            return 0;
        }
        std::memcpy(args[k], text + begin, length);
        args[k][length] = 0;
    }
    *argv = args;
    return count;
}

void FreeArguments(int count, char** argv) {
    if (!argv)
        return;
    for (int i = 0; i < count; ++i)
        std::free(argv[i]);
    std::free(argv);
}

}  // namespace zelvo
