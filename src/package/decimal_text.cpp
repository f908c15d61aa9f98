// std::from_chars where the C++ library reads floating point with it (GCC 11 on); the older
// library of the portable viewer's build has it for integers only, and there the text is
// checked against the same grammar and read by strtod in the "C" locale.
#include "package/decimal_text.h"

#include <charconv>
#include <cmath>

#if !defined(__cpp_lib_to_chars)
#include <locale.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#endif

namespace zelvo {

namespace {

#if !defined(__cpp_lib_to_chars)
// True when `text` is what from_chars reads as a whole in its general format: [-]digits[.digits]
// or [-].digits, then an optional e or E with an optional sign and digits.
bool IsDecimalNotation(std::string_view text) {
    size_t i = 0;
    const auto digits = [&] {
        const size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - start;
    };
    if (i < text.size() && text[i] == '-')
        ++i;
    size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    return i == text.size();
}
#endif

}  // namespace

bool ParseDecimal(std::string_view text, double* value) {
    double v = 0.0;
#if defined(__cpp_lib_to_chars)
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
        return false;
#else
    if (!IsDecimalNotation(text))
        return false;
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    const std::string copy(text);
    errno = 0;
    v = strtod_l(copy.c_str(), nullptr, c_locale);
    if (errno == ERANGE)
        return false;
#endif
    *value = v;
    return true;
}

}  // namespace zelvo
