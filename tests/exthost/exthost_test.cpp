// exthost.exe as its users run it: each command's output and exit code, with check run on each
// kind of broken plug-in.

#include "test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

using bctest::TempDir;

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

std::wstring TestDirectory() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, length);
    return dir.substr(0, dir.find_last_of(L'\\') + 1);
}

// build/tests/exthost/ holds this test; exthost.exe is build/tools/exthost/exthost.exe.
std::wstring BuildDirectory() {
    return TestDirectory() + L"..\\..\\";
}
std::wstring ExthostPath() {
    return BuildDirectory() + L"tools\\exthost\\exthost.exe";
}
std::wstring Fixture(const std::wstring& name) {
    return TestDirectory() + L"fixtures\\" + name;
}

struct ExthostRun {
    DWORD exitCode = 0xFFFFFFFF;
    std::string output; // standard output and standard error, interleaved
};

// Runs exthost (the build's, or a copy) with the arguments (each quoted) in the working directory.
ExthostRun RunExthost(const std::vector<std::wstring>& args, const std::wstring& cwd = L"",
                      const std::wstring& exthost = ExthostPath()) {
    std::wstring commandLine = L"\"" + exthost + L"\"";
    for (const std::wstring& a : args)
        commandLine += L" \"" + a + L"\"";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ExthostRun run;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        ADD_FAILURE() << "CreatePipe failed";
        return run;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back(L'\0');
    const BOOL started =
        CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       cwd.empty() ? nullptr : cwd.c_str(), &startup, &process);
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        ADD_FAILURE() << "cannot start exthost.exe, error " << GetLastError();
        return run;
    }
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0)
        run.output.append(chunk, got);
    CloseHandle(readEnd);
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::string unix;
    unix.reserve(run.output.size());
    for (std::size_t i = 0; i < run.output.size(); ++i)
        if (!(run.output[i] == '\r' && i + 1 < run.output.size() && run.output[i + 1] == '\n'))
            unix += run.output[i];
    run.output.swap(unix);
    return run;
}

struct CheckCase {
    const char* what;
    const wchar_t* fixture;            // a file of the fixtures directory, or null: see setUp
    void (*setUp)(const TempDir& dir); // writes "candidate.dll" into a scratch directory
    DWORD exitCode;
    std::vector<const char*> expected; // lines or parts of lines of the output
};

void WriteText(const TempDir& dir) {
    bctest::WriteFileBytes(dir.File(L"candidate.dll"),
                           bctest::ToBytes(std::string(100, '#') + "\r\nnot a module\r\n"));
}
void WriteEmpty(const TempDir& dir) {
    bctest::WriteFileBytes(dir.File(L"candidate.dll"), {});
}
void WriteMzOnly(const TempDir& dir) {
    bctest::Bytes bytes(64, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3C] = 0xF0; // PE header far beyond the end of the file
    bytes[0x3F] = 0x7F;
    bctest::WriteFileBytes(dir.File(L"candidate.dll"), bytes);
}
void MakeDirectory(const TempDir& dir) {
    CreateDirectoryW(dir.File(L"candidate.dll").c_str(), nullptr);
}
void CopyExthost(const TempDir& dir) {
    CopyFileW(ExthostPath().c_str(), dir.File(L"candidate.dll").c_str(), FALSE);
}
void CopyLonelyPlugin(const TempDir& dir) {
    CopyFileW(Fixture(L"fixture_needs_dependency.dll").c_str(), dir.File(L"candidate.dll").c_str(),
              FALSE);
}
void CopyPluginWithDependency(const TempDir& dir) {
    CopyLonelyPlugin(dir);
    CopyFileW(Fixture(L"fixture_dependency.dll").c_str(),
              dir.File(L"fixture_dependency.dll").c_str(), FALSE);
}

// The headers and section table of a real plug-in without the sections they describe.
void CopyTruncatedSample(const TempDir& dir) {
    bctest::Bytes bytes = bctest::ReadFileBytes(BuildDirectory() + L"examples\\plugins\\stats.dll");
    bytes.resize(4096);
    bctest::WriteFileBytes(dir.File(L"candidate.dll"), bytes);
}

