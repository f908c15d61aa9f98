// Decimal numbers written in the C notation ("35.5", "-1e3"), as metadata and command lines
// write them whatever the user's locale: an optional minus, digits with an optional fraction,
// an optional exponent, and nothing else around them.
#pragma once

#include <string_view>

namespace zelvo {

// The number the whole of `text` writes, rounded to the nearest double; false (and `*value`
// untouched) for any other text, for "inf" and "nan", and for a number out of the range of a
// double.
bool ParseDecimal(std::string_view text, double* value);

}  // namespace zelvo
