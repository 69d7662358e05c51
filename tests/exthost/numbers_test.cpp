// Numbers on exthost's command line: what each text reads as, and printed values that read back.

#include "numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using exthost::NumberParse;

// Each text must be consumed whole, so a leading space, a trailing letter or a comma gives
// NotANumber. Overflow (1e400) and underflow to nothing (1e-400) both give OutOfRange, while
// 0e-400 is exactly zero and stays Ok.
TEST(NumbersTest, ReadsInputsAsPeopleWriteThem) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const wchar_t* text;
        NumberParse parse;
        double value;
    } cases[] = {
        {L"3", NumberParse::Ok, 3},
        {L"-1.5e3", NumberParse::Ok, -1500},
        {L"inf", NumberParse::Ok, inf},
        {L"-inf", NumberParse::Ok, -inf},
        {L"0x1p-3", NumberParse::Ok, 0.125},
        {L"0x10", NumberParse::Ok, 16},
        {L"4.9e-324", NumberParse::Ok, std::numeric_limits<double>::denorm_min()},
        {L"0e-400", NumberParse::Ok, 0},
        {L"1e400", NumberParse::OutOfRange, 0},
        {L"-1e400", NumberParse::OutOfRange, 0},
        {L"1e-400", NumberParse::OutOfRange, 0},
        {L"", NumberParse::NotANumber, 0},
        {L" 1", NumberParse::NotANumber, 0},
        {L"1x", NumberParse::NotANumber, 0},
        {L"1,2", NumberParse::NotANumber, 0},
    };
    for (const auto& c : cases) {
        double value = 0;
        EXPECT_EQ(exthost::ParseInput(c.text, &value), c.parse) << c.text;
        // The value is compared on success alone, so the 0 in the failing rows is filler and says
        // nothing about what ParseInput leaves behind.
        if (c.parse == NumberParse::Ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    // NaN is unequal to itself, so a row in the table would fail its EXPECT_EQ; it is checked with
    // isnan instead.
    double nan = 0;
    EXPECT_EQ(exthost::ParseInput(L"nan", &nan), NumberParse::Ok);
    EXPECT_TRUE(std::isnan(nan));
}

// Decimal text is held to the signed 32-bit range, but hexadecimal may fill all 32 bits and is
// taken as a bit pattern. So 0x80000000 reads as INT32_MIN, while 2147483648, the same magnitude
// in decimal, is OutOfRange.
TEST(NumbersTest, ReadsFunctionNumbersInDecimalAndHexadecimal) {
    const struct {
        const wchar_t* text;
        NumberParse parse;
        int32_t value;
    } cases[] = {
        {L"0", NumberParse::Ok, 0},
        {L"-1", NumberParse::Ok, -1},
        {L"0x1F", NumberParse::Ok, 31},
        {L"0XFFFFFFFF", NumberParse::Ok, -1},
        {L"0x80000000", NumberParse::Ok, INT32_MIN},
        {L"2147483647", NumberParse::Ok, INT32_MAX},
        {L"-2147483648", NumberParse::Ok, INT32_MIN},
        {L"2147483648", NumberParse::OutOfRange, 0},
        {L"0x100000000", NumberParse::OutOfRange, 0},
        {L"0x", NumberParse::NotANumber, 0},
        {L"1.0", NumberParse::NotANumber, 0},
        {L"zero", NumberParse::NotANumber, 0},
        {L"", NumberParse::NotANumber, 0},
    };
    for (const auto& c : cases) {
        int32_t value = 0;
        EXPECT_EQ(exthost::ParseFunctionNumber(c.text, &value), c.parse) << c.text;
        if (c.parse == NumberParse::Ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// What call prints can be given back to it: the same double, in the fewest digits.
TEST(NumbersTest, PrintsTheShortestTextThatReadsBackTheSame) {
    // Fewest digits means significant digits, not characters: 100000 stays written out although
    // 1e+05 is shorter. The smallest denormal prints as 5e-324, and the longer 4.9e-324 in the
    // input test reads as the same double.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.1, "0.1"},
        {1000, "1000"},
        {10, "10"},
        {100000, "100000"},
        {1.628894626777442, "1.628894626777442"},
        {1.0 / 3, "0.3333333333333333"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {-0.0, "-0"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) {
        const std::string text = exthost::FormatNumber(c.value);
        EXPECT_EQ(text, c.text);
        double back = 0;
        ASSERT_EQ(exthost::ParseInput(std::wstring(text.begin(), text.end()), &back),
                  NumberParse::Ok)
            << text;
        // Comparing bytes catches a lost sign on -0.0, which == would accept because -0.0 equals
        // 0.0. NaN is excused, since its text does not carry its payload bits.
        EXPECT_TRUE(std::memcmp(&back, &c.value, sizeof back) == 0 || std::isnan(c.value)) << text;
    }
}

} // namespace
