// Decimal numbers in the C notation: what is read as a whole, what is refused, and the same
// under a user locale with decimal commas.
#include <gtest/gtest.h>

#include <string>

#include "package/decimal_text.h"
#include "support/comma_locale.h"

namespace zelvo {
namespace {

struct DecimalCase {
    const char* text;
    bool read;
    double value;
};

constexpr DecimalCase kCases[] = {
    {"35.5", true, 35.5},  {"-180", true, -180.0},   {".5", true, 0.5},   {"5.", true, 5.0},
    {"1e3", true, 1000.0}, {"-2.5E-1", true, -0.25}, {"0", true, 0.0},    {"", false, 0},
    {"+1", false, 0},      {" 1", false, 0},         {"1 ", false, 0},    {"1,5", false, 0},
    {".", false, 0},       {"-", false, 0},          {"1e", false, 0},    {"1e+", false, 0},
    {"0x10", false, 0},    {"--1", false, 0},        {"1e999", false, 0}, {"12abc", false, 0},
};

void ExpectCases() {
    for (const DecimalCase& c : kCases) {
        double value = -7.0;
        EXPECT_EQ(ParseDecimal(c.text, &value), c.read) << '"' << c.text << '"';
        EXPECT_DOUBLE_EQ(value, c.read ? c.value : -7.0) << '"' << c.text << '"';
    }
}

TEST(DecimalText, ReadsTheWholeTextInTheCNotation) {
    ExpectCases();
}

TEST(DecimalText, ReadsTheSameUnderADecimalCommaLocale) {
    testing::CommaLocale comma;
    if (!comma.Active())
        GTEST_SKIP() << "no de_DE locale can be made here";
    ExpectCases();
}

}  // namespace
}  // namespace zelvo
