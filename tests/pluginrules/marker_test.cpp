// The multiplexer's marker, looked for in the candidate's bytes without loading it.

#include "pluginrules/module_marker.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace bctest {
namespace {

TEST(CarriesMultiplexerMarker, FindsTheMarkerWithoutRunningTheCandidate) {
    TempDir dir;
    const std::wstring trace = dir.File(L"trace.txt");
    SetEnvironmentVariableW(L"BC_FIXTURE_TRACE", trace.c_str());
    WriteFileBytes(dir.File(L"text.dll"), ToBytes("not a module\r\n"));
    WriteFileBytes(dir.File(L"empty.dll"), Bytes());
    // The module's headers without the sections they describe: every offset points past the end.
    Bytes module = ReadFileBytes(FromBuildPath(BC_MODULE_PATH));
    module.resize(1024);
    WriteFileBytes(dir.File(L"cut.dll"), module);
    const struct {
        std::wstring path;
        bool carries;
    } cases[] = {
        {FromBuildPath(BC_MODULE_PATH), true},
        {FromBuildPath(BC_SHARED_MODULE_PATH), true},
        {FromBuildPath(BC_UNMARKED_MODULE_PATH), false},
        {FromBuildPath(BC_FIXTURE_DIR) + L"\\fx_alpha.dll", false},
        {dir.File(L"text.dll"), false},
        {dir.File(L"empty.dll"), false},
        {dir.File(L"cut.dll"), false},
        {dir.File(L"missing.dll"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bc::rules::CarriesMultiplexerMarker(c.path), c.carries) << Narrow(c.path);
    SetEnvironmentVariableW(L"BC_FIXTURE_TRACE", nullptr);
    // The fixture plug-in traces its attach; read as bytes, it never ran.
    EXPECT_EQ(GetFileAttributesW(trace.c_str()), INVALID_FILE_ATTRIBUTES);
    for (const auto& c : cases)
        EXPECT_EQ(GetModuleHandleW(c.path.c_str()), nullptr) << Narrow(c.path);
}

} // namespace
} // namespace bctest
