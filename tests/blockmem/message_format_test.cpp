// Which printf-style formats take exactly a message's arguments, in its order: the test that
// decides whether a host's text under one of the library's ids is used.

#include "messages.h"

#include <gtest/gtest.h>

namespace {

struct FormatCase {
    const wchar_t* format;
    const char* arguments;
    bool takes;
};

const FormatCase kFormats[] = {
    {L"Error %d reading file %s: %s", "dss", true},
    {L"Cannot open %s for reading (error %d): %s", "sds", true},
    {L"%i %ls %ws", "dss", true},
    {L"%u %x %X %o", "dddd", true},
    {L"%ld %I32d", "dd", true},
    {L"%-5d|%+d|% d|%#x|%05d|%.3d", "dddddd", true},
    {L"%-20s %.40s %10.4ls", "sss", true},
    {L"100%% done: %d %s %s", "dss", true},
    {L"no conversions", "", true},
    {L"", "", true},
    {L"", "dss", false},
    {L"%s %d %s", "dss", false},    // another order
    {L"%d %s", "dss", false},       // fewer
    {L"%d %s %s %s", "dss", false}, // more
    {L"Host message: unit %s not found in catalogue %s (%s)", "sds", false},
    {L"%d %S %s", "dss", false},   // a narrow string
    {L"%d %hs %s", "dss", false},  // a narrow string
    {L"%*d %s %s", "dss", false},  // a width taken from the arguments
    {L"%d %.*s %s", "dss", false}, // a precision taken from them
    {L"%lld %s %s", "dss", false}, // 64 bits
    {L"%I64d %s %s", "dss", false},
    {L"%d %s %s %n", "dss", false},
    {L"%c %s %s", "dss", false},
    {L"%p %s %s", "dss", false},
    {L"%f %s %s", "dss", false},
    {L"%1$d %2$s %3$s", "dss", false}, // positions
    {L"%d %s %s%", "dss", false},      // cut short
    {L"%d %s %ws%", "dss", false},
    {L"%wd %s %s", "dss", false}, // w belongs to strings
    {L"%I32s %s %s", "sss", false},
};

TEST(MessageFormatTakes, AcceptsExactlyTheArgumentsInTheirOrder) {
    for (const FormatCase& c : kFormats) {
        std::string narrow;
        for (const wchar_t* p = c.format; *p; ++p)
            narrow += static_cast<char>(*p);
        EXPECT_EQ(MessageFormatTakes(c.format, c.arguments), c.takes)
            << "\"" << narrow << "\" with " << c.arguments;
    }
}

} // namespace
