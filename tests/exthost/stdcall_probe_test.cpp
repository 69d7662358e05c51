// The stack-measuring thunk that exthost calls every entry point through: what each calling
// convention removes, the order of the arguments, and a stack left whole either way.

#include "platform/stdcall_probe.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

std::int32_t __stdcall StdcallDigits(std::int32_t a, std::int32_t b, std::int32_t c) {
    return a * 100 + b * 10 + c;
}
std::int32_t __cdecl CdeclDigits(std::int32_t a, std::int32_t b, std::int32_t c) {
    return a * 100 + b * 10 + c;
}
std::int32_t __stdcall StdcallOne(std::int32_t a) {
    return a + 1;
}
std::int32_t __stdcall StdcallNone() {
    return 7;
}
// Declared with fewer arguments than a caller passes: it removes only its own.
std::int32_t __stdcall StdcallTakesTwo(std::int32_t a, std::int32_t b) {
    return a - b;
}

TEST(StdcallProbe, MeasuresWhatTheCalleeRemovesAndKeepsTheArgumentOrder) {
    const std::int32_t args[] = {1, 2, 3};
    const struct {
        const char* what;
        const void* entry;
        int count;
        std::int32_t result;
        std::int32_t popped;
    } cases[] = {
        {"stdcall, three arguments", reinterpret_cast<const void*>(&StdcallDigits), 3, 123, 12},
        {"cdecl, three arguments", reinterpret_cast<const void*>(&CdeclDigits), 3, 123, 0},
        {"stdcall, one argument", reinterpret_cast<const void*>(&StdcallOne), 1, 2, 4},
        {"stdcall, none", reinterpret_cast<const void*>(&StdcallNone), 0, 7, 0},
        {"stdcall of two given three", reinterpret_cast<const void*>(&StdcallTakesTwo), 3, -1, 8},
    };
    for (const auto& c : cases) {
        // Many calls in a row: a thunk that left the stack unbalanced would show it here.
        for (int i = 0; i < 1000; ++i) {
            const bc::platform::ProbedCall call =
                bc::platform::CallProbingStack(c.entry, args, c.count);
            ASSERT_EQ(call.result, c.result) << c.what;
            ASSERT_EQ(call.bytesPopped, c.popped) << c.what;
        }
    }
}

} // namespace