const CheckCase CHECK_CASES[] = {
    {"a sound plug-in",
     L"fixture_sound.dll",
     nullptr,
     EXIT_OK,
     {"ok    PE image for x86 (32-bit)\nok    a DLL\nok    exports version_info\n",
      "ok    exports korbat_external\nok    LoadLibrary succeeded\n"
      "ok    version_info answers 51051, the interface version\n"
      "ok    funcversion_info answers 7\nok    function 0: twice (id 0)\n"
      "ok    defines 1 function\n"
      "ok    the entry points that take arguments use the stdcall convention (EXTFUNC_CALL)\n"
      "PASS: it loads as an external function library of interface version 51051\n"}},
    {"a text file named .dll",
     nullptr,
     WriteText,
     EXIT_FAILED,
     {"FAIL  not a DLL: no MZ signature: not a Windows executable or DLL; brindlecast.dll skips "
      "such a file without a log line\nFAIL: 1 problem\n"}},
    {"an empty file",
     nullptr,
     WriteEmpty,
     EXIT_FAILED,
     {"FAIL  not a DLL: too short for a PE file"}},
    {"an MZ header pointing past the file",
     nullptr,
     WriteMzOnly,
     EXIT_FAILED,
     {"FAIL  not a DLL: no PE signature"}},
    {"a directory",
     nullptr,
     MakeDirectory,
     EXIT_FAILED,
     {"candidate.dll is a directory, not a file"}},
    {"an executable",
     nullptr,
     CopyExthost,
     EXIT_FAILED,
     {"FAIL  an executable, not a DLL; build the plug-in as a DLL"}},
    {"a 64-bit DLL",
     L"fixture_x64.dll",
     nullptr,
     EXIT_FAILED,
     {"FAIL  a 64-bit DLL cannot load into a 32-bit host: this one is built for x64 (64-bit); "
      "build the plug-in for 32-bit x86",
      "ok    exports korbat_external\nFAIL: 1 problem\n"}},
    {"a missing entry point",
     L"fixture_missing_entry.dll",
     nullptr,
     EXIT_FAILED,
     {"ok    exports simulation_shutdown\n"
      "FAIL  does not export korbat_external, a required entry point; brindlecast.dll skips such "
      "a file without a log line\n"}},
    {"decorated names",
     L"fixture_decorated.dll",
     nullptr,
     EXIT_FAILED,
     {"FAIL  exports version_info only under the decorated name version_info@0, which a host "
      "cannot find; export it through a .def file (EXPORTS version_info)\n",
      "FAIL  exports korbat_external only under the decorated name korbat_external@12, which a "
      "host cannot find; export it through a .def file (EXPORTS korbat_external)\n",
      "FAIL: 7 problems\n"}},
    {"names decorated as MSVC does",
     L"fixture_msvc_decorated.dll",
     nullptr,
     EXIT_FAILED,
     {"FAIL  exports version_info only under the decorated name _version_info@0, which a host "
      "cannot find; export it through a .def file (EXPORTS version_info)\n",
      "FAIL  exports user_definition only under the decorated name _user_definition@44, which a "
      "host cannot find; export it through a .def file (EXPORTS user_definition)\n"}},
    {"C++ names",
     L"fixture_cpp_names.dll",
     nullptr,
     EXIT_FAILED,
     {"FAIL  exports korbat_external only under the C++ name _Z15korbat_externaliii@12, which a "
      "host cannot find; declare it extern \"C\" and export it through a .def file (EXPORTS "
      "korbat_external)\n",
      "note  does not export set_gv (optional: the host's record counts as accepted)\n",
      "note  does not export simulation_setup (optional, but a missing one counts as a failure in "
      "every simulation run)\n",
      "FAIL: 4 problems\n"}},
    {"a wrong version",
     L"fixture_wrong_version.dll",
     nullptr,
     EXIT_FAILED,
     {"FAIL  version_info answers 51050, not 51051; brindlecast.dll logs \"Version mismatch - not "
      "loading\" and drops it\nok    funcversion_info answers 7\nok    function 0: twice (id 0)\n",
      "FAIL: 1 problem\n"}},
    {"definitions that cannot be read",
     L"fixture_bad_definitions.dll",
     nullptr,
     EXIT_FAILED,
     {"FAIL  function 0: its name (value 1) is not a readable text\n"
      "ok    function 1: twice (id 1)\n",
      "ok    function 19: twice (id 19)\n"
      "ok    ... and 65516 more functions (exthost check -v lists every one)\n"
      "ok    defines 65536 functions\n"
      "FAIL  user_definition never answered 0: stopped after 65536 functions, the most one "
      "library may define (EXTFUNC_MAX_FUNCTIONS); brindlecast.dll logs Failed to load and drops "
      "the plug-in\n"}},
    {"a DLL cut short",
     nullptr,
     CopyTruncatedSample,
     EXIT_FAILED,
     {"ok    a DLL\nFAIL  the export table is damaged; not loaded\n"
      "FAIL  the import table is damaged; not loaded\n",
      "FAIL  does not export korbat_external, a required entry point"}},
    {"a DllMain that fails",
     L"fixture_dllmain_fails.dll",
     nullptr,
     EXIT_FAILED,
     {"FAIL  LoadLibrary failed with error 1114: ",
      "FAIL  its DllMain failed (returned FALSE) when the DLL was attached"}},
    {"a dependency nowhere to be found",
     nullptr,
     CopyLonelyPlugin,
     EXIT_FAILED,
     {"FAIL  LoadLibrary failed with error 126: ",
      "FAIL  needs fixture_dependency.dll, which the loader cannot find; put it beside the "
      "plug-in or on PATH\nFAIL: 2 problems\n"}},
    {"a dependency beside the plug-in",
     nullptr,
     CopyPluginWithDependency,
     EXIT_OK,
     {"ok    LoadLibrary succeeded\n", "PASS: "}},
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.what;
}

