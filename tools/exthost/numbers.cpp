/*
 * Converts between text and numbers in both directions for the host's command line and output. The
 * two parsers tell text that is no number from a number that does not fit, and write through their
 * pointer only when they answer Ok. The formatter picks the shortest text that reads back as the
 * same double.
 */
#include "numbers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

namespace exthost {

namespace {

// Enough digits for every double to read back unchanged.
constexpr int ROUND_TRIP_DIGITS = 17;
constexpr int FEWEST_DIGITS = 1;
// Beyond this an integer part has more digits than a double holds.
constexpr double INTEGER_PART_LIMIT = 1e17;

// Tells a zero that was typed from one left by underflow: 0.0 holds no nonzero digit, while the 1
// in 1e-999 shows that a value was lost.
bool IsZeroText(const std::wstring& text) {
    for (wchar_t c : text) {
        if (c == L'e' || c == L'E' || c == L'p' || c == L'P')
            return true; // the mantissa was all zeros
        if (c >= L'1' && c <= L'9')
            return false;
        if (c == L'x' || c == L'X')
            continue;
        if ((c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'))
            return false;
    }
    return true;
}

bool HexPrefix(const std::wstring& digits) {
    return digits.size() > 2 && digits[0] == L'0' && (digits[1] == L'x' || digits[1] == L'X');
}

} // namespace

NumberParse ParseInput(const std::wstring& text, double* value) {
    // wcstod would skip leading blanks, so they are refused here; trailing ones fail the end check
    // below.
    if (text.empty() || std::iswspace(text[0]))
        return NumberParse::NotANumber;
    wchar_t* end = nullptr;
    // A successful wcstod leaves errno alone, so an old ERANGE would otherwise be taken for this
    // call's.
    errno = 0;
    const double parsed = std::wcstod(text.c_str(), &end);
    if (*end != L'\0')
        return NumberParse::NotANumber;
    // ERANGE also marks a subnormal result, which is a number like any other.
    if (errno == ERANGE && (std::isinf(parsed) || (parsed == 0 && !IsZeroText(text))))
        return NumberParse::OutOfRange;
    *value = parsed;
    return NumberParse::Ok;
}

NumberParse ParseFunctionNumber(const std::wstring& text, int32_t* value) {
    const bool negative = !text.empty() && text[0] == L'-';
    const std::wstring digits = negative ? text.substr(1) : text;
    const bool hex = HexPrefix(digits);
    if (digits.empty() || !(std::iswdigit(digits[0])))
        return NumberParse::NotANumber;
    wchar_t* end = nullptr;
    errno = 0;
    const unsigned long long magnitude =
        std::wcstoull(hex ? digits.c_str() + 2 : digits.c_str(), &end, hex ? 16 : 10);
    if (*end != L'\0' || (hex && digits.size() == 2))
        return NumberParse::NotANumber;
    // Unsigned hexadecimal may fill all 32 bits, so 0xFFFFFFFF is accepted and becomes -1. Decimal
    // stops at 2147483647, and a minus sign allows 2147483648 in either base.
    const unsigned long long most = hex && !negative ? UINT32_MAX
                                    : negative       ? 1ull + INT32_MAX
                                                     : INT32_MAX;
    if (errno == ERANGE || magnitude > most)
        return NumberParse::OutOfRange;
    // Negated in 64 bits, because 2147483648 has no positive int32_t.
    const long long signedValue =
        negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    *value = static_cast<int32_t>(static_cast<uint32_t>(signedValue));
    return NumberParse::Ok;
}

std::string FormatNumber(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // An integer part is written out whole where it fits the digits: 1000, not 1e+03.
    char text[64];
    int integerDigits = FEWEST_DIGITS;
    if (std::fabs(value) >= 1 && std::fabs(value) < INTEGER_PART_LIMIT)
        integerDigits = std::snprintf(text, sizeof text, "%.0f", std::fabs(value));
    // For 1234.5 the count starts at 4, whose text 1234 reads back differently, and ends at 5.
    for (int digits = std::min(std::max(integerDigits, FEWEST_DIGITS), ROUND_TRIP_DIGITS);
         digits <= ROUND_TRIP_DIGITS; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value)
            break;
    }
    return text;
}

} // namespace exthost
