#pragma once
// Numbers as people write them on exthost's command line, and as exthost prints them back.

#include <cstdint>
#include <string>

namespace exthost {

enum class NumberParse { Ok, NotANumber, OutOfRange };

// An input of an evaluation: decimal or hexadecimal ("0x1p-3") floating point, inf, -inf, nan,
// subnormal numbers included. A finite text beyond the range of a double, or one so small that
// it reads as 0 although it is not, is OutOfRange.
NumberParse ParseInput(const std::wstring& text, double* value);

// A function number: a 32-bit integer in decimal or, after 0x, in hexadecimal, where 0x80000000
// to 0xFFFFFFFF are the negative numbers (0xFFFFFFFF is -1).
NumberParse ParseFunctionNumber(const std::wstring& text, int32_t* value);

// The shortest text that ParseInput reads back as the same double: "0.1", "5e-324", "inf",
// "-inf", "nan".
std::string FormatNumber(double value);

} // namespace exthost