class CheckTest : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckTest, ReportsEachFindingAndTheVerdict) {
    const CheckCase& c = GetParam();
    TempDir scratch, cwd;
    std::wstring candidate = c.fixture ? Fixture(c.fixture) : scratch.File(L"candidate.dll");
    if (c.setUp)
        c.setUp(scratch);
    // A working directory of its own: the loader also searches the current directory.
    const ExthostRun run = RunExthost({L"check", candidate}, cwd.Path());
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    for (const char* part : c.expected)
        EXPECT_NE(run.output.find(part), std::string::npos) << "expected: " << part << "\nin:\n"
                                                            << run.output;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CheckTest, testing::ValuesIn(CHECK_CASES),
                         [](const testing::TestParamInfo<CheckCase>& info) {
                             std::string name;
                             for (const char* p = info.param.what; *p; ++p)
                                 if (isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

TEST(CheckTest, ReportsAFileThatDoesNotExist) {
    TempDir dir;
    const ExthostRun run = RunExthost({L"check", dir.File(L"absent.dll")});
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(EXIT_FAILED));
    EXPECT_NE(run.output.find("FAIL  cannot open "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("absent.dll: "), std::string::npos) << run.output;
}

// A plug-in's dependencies are looked for beside the plug-in, not beside the host executable:
// brindlecast.dll loads its plug-ins that way, and so does exthost.
TEST(CheckTest, DoesNotLookForADependencyBesideTheHostExecutable) {
    TempDir hostDir, pluginDir, cwd;
    const std::wstring exthost = hostDir.File(L"exthost.exe");
    ASSERT_TRUE(CopyFileW(ExthostPath().c_str(), exthost.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(Fixture(L"fixture_dependency.dll").c_str(),
                          hostDir.File(L"fixture_dependency.dll").c_str(), FALSE));
    CopyLonelyPlugin(pluginDir);
    const ExthostRun run =
        RunExthost({L"check", pluginDir.File(L"candidate.dll")}, cwd.Path(), exthost);
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(EXIT_FAILED)) << run.output;
    EXPECT_NE(run.output.find("FAIL  needs fixture_dependency.dll, which the loader cannot find; "
                              "put it beside the plug-in or on PATH\n"),
              std::string::npos)
        << run.output;
}

struct UsageCase {
    std::vector<std::wstring> args;
    const char* expected;
};

TEST(UsageTest, BadCommandLinesExitWithTwoAndSayWhy) {
    const std::wstring stats = BuildDirectory() + L"examples\\plugins\\stats.dll";
    const UsageCase cases[] = {
        {{}, "exthost: no command given\nusage:\n"},
        {{L"frobnicate"}, "exthost: unknown command 'frobnicate'\n"},
        {{L"list"}, "exthost: list takes exactly one file\n"},
        {{L"check", L"a.dll", L"b.dll"}, "exthost: check takes exactly one file\n"},
        {{L"call", stats, L"0", L"1"},
         "exthost: call needs LIB and then one or more groups of NUMBER A B\n"},
        {{L"call", stats, L"0", L"1", L"2", L"3"}, "call needs LIB and then one or more groups"},
        {{L"call", stats, L"zero", L"1", L"2"},
         "exthost: 'zero' is not a function number (a 32-bit integer)\n"},
        {{L"call", stats, L"4294967296", L"1", L"2"}, "'4294967296' is not a function number"},
        {{L"call", stats, L"0", L"1x", L"2"}, "exthost: '1x' is not a number\n"},
        {{L"call", stats, L"0", L"1", L"inf"}, "exthost: 'inf' is not a number\n"},
        {{L"call", stats, L"0", L"1", L""}, "exthost: '' is not a number\n"},
    };
    for (const UsageCase& c : cases) {
        const ExthostRun run = RunExthost(c.args);
        EXPECT_EQ(run.exitCode, static_cast<DWORD>(EXIT_USAGE)) << c.expected;
        EXPECT_NE(run.output.find(c.expected), std::string::npos)
            << "expected: " << c.expected << "\nin:\n"
            << run.output;
    }
}

TEST(ListTest, PrintsVersionsAndTheTableOfDefinitionValues) {
    const ExthostRun run =
        RunExthost({L"list", BuildDirectory() + L"examples\\plugins\\stats.dll"});
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(EXIT_OK)) << run.output;
    const char* expected =
        "version_info        51051 (the interface version)\n"
        "funcversion_info    3\n"
        "functions           5\n"
        "\n"
        "index     id  name     v2    v3    v4    v7    v8    v9   v10  v6 (description)\n"
        "    0      0  mean      1    -1     0     0     0     0     0  arithmetic mean of the "
        "inputs\n"
        "    1      1  sum       0    -1     0     0     0     0     0  sum of the inputs\n"
        "    2      2  min       1    -1     0     0     0     0     0  smallest input\n"
        "    3      3  max       1    -1     0     0     0     0     0  largest input\n"
        "    4      4  stdev     2    -1     0     0     0     0     0  sample standard deviation "
        "of the inputs\n";
    EXPECT_NE(run.output.find(expected), std::string::npos) << run.output;
}

TEST(ListTest, LoadsAPluginWhoseDependencyLiesBesideIt) {
    TempDir cwd;
    const ExthostRun run =
        RunExthost({L"list", Fixture(L"fixture_needs_dependency.dll")}, cwd.Path());
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(EXIT_OK)) << run.output;
    EXPECT_NE(run.output.find("version_info        51051 (the interface version)\n"),
              std::string::npos)
        << run.output;
}

TEST(ListTest, RefusesWhatIsNotALibrary) {
    const ExthostRun missing = RunExthost({L"list", Fixture(L"fixture_missing_entry.dll")});
    EXPECT_EQ(missing.exitCode, static_cast<DWORD>(EXIT_FAILED));
    EXPECT_NE(missing.output.find("is not an external function library: it does not export "
                                  "korbat_external (run 'exthost check' on it for details)"),
              std::string::npos)
        << missing.output;
    TempDir dir;
    const ExthostRun absent = RunExthost({L"list", dir.File(L"absent.dll")});
    EXPECT_EQ(absent.exitCode, static_cast<DWORD>(EXIT_FAILED));
    EXPECT_NE(absent.output.find("absent.dll: File not found. (run 'exthost check' on it"),
              std::string::npos)
        << absent.output;
    const ExthostRun failing = RunExthost({L"list", Fixture(L"fixture_dllmain_fails.dll")});
    EXPECT_EQ(failing.exitCode, static_cast<DWORD>(EXIT_FAILED));
    EXPECT_NE(failing.output.find(": LoadLibrary failed with error 1114: "), std::string::npos)
        << failing.output;
}

TEST(CallTest, RunsSetUpEvaluationsAndShutDownInOrder) {
    const ExthostRun run = RunExthost({L"call", BuildDirectory() + L"examples\\plugins\\stats.dll",
                                       L"0", L"3", L"4", L"4", L"2", L"4", L"9", L"-1.5", L"1e3"});
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(EXIT_OK)) << run.output;
    const char* expected = "functions           5\n"
                           "set_gv              1 (record accepted)\n"
                           "simulation_setup    1 (run 1 set up)\n"
                           "call 0  mean(3, 4) = 3.5\n"
                           "call 4  stdev(2, 4) = 1.4142135623731\n"
                           "call 9  ?(-1.5, 1000) failed: korbat_external answered 0 (no "
                           "function has id 9)\n"
                           "simulation_shutdown 1 (run 1 shut down)\n";
    EXPECT_NE(run.output.find(expected), std::string::npos) << run.output;
}

TEST(CallTest, PrintsTheHostMessagesALibrarySends) {
    const ExthostRun run =
        RunExthost({L"call", Fixture(L"fixture_messenger.dll"), L"0", L"21", L"0"});
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(EXIT_OK)) << run.output;
    EXPECT_NE(run.output.find("host message 5: hello from set_gv\n"
                              "set_gv              1 (record accepted)\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("call 0  twice(21, 0) = 42\n"), std::string::npos) << run.output;
}

} // namespace

namespace {

// What Explorer's properties page shows for a file, read from its version resource.
std::string VersionString(const std::wstring& file, const wchar_t* field) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0)
        return "(no version resource)";
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data()))
        return "(unreadable version resource)";
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + field;
    void* value = nullptr;
    UINT units = 0;
    if (!VerQueryValueW(data.data(), key.c_str(), &value, &units) || units == 0)
        return "(no " + bctest::Narrow(field) + ")";
    return bctest::Narrow(static_cast<const wchar_t*>(value));
}

TEST(VersionResourceTest, ExthostAndTheModuleNameTheProductAndTheirVersion) {
    for (const std::wstring& file : {ExthostPath(), BuildDirectory() + L"host\\brindlecast.dll"}) {
        EXPECT_EQ(VersionString(file, L"ProductName"), "brindlecast") << bctest::Narrow(file);
        EXPECT_EQ(VersionString(file, L"FileVersion").compare(0, 2, "1."), 0)
            << bctest::Narrow(file);
        EXPECT_NE(VersionString(file, L"FileDescription").find(' '), std::string::npos)
            << bctest::Narrow(file);
    }
}

} // namespace

namespace {

// brindlecast.dll's text-file library looks its messages up in the process's main module, so the
// reference host carries them.
TEST(VersionResourceTest, ExthostCarriesTheTextFileMessages) {
    HMODULE image = LoadLibraryExW(ExthostPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr);
    const struct {
        UINT id;
        const wchar_t* text;
    } messages[] = {
        {20001, L"Error %d reading file %s: %s"},
        {20002, L"Error %d writing file %s: %s"},
        {20003, L"Cannot open %s for reading (error %d): %s"},
        {20004, L"Cannot open %s for writing (error %d): %s"},
    };
    for (const auto& m : messages) {
        wchar_t text[256] = {};
        LoadStringW(image, m.id, text, 256);
        EXPECT_STREQ(text, m.text) << m.id;
    }
    FreeLibrary(image);
}

} // namespace
