// exthost.exe as its users run it: each command's output and exit code, with check run on each
// kind of broken plug-in.

#include "supervisor.h"
#include "test_support.h"
#include "win_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <windows.h>

#include <string>
#include <vector>

namespace {

using bctest::TempDir;

// The exit codes that exthost promises to scripts: 1 when a library or an evaluation fails, 2 when
// the command line itself is wrong. The tests cast them to DWORD because GetExitCodeProcess gives
// an unsigned value.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// Taken from the running test's own file and not from the working directory, so the paths hold
// wherever the test is started. The last backslash is kept, and callers append a name directly.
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
std::wstring ModuleBuild() {
    return BuildDirectory() + L"host\\brindlecast.dll";
}
std::wstring Fixture(const std::wstring& name) {
    return TestDirectory() + L"fixtures\\" + name;
}

struct ExthostRun {
    // Stays at this value when the process could not be started, so that no test expecting a real
    // exit code passes by accident.
    DWORD exitCode = 0xFFFFFFFF;
    std::string output; // standard output and standard error, interleaved
};

// Runs exthost (the build's, or a copy) with the arguments (each quoted) in the working directory.
ExthostRun RunExthost(const std::vector<std::wstring>& args, const std::wstring& cwd = L"",
                      const std::wstring& exthost = ExthostPath()) {
    std::wstring commandLine = L"\"" + exthost + L"\"";
    for (const std::wstring& a : args)
        commandLine += L" " + exthost::QuotedArgument(a);
    // Makes both ends of the pipe inheritable, as the child needs the write end. The read end is
    // taken out again below, since it belongs to this process alone.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ExthostRun run;
    // A large pipe: Wine's default one makes a long output crawl.
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 1 << 20)) {
        ADD_FAILURE() << "CreatePipe failed";
        return run;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    // Both streams share one handle, so the text arrives in the order exthost wrote it and
    // expected strings can span lines of either stream.
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into its command line, so it gets a writable copy with a terminator
    // of its own.
    std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back(L'\0');
    const BOOL started =
        CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       cwd.empty() ? nullptr : cwd.c_str(), &startup, &process);
    // Has to happen before the reading loop. ReadFile reports the end of a pipe when the last
    // write handle is closed, and with this one left open the loop would wait for ever.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        ADD_FAILURE() << "cannot start exthost.exe, error " << GetLastError();
        return run;
    }
    // The output is read to its end before the wait for the process. In the other order a child
    // that fills the pipe would block on its write while this process waited for it to exit.
    std::vector<char> chunk(1 << 16);
    DWORD got = 0;
    while (ReadFile(readEnd, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) &&
           got > 0)
        run.output.append(chunk.data(), got);
    CloseHandle(readEnd);
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Turns each CR LF into LF so that the expected strings can use plain \n. A carriage return
    // without a line feed after it stays, and so shows up in a comparison.
    std::string unix;
    unix.reserve(run.output.size());
    for (std::size_t i = 0; i < run.output.size(); ++i)
        if (!(run.output[i] == '\r' && i + 1 < run.output.size() && run.output[i + 1] == '\n'))
            unix += run.output[i];
    run.output.swap(unix);
    return run;
}

// Each row sets either fixture or setUp and leaves the other null. The expected strings are
// searched for one by one, so their order does not matter; a string that holds several lines also
// checks that those lines follow each other directly.
struct CheckCase {
    const char* what;
    const wchar_t* fixture;            // a file of the fixtures directory, or null: see setUp
    void (*setUp)(const TempDir& dir); // writes "candidate.dll" into a scratch directory
    DWORD exitCode;
    std::vector<const char*> expected; // lines or parts of lines of the output
};

// The hundred characters make the file long enough for the missing MZ signature to be the finding.
// A text of 14 bytes, such as LayOut writes, is reported as too short for a PE file instead.
void WriteText(const TempDir& dir) {
    bctest::WriteFileBytes(dir.File(L"candidate.dll"),
                           bctest::ToBytes(std::string(100, '#') + "\r\nnot a module\r\n"));
}
void WriteEmpty(const TempDir& dir) {
    bctest::WriteFileBytes(dir.File(L"candidate.dll"), {});
}
// 64 bytes are exactly a DOS header. Its field at 0x3C, low byte first, holds the offset of the PE
// header: the bytes F0 00 00 7F give 0x7F0000F0, far past the end, so a reader has to check the
// offset before it follows it.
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
// Copies the plug-in away from the fixtures directory, where its dependency lies beside it and
// would be found. CopyPluginWithDependency builds on this and adds the missing DLL.
void CopyLonelyPlugin(const TempDir& dir) {
    CopyFileW(Fixture(L"fixture_needs_dependency.dll").c_str(), dir.File(L"candidate.dll").c_str(),
              FALSE);
}
// A plug-in and the helper DLL it imports, without the DLL that helper imports in turn.
void CopyPluginWithoutItsDependencysDependency(const TempDir& dir) {
    CopyFileW(Fixture(L"fixture_needs_middle.dll").c_str(), dir.File(L"candidate.dll").c_str(),
              FALSE);
    CopyFileW(Fixture(L"fixture_middle.dll").c_str(), dir.File(L"fixture_middle.dll").c_str(),
              FALSE);
}
void CopyPluginWithDependency(const TempDir& dir) {
    CopyLonelyPlugin(dir);
    CopyFileW(Fixture(L"fixture_dependency.dll").c_str(),
              dir.File(L"fixture_dependency.dll").c_str(), FALSE);
}

// A backup of the module as users leave one beside it.
void CopyModule(const TempDir& dir) {
    CopyFileW(ModuleBuild().c_str(), dir.File(L"candidate.dll").c_str(), FALSE);
}

// The headers and section table of a real plug-in without the sections they describe.
void CopyTruncatedSample(const TempDir& dir) {
    bctest::Bytes bytes = bctest::ReadFileBytes(BuildDirectory() + L"examples\\plugins\\stats.dll");
    // Shorter than the real file, so the header still describes sections whose bytes are gone. The
    // file therefore passes as a DLL and fails at its export and import tables.
    bytes.resize(4096);
    bctest::WriteFileBytes(dir.File(L"candidate.dll"), bytes);
}

// The counts follow from a limit of 20 function lines marked ok. When function 0 is unreadable,
// functions 1 to 20 are shown and 65536 - 21 = 65515 are left; when all are sound, 0 to 19 are
// shown and 65516 are left. With one static buffer for three names, each ends up as the last,
// "hypot", so functions 0 and 1 have changed and function 2 has not: 2 problems. The literals with
// \x9F and \xDF are split before the "e", which would otherwise be read as another hexadecimal
// digit.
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
      "ok    a load and its release give back what the load took (thread-local-storage "
      "indexes, memory), so a host may reload the module\n"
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
     {"FAIL  function 0: its name (value 1) is not a readable text; brindlecast.dll faults reading "
      "it and drops the plug-in (\"Failed to load\"), which stays loaded, never called again, "
      "until the host ends\n"
      "ok    function 1: twice (id 1)\n",
      "ok    function 20: twice (id 20)\n"
      "ok    ... and 65515 more functions (exthost check -v lists every one)\n"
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
    {"as many functions as one library may define",
     L"fixture_max_functions.dll",
     nullptr,
     EXIT_OK,
     {"ok    function 19: f19 (id 19)\n"
      "ok    ... and 65516 more functions (exthost check -v lists every one)\n"
      "ok    defines 65536 functions\n",
      "PASS: "}},
    {"names in one reused static buffer",
     L"fixture_static_buffer.dll",
     nullptr,
     EXIT_FAILED,
     {"ok    function 0: mean (id 0)\nok    function 1: sum (id 1)\nok    function 2: hypot (id "
      "2)\n",
      "FAIL  function 0: its name changed from \"mean\" to \"hypot\" once every definition was "
      "read; the text at the address user_definition gave changed after the call returned: one "
      "buffer reused for every name, a temporary string (such as MakeName(i).c_str()) or memory "
      "freed since. brindlecast.dll keeps the address and shows the text found there: give each "
      "name memory of its own that stays unchanged while the plug-in is loaded\n",
      "FAIL  function 1: its name changed from \"sum\" to \"hypot\" once every definition",
      "FAIL: 2 problems\n"}},
    {"a name in a stack buffer",
     L"fixture_stack_buffer.dll",
     nullptr,
     EXIT_FAILED,
     {"FAIL  function 0: its name lies on the stack of the thread that called user_definition (a "
      "local buffer), which is gone when the call returns; keep names in static or allocated "
      "memory\nok    defines 1 function\n",
      "FAIL: 1 problem\n"}},
    {"a null and an empty name",
     L"fixture_nameless.dll",
     nullptr,
     EXIT_FAILED,
     {"FAIL  function 0: its name (value 1) is null; a host cannot show a function without a "
      "name\nFAIL  function 1: its name is empty; a host cannot show a function without a name\n"
      "ok    function 2: twice (id 2)\n"
      "note  function 2: its name lies outside the plug-in's image (memory it allocated): fine "
      "while the plug-in keeps that memory, unchanged, for as long as it is loaded\n",
      "FAIL: 2 problems\n"}},
    {"entry points of the C calling convention",
     L"fixture_cdecl.dll",
     nullptr,
     EXIT_FAILED,
     {"FAIL  user_definition uses the C calling convention (it leaves its arguments on the stack, "
      "which unbalances the host's): declare it EXTFUNC_CALL / __stdcall\n",
      "FAIL  set_gv uses the C calling convention",
      "FAIL  simulation_setup uses the C calling convention",
      "FAIL  korbat_external uses the C calling convention",
      "FAIL  simulation_shutdown uses the C calling convention", "FAIL: 5 problems\n"}},
    {"two names that differ in case",
     L"fixture_case_names.dll",
     nullptr,
     EXIT_FAILED,
     {"FAIL  function 1 (Sum) has the name of function 0 (sum), ignoring case: brindlecast.dll "
      "renames only names that clash with another plug-in's, so the host would show two "
      "functions of that name; give each function a name of its own\n",
      "FAIL: 1 problem\n"}},
    {"a forwarder to a DLL that does not exist",
     L"fixture_forwarder.dll",
     nullptr,
     EXIT_FAILED,
     {"ok    exports version_info\n",
      "FAIL  version_info is a forwarder to nosuchdll.version_info, which does not resolve: "
      "nosuchdll.dll cannot be found beside the plug-in or on PATH; brindlecast.dll cannot bind "
      "this required entry point and skips the plug-in without a log line\n",
      "FAIL: 1 problem\n"}},
    {"a copy of brindlecast.dll",
     L"fixture_module_copy.dll",
     nullptr,
     EXIT_FAILED,
     {"FAIL  another copy of brindlecast.dll: the module skips it\nFAIL: 1 problem\n"}},
    {"brindlecast.dll itself",
     nullptr,
     CopyModule,
     EXIT_FAILED,
     {"FAIL  another copy of brindlecast.dll: the module skips it\nFAIL: 1 problem\n"}},
    {"an MSVC C++ exception",
     L"fixture_raise_msvc.dll",
     nullptr,
     EXIT_FAILED,
     {"ok    function 0: twice (id 0)\n",
      "FAIL  user_definition(1) raised 0xE06D7363, a C++ exception of an MSVC-built module; "
      "brindlecast.dll logs Failed to load and drops the plug-in; catch every exception inside "
      "each entry point and answer 0\nFAIL: 1 problem\n"}},
    {"a Delphi exception",
     L"fixture_raise_delphi.dll",
     nullptr,
     EXIT_FAILED,
     {"FAIL  user_definition(1) raised 0x0EEDFADE, a Delphi exception; brindlecast.dll logs "
      "Failed to load and drops the plug-in"}},
    {"a C++Builder exception",
     L"fixture_raise_cppbuilder.dll",
     nullptr,
     EXIT_FAILED,
     {"FAIL  user_definition(1) raised 0x0EEFFACE, a C++Builder exception; brindlecast.dll logs "
      "Failed to load and drops the plug-in"}},
    {"an exception code of the plug-in's own",
     L"fixture_raise_own.dll",
     nullptr,
     EXIT_FAILED,
     {"FAIL  user_definition(1) raised 0xE0424301, an exception raised through the system "
      "(RaiseException) with a code of the plug-in's own; brindlecast.dll logs Failed to load"}},
    {"a dependency of a dependency nowhere to be found",
     nullptr,
     CopyPluginWithoutItsDependencysDependency,
     EXIT_FAILED,
     {"FAIL  needs fixture_dependency.dll (imported by fixture_middle.dll), which the loader "
      "cannot find; put it beside the plug-in or on PATH\nFAIL: 2 problems\n"}},
    {"a name of 5000 characters",
     L"fixture_name_long.dll",
     nullptr,
     EXIT_OK,
     {"ok    function 0: nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", "PASS: "}},
    {"a name with a line feed",
     L"fixture_name_control.dll",
     nullptr,
     EXIT_FAILED,
     {"ok    function 0: new\\nline (id 0)\n"
      "FAIL  function 0: its name \"new\\nline\" holds control characters, which split "
      "brindlecast.dll's log line and the host's tables; a name is printable text\n"}},
    {"a name saved as UTF-8",
     L"fixture_name_high_bit.dll",
     nullptr,
     EXIT_OK,
     {"note  function 0: its name \"gr\xC3\xB6\xC3\x9F"
      "e\" has bytes above 0x7F, which the "
      "host reads in the ANSI code page (1252 here) as U+00C3 U+00B6 U+00C3 U+0178; these bytes "
      "are UTF-8, so each such character shows as two or three others: save the names in the "
      "ANSI code page, or write them in ASCII\n",
      "PASS: "}},
    {"a name in code page 1252",
     L"fixture_name_ansi.dll",
     nullptr,
     EXIT_OK,
     {"note  function 0: its name \"gr\xF6\xDF"
      "e\" has bytes above 0x7F, which the host reads in the ANSI code page (1252 here) as "
      "U+00F6 U+00DF; right where the ANSI code page is 1252, other characters on a machine "
      "with another one (1250, 1251, 932, ...): names in ASCII read the same everywhere\n",
      "PASS: "}},
    {"a write before the result",
     L"fixture_writes_before.dll",
     nullptr,
     EXIT_FAILED,
     {"FAIL  asked with 1 input of 1, korbat_external wrote outside its result: into the 8 "
      "bytes before its result, memory of the host's that the function must leave as it is "
      "(only the double its second argument points to is its to write)\n"}},
    {"writes after the result",
     L"fixture_writes_after.dll",
     nullptr,
     EXIT_FAILED,
     {"FAIL  asked with 1 input of 1, korbat_external wrote outside its result: into the 24 "
      "bytes after its result, memory"}},
    {"a write past the inputs",
     L"fixture_writes_inputs.dll",
     nullptr,
     EXIT_FAILED,
     {"FAIL  asked with 1 input of 1, korbat_external wrote outside its result: into the 8 "
      "bytes after its inputs, memory"}},
    {"a thread-local-storage index kept by every load",
     L"fixture_keeps_tls.dll",
     nullptr,
     EXIT_FAILED,
     {"FAIL  each load takes 1 thread-local-storage index that unloading does not give back: a "
      "host that reloads the module dies after about ",
      " loads (brindlecast.dll loads its plug-ins at each of its own)", "FAIL: 1 problem\n"}},
    {"memory kept by every load",
     L"fixture_keeps_memory.dll",
     nullptr,
     EXIT_FAILED,
     {"FAIL  each load keeps 25",
      " kB that unloading does not give back: a host that reloads "
      "the module runs out of memory after about ",
      "FAIL: 1 problem\n"}},
    {"MSVC's debug runtime imported",
     L"fixture_needs_debug_runtime.dll",
     nullptr,
     EXIT_FAILED,
     {"FAIL  needs vcruntime140d.dll, which the loader cannot find; MSVC's debug runtime, which "
      "is not redistributable: build the Release configuration, or link the static runtime (/MT; "
      "brindlecast_add_plugin does)\n"}},
    {"MinGW's shared unwinder imported",
     L"fixture_shared_unwinder.dll",
     nullptr,
     EXIT_FAILED,
     {"FAIL  it brings MinGW's shared unwinder libgcc_s_dw2-1.dll into the host's process, where "
      "it stays once loaded; every -static MinGW C++ plug-in loaded after it registers its "
      "frames there, and its own catch then ends the host (std::terminate)",
      "FAIL  needs libgcc_s_dw2-1.dll, which the loader cannot find; a runtime DLL of "
      "MinGW-w64: link it into the plug-in instead (-static, or -static-libgcc "
      "-static-libstdc++; brindlecast_add_plugin does), and do not put it beside the plug-in"}},
    {"counts no call suits and a description that cannot be read",
     L"fixture_bad_values.dll",
     nullptr,
     EXIT_FAILED,
     {"FAIL  function 0 (backwards) takes at least 3 and at most 2 inputs (values 2 and 3): no "
      "count suits it, so the host never calls it\n",
      "FAIL  function 1 (negative): value 2, the least number of inputs, is -1; a count cannot be "
      "negative (0 for none)\n"
      "FAIL  function 1 (negative): value 3, the most inputs, is -5, neither a count nor "
      "EXTFUNC_ANY_COUNT (-1) for no limit\n",
      "FAIL  function 2 (undescribed): value 6, the description, is neither 0 nor a readable "
      "text; the host faults reading it (write 0 for none)\n",
      "FAIL: 4 problems\n"}},
    {"names of strings gone when user_definition returns",
     L"fixture_dying_string.dll",
     nullptr,
     EXIT_FAILED,
     {"FAIL  function 0: its name changed from ",
      "the text at the address user_definition gave changed after the call returned: one buffer "
      "reused for every name, a temporary string (such as MakeName(i).c_str()) or memory freed "
      "since."}},
    {"a result answered but never written",
     L"fixture_unwritten.dll",
     nullptr,
     EXIT_FAILED,
     {"FAIL  asked with no inputs, korbat_external answered 1 but wrote no result; write the "
      "result through the second argument before answering success\nok    the entry points"}},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's description instead of
// the raw bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.what;
}

// The parametrised tests register as Fixtures/CheckTest, so the plain TEST(CheckTest, ...) tests
// further down form a suite of their own and do not clash with this class.
class CheckTest : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckTest, ReportsEachFindingAndTheVerdict) {
    const CheckCase& c = GetParam();
    // Two directories, because the candidate must not lie in the working directory: a DLL found
    // there would hide a search that should have failed or have gone elsewhere.
    TempDir scratch, cwd;
    std::wstring candidate = c.fixture ? Fixture(c.fixture) : scratch.File(L"candidate.dll");
    if (c.setUp)
        c.setUp(scratch);
    // A working directory of its own: the loader also searches the current directory.
    const ExthostRun run = RunExthost({L"check", candidate}, cwd.Path());
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    // Reports every missing part with the whole output instead of stopping at the first, so that
    // one run shows all that has changed.
    for (const char* part : c.expected)
        EXPECT_NE(run.output.find(part), std::string::npos) << "expected: " << part << "\nin:\n"
                                                            << run.output;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CheckTest, testing::ValuesIn(CHECK_CASES),
                         [](const testing::TestParamInfo<CheckCase>& info) {
                             // Test names may hold only letters and digits here, so everything
                             // else is dropped: "an MZ header pointing past the file" becomes
                             // "anMZheaderpointingpastthefile". Two descriptions that differ only
                             // in blanks or punctuation would give the same name, which GoogleTest
                             // refuses. The cast keeps isalnum from being given a negative value.
                             std::string name;
                             for (const char* p = info.param.what; *p; ++p)
                                 if (isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

TEST(CheckTest, ReportsAFileThatDoesNotExist) {
    TempDir dir;
    const ExthostRun run = RunExthost({L"check", dir.File(L"absent.dll")});
    // A file that is absent counts as a failed check (1), not as a wrong command line (2); scan
    // answers 2 for a directory that is absent.
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(EXIT_FAILED));
    EXPECT_NE(run.output.find("FAIL  cannot open "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("absent.dll: "), std::string::npos) << run.output;
}

// A plug-in's dependencies are looked for beside the plug-in, not beside the host executable:
// brindlecast.dll loads its plug-ins that way, and so does exthost.
TEST(CheckTest, DoesNotLookForADependencyBesideTheHostExecutable) {
    // Three separate places: the copied exthost with the dependency beside it, the plug-in without
    // it, and an empty working directory. The dependency is thus within reach only by way of the
    // executable's own directory, and check would pass if that directory were searched.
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

// A host loads brindlecast.dll with the standard search order, the executable's directory first:
// the build that shares the unwinder finds its runtime DLLs there, and so it does under exthost.
TEST(ListTest, LoadsTheModuleAsAHostDoes) {
    // The runtime DLLs go beside the copied exthost and not beside the module. The module can
    // therefore load only if its imports are resolved from the executable's directory, the
    // opposite of the rule that the test above demands for plug-ins.
    TempDir hostDir, moduleDir, cwd;
    const std::wstring exthost = hostDir.File(L"exthost.exe");
    ASSERT_TRUE(CopyFileW(ExthostPath().c_str(), exthost.c_str(), FALSE));
    for (const wchar_t* runtime : {L"libgcc_s_dw2-1.dll", L"libwinpthread-1.dll"})
        ASSERT_TRUE(CopyFileW((TestDirectory() + L"unwinder\\" + runtime).c_str(),
                              hostDir.File(runtime).c_str(), FALSE));
    // Renamed on the way: the build that shares the unwinder has a file name of its own but has to
    // stand in its directory under the module's usual name.
    ASSERT_TRUE(CopyFileW((BuildDirectory() + L"host\\brindlecast_shared_unwinder.dll").c_str(),
                          moduleDir.File(L"brindlecast.dll").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((BuildDirectory() + L"examples\\plugins\\stats.dll").c_str(),
                          moduleDir.File(L"stats.dll").c_str(), FALSE));
    const ExthostRun run =
        RunExthost({L"list", moduleDir.File(L"brindlecast.dll")}, cwd.Path(), exthost);
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(EXIT_OK)) << run.output;
    // The five functions are those of stats.dll, so the count also shows that the module, once
    // loaded, found and kept the plug-in beside it.
    EXPECT_NE(run.output.find("functions           5\n"), std::string::npos) << run.output;
}

// --strict: a note fails check too.
TEST(CheckTest, FailsOnANoteOnlyWhenStrict) {
    // This plug-in is sound apart from a note about bytes above 0x7F in a name, so the option
    // alone decides between exit codes 0 and 1.
    const std::wstring noted = Fixture(L"fixture_name_high_bit.dll");
    const ExthostRun lenient = RunExthost({L"check", noted});
    EXPECT_EQ(lenient.exitCode, static_cast<DWORD>(EXIT_OK)) << lenient.output;
    const ExthostRun strict = RunExthost({L"check", L"--strict", noted});
    EXPECT_EQ(strict.exitCode, static_cast<DWORD>(EXIT_FAILED)) << strict.output;
    EXPECT_NE(strict.output.find("\nFAIL: 1 note (--strict)\n"), std::string::npos)
        << strict.output;
}

// A name of 5000 characters is a name like any other: list shows it, and scan finds the module
// agreeing about it and about every function after it.
TEST(ListTest, ShowsANameOfAnyLengthAndScanAgrees) {
    TempDir dir, cwd;
    // make_pair turns each literal into a const wchar_t*, so that the three pairs have one type,
    // as a braced list in a range-for needs.
    for (const auto& [name, source] :
         {std::make_pair(L"brindlecast.dll", ModuleBuild()),
          std::make_pair(L"long.dll", Fixture(L"fixture_name_long.dll")),
          std::make_pair(L"stats.dll", BuildDirectory() + L"examples\\plugins\\stats.dll")})
        ASSERT_TRUE(CopyFileW(source.c_str(), dir.File(name).c_str(), FALSE));
    const std::string longName(5000, 'n');
    const ExthostRun list = RunExthost({L"list", dir.File(L"long.dll")}, cwd.Path());
    EXPECT_EQ(list.exitCode, static_cast<DWORD>(EXIT_OK)) << list.output;
    // A row has the index in 5 columns, the id in 7, two blanks and the name, then each value in 6
    // columns. The two ones after the name are values 2 and 3, and finding them there shows that
    // the name was not cut.
    EXPECT_NE(list.output.find("    0      0  " + longName + "     1     1"), std::string::npos);
    EXPECT_EQ(list.output.find("(unreadable)"), std::string::npos);
    const ExthostRun scan = RunExthost({L"scan", dir.Path()}, cwd.Path());
    EXPECT_EQ(scan.exitCode, static_cast<DWORD>(EXIT_OK)) << scan.output;
    // On failure only the last 2000 characters are printed, as one name alone takes 5000.
    EXPECT_NE(scan.output.find("\nbrindlecast.dll agrees: its log and its table match every "
                               "verdict above\n"),
              std::string::npos)
        << scan.output.substr(scan.output.size() > 2000 ? scan.output.size() - 2000 : 0);
}

// A long list shows 20 function lines and a count; -v, before or after the file, shows them all.
TEST(CheckTest, ListsEveryFunctionOfALongListOnlyWhenAskedTo) {
    const std::wstring runaway = Fixture(L"fixture_bad_definitions.dll");
    const ExthostRun cut = RunExthost({L"check", runaway});
    // Function 0 of this plug-in has an unreadable name and gets a FAIL line. The twenty lines
    // marked ok are therefore functions 1 to 20, and 21 is the first one left out.
    EXPECT_EQ(cut.output.find("ok    function 21: "), std::string::npos);
    for (const std::vector<std::wstring>& args :
         {std::vector<std::wstring>{L"check", L"-v", runaway}, {L"check", runaway, L"-v"}}) {
        const ExthostRun all = RunExthost(args);
        EXPECT_EQ(all.exitCode, static_cast<DWORD>(EXIT_FAILED));
        // The string spans three lines, which shows that the last function, the count and the
        // verdict on the runaway follow each other with nothing between them.
        EXPECT_NE(all.output.find("ok    function 65535: twice (id 65535)\nok    defines 65536 "
                                  "functions\nFAIL  user_definition never answered 0"),
                  std::string::npos);
        EXPECT_EQ(all.output.find(" more functions"), std::string::npos);
    }
}

// The arguments as typed after the program's name, and a part of the message they have to produce.
// Rows that leave out the "exthost: " prefix match the middle of a line.
struct UsageCase {
    std::vector<std::wstring> args;
    const char* expected;
};

TEST(UsageTest, BadCommandLinesExitWithTwoAndSayWhy) {
    const std::wstring stats = BuildDirectory() + L"examples\\plugins\\stats.dll";
    // The files a.dll and b.dll need not exist, since the count of arguments is judged first.
    // Options may stand before the command, so "--force check" is refused as an option of check,
    // while "--timeout 5" uses up its value and leaves no command at all. 4294967296 is 2 to the
    // 32nd, one past the largest 32-bit number. 1e400 is too large for a double and 1e-400 too
    // small, and both are refused rather than rounded to infinity or zero.
    const UsageCase cases[] = {
        {{}, "exthost: no command given\nusage:\n"},
        {{L"frobnicate"}, "exthost: unknown command 'frobnicate'\n"},
        {{L"list"}, "exthost: list takes exactly one file\n"},
        {{L"check", L"a.dll", L"b.dll"}, "exthost: check takes exactly one file\n"},
        {{L"call", stats}, "exthost: call needs LIB and one or more evaluations NUMBER:A,B,...\n"},
        {{L"call", stats, L"0", L"1", L"2"},
         "exthost: '0' is not an evaluation: write NUMBER:A,B,... (for example 0:3,4; 1: for no "
         "inputs; 0:1,0=refused when the function must refuse them)\n"},
        {{L"call", stats, L"zero:1,2"},
         "exthost: 'zero' is not a function number (a 32-bit integer, decimal or 0x "
         "hexadecimal)\n"},
        {{L"call", stats, L"4294967296:1"}, "'4294967296' is out of range for a function number"},
        {{L"call", stats, L"0x100000000:1"}, "'0x100000000' is out of range for a function number"},
        {{L"call", stats, L"0x:1"}, "'0x' is not a function number"},
        {{L"call", stats, L"0:1x,2"}, "exthost: '1x' is not a number (in '0:1x,2')\n"},
        {{L"call", stats, L"0:1,1e400"},
         "exthost: '1e400' is out of range for a double (in '0:1,1e400')\n"},
        {{L"call", stats, L"0:-1e400"}, "'-1e400' is out of range for a double"},
        {{L"call", stats, L"0:1e-400"}, "'1e-400' is out of range for a double"},
        {{L"call", stats, L"0: 1"}, "' 1' is not a number"},
        {{L"call", stats, L"0:1,,2"}, "exthost: '' is not a number (in '0:1,,2')\n"},
        {{L"call", stats, L"0:1,"}, "exthost: '' is not a number (in '0:1,')\n"},
        {{L"scan"}, "exthost: scan takes exactly one directory\n"},
        {{L"check", L"-v"}, "exthost: check takes exactly one file\n"},
        {{L"check", L"--frob", stats}, "exthost: unknown option '--frob' for check\n"},
        {{L"--force", L"check", stats}, "exthost: unknown option '--force' for check\n"},
        {{L"--timeout", L"5"}, "exthost: no command given\n"},
        {{L"list", L"-v", stats}, "exthost: unknown option '-v' for list\n"},
        {{L"call", L"--strict", stats, L"0:1"}, "exthost: unknown option '--strict' for call\n"},
        {{L"scan", L"--force", L"."}, "exthost: unknown option '--force' for scan\n"},
        {{L"check", L"--timeout", stats}, "--timeout needs a number of seconds greater than 0"},
        {{L"check", stats, L"--timeout", L"0"},
         "--timeout needs a number of seconds greater than 0"},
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
    // The heading names the definition values by number, with value 6 last because a description
    // can have any length. In the row of stdev, 2 is the least number of inputs and -1 stands for
    // no upper limit. The whole table is matched as one string, so a changed column width fails
    // the test.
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
    // Nothing lies in the working directory, so the dependency cannot be picked up from there and
    // has to come from the plug-in's own directory.
    TempDir cwd;
    const ExthostRun run =
        RunExthost({L"list", Fixture(L"fixture_needs_dependency.dll")}, cwd.Path());
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(EXIT_OK)) << run.output;
    EXPECT_NE(run.output.find("version_info        51051 (the interface version)\n"),
              std::string::npos)
        << run.output;
}

TEST(ListTest, RefusesWhatIsNotALibrary) {
    // Three ways for list to give up: a DLL without a required entry point, a file that is not
    // there, and a DllMain that fails. Each ends with exit code 1 and a reason; the first two also
    // point to check, which examines the file more closely.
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

// The expected text is one unbroken piece of the output, so it fixes the order of the lines and
// shows that nothing else is printed between them.
struct CallCase {
    const wchar_t* library; // under the build directory
    std::vector<std::wstring> evaluations;
    DWORD exitCode;
    const char* expected; // the lines from set_gv to the end
};

// An exception raised while the functions are read ends the command with its code and kind;
// exthost itself goes on to say so.
TEST(ListTest, ReportsAnExceptionRaisedWhileTheFunctionsAreRead) {
    const ExthostRun run = RunExthost({L"list", Fixture(L"fixture_raise_delphi.dll")});
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(EXIT_FAILED)) << run.output;
    // Function 0 was read before user_definition(1) raised the exception, so the count of 1 is
    // printed although the command fails.
    EXPECT_NE(run.output.find("functions           1\n"), std::string::npos) << run.output;
    EXPECT_NE(
        run.output.find("exthost: user_definition(1) raised 0x0EEDFADE, a Delphi exception\n"),
        std::string::npos)
        << run.output;
}

TEST(CallTest, EvaluatesAnyNumberOfInputsAndChecksTheCountFirst) {
    const wchar_t* stats = L"examples\\plugins\\stats.dll";
    const wchar_t* clamp = L"tests\\exthost\\fixtures\\fixture_clamp.dll";
    // clamp(5, 1) is turned away on its count before any call, the evaluations around it still
    // run, and one failure of three makes the exit code 1. Numbers are printed in a short form
    // that reads back to the same double: 0x1p-3 as 0.125, and 4.9e-324, the smallest double above
    // zero, as 5e-324. A result of inf or nan is still a result: 1e308 + 1e308 gives inf and exit
    // code 0. With --force the count is left to the library, which refuses it itself by answering
    // 0.
    const CallCase cases[] = {
        {stats,
         {L"1:", L"0:4", L"4:1,2,3", L"1:1,2,3,4,5,6,7"},
         EXIT_OK,
         "set_gv              1 (record accepted)\n"
         "simulation_setup    1 (run 1 set up)\n"
         "call 1  sum() = 0\n"
         "call 0  mean(4) = 4\n"
         "call 4  stdev(1, 2, 3) = 1\n"
         "call 1  sum(1, 2, 3, 4, 5, 6, 7) = 28\n"
         "simulation_shutdown 1 (run 1 shut down)\n"},
        {clamp,
         {L"0:5,1,3", L"0:5,1", L"0:-2,-1,1"},
         EXIT_FAILED,
         "call 0  clamp(5, 1, 3) = 3\n"
         "call 0  clamp(5, 1) not called: clamp takes 3 inputs, 2 given (--force calls it "
         "nevertheless)\n"
         "call 0  clamp(-2, -1, 1) = -1\n"
         "simulation_shutdown 1 (run 1 shut down)\n"
         "1 of 3 evaluations failed\n"},
        {clamp,
         {L"0:1,3,2"},
         EXIT_FAILED,
         "call 0  clamp(1, 3, 2) failed: korbat_external answered 0 (clamp takes 3 inputs, so the "
         "count suits it: it refused the values)\n"},
        {L"tests\\exthost\\fixtures\\fixture_cdecl.dll",
         {L"0:21", L"0:22"},
         EXIT_FAILED,
         "functions           1\n"
         "warning: user_definition uses the C calling convention (it leaves its arguments on the "
         "stack): a host's stack is left unbalanced; declare it EXTFUNC_CALL / __stdcall\n"
         "warning: set_gv uses the C calling convention (it leaves its arguments on the stack): a "
         "host's stack is left unbalanced; declare it EXTFUNC_CALL / __stdcall\n"
         "set_gv              1 (record accepted)\n"
         "warning: simulation_setup uses the C calling convention (it leaves its arguments on the "
         "stack): a host's stack is left unbalanced; declare it EXTFUNC_CALL / __stdcall\n"
         "simulation_setup    1 (run 1 set up)\n"
         "warning: korbat_external uses the C calling convention (it leaves its arguments on the "
         "stack): a host's stack is left unbalanced; declare it EXTFUNC_CALL / __stdcall\n"
         "call 0  twice(21) failed: korbat_external answered 0 (twice takes 1 input, so the count "
         "suits it: it refused the values)\n"
         "call 0  twice(22) failed: "},
        {stats,
         {L"4:1", L"0:", L"9:-1.5,1e3"},
         EXIT_FAILED,
         "call 4  stdev(1) not called: stdev takes at least 2 inputs, 1 given (--force calls it "
         "nevertheless)\n"
         "call 0  mean() not called: mean takes at least 1 input, 0 given (--force calls it "
         "nevertheless)\n"
         "call 9  ?(-1.5, 1000) failed: korbat_external answered 0 (no function has id 9)\n"
         "simulation_shutdown 1 (run 1 shut down)\n"
         "3 of 3 evaluations failed\n"},
        // Numbers as people write them, printed so that they can be given back.
        {stats,
         {L"0x1:inf,1", L"1:-inf,nan", L"0:0x1p-3,0.1", L"0:4.9e-324", L"1:1e308,1e308",
          L"0:1e20,3e20"},
         EXIT_OK,
         "call 1  sum(inf, 1) = inf\n"
         "call 1  sum(-inf, nan) = nan\n"
         "call 0  mean(0.125, 0.1) = 0.1125\n"
         "call 0  mean(5e-324) = 5e-324\n"
         "call 1  sum(1e+308, 1e+308) = inf\n"
         "call 0  mean(1e+20, 3e+20) = 2e+20\n"},
        {stats,
         {L"--force", L"4:1"},
         EXIT_FAILED,
         "call 4  stdev(1) failed: korbat_external answered 0 (stdev takes at least 2 inputs and "
         "was given 1 with --force: its own check of the count refused them)\n"},
        {L"tests\\exthost\\fixtures\\fixture_unwritten.dll",
         {L"0:1"},
         EXIT_FAILED,
         "call 0  twice(1) failed: korbat_external answered 1 but wrote no result; write the "
         "result through the second argument before answering success\n"},
    };
    for (const CallCase& c : cases) {
        // The evaluations are added after the library, so the row with --force also shows that an
        // option may follow the file.
        std::vector<std::wstring> args = {L"call", BuildDirectory() + c.library};
        args.insert(args.end(), c.evaluations.begin(), c.evaluations.end());
        const ExthostRun run = RunExthost(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        // One search for the whole text also proves what is absent. In the case of the C calling
        // convention, the warning about korbat_external stands before the first evaluation, and
        // the second follows the first directly, so the warning is not repeated for each call.
        EXPECT_NE(run.output.find(c.expected), std::string::npos) << "expected:\n"
                                                                  << c.expected << "in:\n"
                                                                  << run.output;
    }
}

// A library that ends or stalls the process that calls it: exthost says which entry point did it
// and how, keeps every finding before it, and exits with 1.
struct EndingCase {
    // No exit code is kept here because every row ends with 1, whichever way the library ended,
    // stalled or raised.
    const char* what;
    std::vector<std::wstring> args; // after the command; FIXTURE stands for the fixture's path
    const wchar_t* fixture;
    std::vector<const char*> expected;
};

// Most of these fixtures define function 0 properly and fail at index 1, so the message has to
// name the exact call, user_definition(1), and the lines printed before it must survive. The two
// that hang are given a limit of 1 second instead of the default to keep the test short. When
// version_info raises, the commands go on: twice(1) = 2 is still printed, and yet the exit code is
// 1.
const EndingCase ENDING_CASES[] = {
    {"check: a write through a null pointer",
     {L"check", L"FIXTURE"},
     L"fixture_ends_null_write.dll",
     {"ok    defines 1 function\n",
      "FAIL  korbat_external ended the process: an access violation writing address 0x00000000 in "
      "fixture_ends_null_write.dll (memory it does not own: a null or dangling pointer, an "
      "overrun buffer)\nFAIL: 1 problem\n"}},
    {"call: a write through a null pointer",
     {L"call", L"FIXTURE", L"0:1"},
     L"fixture_ends_null_write.dll",
     {"simulation_setup    1 (run 1 set up)\n"
      "korbat_external(0) ended the process: an access violation writing address 0x00000000"}},
    {"check: endless recursion",
     {L"check", L"FIXTURE"},
     L"fixture_ends_recursion.dll",
     {"ok    funcversion_info answers 7\n",
      "FAIL  user_definition(1) ended the process: a stack overflow (endless recursion, or a local "
      "array too large for the stack)\n"}},
    {"check: abort",
     {L"check", L"FIXTURE"},
     L"fixture_ends_abort.dll",
     {"FAIL  user_definition(1) ended the process: abort() or std::terminate ended it (exit code "
      "3)"}},
    {"list: exit",
     {L"list", L"FIXTURE"},
     L"fixture_ends_exit.dll",
     {"funcversion_info    7\n",
      "user_definition(1) ended the process: the plug-in called exit(7) or ExitProcess; an entry "
      "point must return to the host, never end its process\n"}},
    {"check: a C++ exception of a static runtime",
     {L"check", L"FIXTURE"},
     L"fixture_throws.dll",
     {"ok    funcversion_info answers 7\n",
      "FAIL  user_definition(1) ended the process: a C++ exception of the plug-in's own runtime "
      "left the entry point (std::terminate); catch everything inside each entry point\n"
      "FAIL: 1 problem\n"}},
    {"check: a DllMain that waits for a thread",
     {L"check", L"--timeout", L"1", L"FIXTURE"},
     L"fixture_hangs_in_dllmain.dll",
     {"ok    exports korbat_external\n",
      "FAIL  DllMain did not return within 1 s: a DllMain must not wait for other threads"}},
    {"call: a user_definition that never returns",
     {L"--timeout", L"1", L"call", L"FIXTURE", L"0:1"},
     L"fixture_hangs_in_definition.dll",
     {"funcversion_info    7\n",
      "user_definition(1) did not return within 1 s: an entry point must return: it waits for "
      "something that never comes (a thread, a lock, input) or loops for ever\n"}},
    {"list: a version_info that raises",
     {L"list", L"FIXTURE"},
     L"fixture_raise_version.dll",
     {"version_info        raised 0xE0424302, an exception raised through the system "
      "(RaiseException) with a code of the plug-in's own; brindlecast.dll logs Failed to load "
      "and drops the library\nfuncversion_info    7\n"}},
    {"call: a version_info that raises",
     {L"call", L"FIXTURE", L"0:1"},
     L"fixture_raise_version.dll",
     {"version_info        raised 0xE0424302", "call 0  twice(1) = 2\n"}},
};

void PrintTo(const EndingCase& c, std::ostream* os) {
    *os << c.what;
}

class EndingTest : public testing::TestWithParam<EndingCase> {};

TEST_P(EndingTest, SaysWhereAndHowTheLibraryEndedTheProcess) {
    const EndingCase& c = GetParam();
    // A copy, since the parameter is constant. The placeholder is replaced here with the full
    // path, and the option rows can put it in any position.
    std::vector<std::wstring> args = c.args;
    for (std::wstring& a : args)
        if (a == L"FIXTURE")
            a = Fixture(c.fixture);
    TempDir cwd;
    const ExthostRun run = RunExthost(args, cwd.Path());
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(EXIT_FAILED)) << run.output;
    // The findings made before the library ended are checked along with the message about the end,
    // so output lost with the process would fail the test.
    for (const char* part : c.expected)
        EXPECT_NE(run.output.find(part), std::string::npos) << "expected: " << part << "\nin:\n"
                                                            << run.output;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EndingTest, testing::ValuesIn(ENDING_CASES),
                         [](const testing::TestParamInfo<EndingCase>& info) {
                             // The same rule as for the check cases: "check: abort" becomes
                             // "checkabort", and the names must differ after the punctuation is
                             // gone.
                             std::string name;
                             for (const char* p = info.param.what; *p; ++p)
                                 if (isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

// A file that ends the process gets that as its verdict; the others, and the module's own
// comparison, are still made.
TEST(ScanTest, GivesAFileThatEndsTheProcessItsVerdictAndGoesOn) {
    TempDir dir, cwd;
    // crashes.dll faults in korbat_external, after its functions have been read, while throws.dll
    // ends the process from user_definition. The first can still be listed as kept; the second
    // also brings down a host that loads the module beside it.
    for (const auto& [name, source] :
         {std::make_pair(L"brindlecast.dll", ModuleBuild()),
          std::make_pair(L"crashes.dll", Fixture(L"fixture_ends_null_write.dll")),
          std::make_pair(L"stats.dll", BuildDirectory() + L"examples\\plugins\\stats.dll"),
          std::make_pair(L"throws.dll", Fixture(L"fixture_throws.dll"))})
        ASSERT_TRUE(CopyFileW(source.c_str(), dir.File(name).c_str(), FALSE));
    const ExthostRun scan = RunExthost({L"scan", dir.Path()}, cwd.Path());
    EXPECT_EQ(scan.exitCode, static_cast<DWORD>(EXIT_FAILED)) << scan.output;
    // The numbers run over the files in order: crashes.dll takes 0 and stats.dll 1 to 5.
    // throws.dll gets none, as its functions could not be read to the end. The last line is the
    // module's own run coming to the same end, which scan ties to the verdict on throws.dll.
    for (const char* line :
         {"  crashes.dll      kept: 0 twice\n",
          "  stats.dll        kept: 1 mean, 2 sum, 3 min, 4 max, 5 stdev\n",
          "  throws.dll       ends the host: user_definition(1) ended the process: a C++ exception "
          "of the plug-in's own runtime left the entry point (std::terminate)",
          "\nbrindlecast.dll ends the host as it loads its plug-ins, as the verdict on throws.dll "
          "says: user_definition(0) ended the process: a C++ exception of the plug-in's own "
          "runtime left the "
          "entry point (std::terminate); catch everything inside each entry point\n"})
        EXPECT_NE(scan.output.find(line), std::string::npos) << line << "\nin:\n" << scan.output;
}

// --in-process, for a debugger: no worker stands between the library and exthost, so the
// library's exit is exthost's own.
TEST(CallTest, RunsTheLibraryInExthostItselfWhenAskedTo) {
    const ExthostRun sound =
        RunExthost({L"call", L"--in-process", Fixture(L"fixture_sound.dll"), L"0:21"});
    EXPECT_EQ(sound.exitCode, static_cast<DWORD>(EXIT_OK)) << sound.output;
    EXPECT_NE(sound.output.find("call 0  twice(21) = 42\n"), std::string::npos) << sound.output;
    const ExthostRun exits =
        RunExthost({L"list", Fixture(L"fixture_ends_exit.dll"), L"--in-process"});
    // The 7 is the value the plug-in passes to exit. With a worker in between, the same fixture
    // gives exit code 1 and a sentence about the ended process, which must be missing here.
    EXPECT_EQ(exits.exitCode, 7u) << exits.output;
    EXPECT_EQ(exits.output.find("ended the process"), std::string::npos) << exits.output;
}

// Through brindlecast.dll, a plug-in's stack error shows in the module's korbat_external: call
// names the plug-in that defines the number.
TEST(CallTest, BlamesTheStackErrorBehindTheModuleOnThePlugIn) {
    TempDir dir, cwd;
    // cdecl.dll comes first and gets number 0, sound.dll gets 1. Both define "twice", so the
    // module renames the two, and the call to number 1 prints "sound twice".
    for (const auto& [name, source] : {std::make_pair(L"brindlecast.dll", ModuleBuild()),
                                       std::make_pair(L"cdecl.dll", Fixture(L"fixture_cdecl.dll")),
                                       std::make_pair(L"sound.dll", Fixture(L"fixture_sound.dll"))})
        ASSERT_TRUE(CopyFileW(source.c_str(), dir.File(name).c_str(), FALSE));
    // The sound function is called first and the faulty one second, so a warning that blamed the
    // first plug-in used, or the module itself, would show up in the checks below.
    const ExthostRun run =
        RunExthost({L"call", dir.File(L"brindlecast.dll"), L"1:21", L"0:21"}, cwd.Path());
    EXPECT_NE(run.output.find("\nwarning: korbat_external of cdecl.dll (function 0 behind "
                              "brindlecast.dll) uses the C calling convention"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("call 1  sound twice(21) = 42\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("sound.dll (function"), std::string::npos) << run.output;
}

TEST(CallTest, PrintsTheHostMessagesALibrarySends) {
    const ExthostRun run = RunExthost({L"call", Fixture(L"fixture_messenger.dll"), L"0:21"});
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(EXIT_OK)) << run.output;
    // The message is sent from inside set_gv, so its line has to come before the one that reports
    // what set_gv answered.
    EXPECT_NE(run.output.find("host message 5: hello from set_gv\n"
                              "set_gv              1 (record accepted)\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("call 0  twice(21) = 42\n"), std::string::npos) << run.output;
}

} // namespace

namespace {

// What Explorer's properties page shows for a file, read from its version resource.
std::string VersionString(const std::wstring& file, const wchar_t* field) {
    // The call demands this output argument, but it carries no information.
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    // Failures come back as text in parentheses, not as a test failure here, so that the
    // comparison in the caller shows what was wrong with which file.
    if (size == 0)
        return "(no version resource)";
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data()))
        return "(unreadable version resource)";
    // The block for US English (0409) and Unicode (code page 1200, 04B0 in hexadecimal). Strings
    // stored under another language or code page would not be found.
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + field;
    void* value = nullptr;
    UINT units = 0;
    // On success value points into data, so the text has to be converted before this function
    // returns and the buffer goes. A field of length 0 is treated as missing.
    if (!VerQueryValueW(data.data(), key.c_str(), &value, &units) || units == 0)
        return "(no " + bctest::Narrow(field) + ")";
    return bctest::Narrow(static_cast<const wchar_t*>(value));
}

TEST(VersionResourceTest, ExthostAndTheModuleNameTheProductAndTheirVersion) {
    for (const std::wstring& file : {ExthostPath(), ModuleBuild()}) {
        EXPECT_EQ(VersionString(file, L"ProductName"), "brindlecast") << bctest::Narrow(file);
        // Only the major version is fixed, so a new 1.x release needs no change here.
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
    // Mapped as data: the strings can be read while none of the program's code runs and its
    // imports are not resolved.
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
    // The order of the conversions is part of the contract. The two texts about reading and
    // writing take the error number first (%d, %s, %s), the two about opening take the file name
    // first (%s, %d, %s). A text with the arguments in another order would read a number as a
    // pointer.
    for (const auto& m : messages) {
        // Filled with zeros, so a message that is not found compares as an empty text and the id
        // in the failure tells which one.
        wchar_t text[256] = {};
        LoadStringW(image, m.id, text, 256);
        EXPECT_STREQ(text, m.text) << m.id;
    }
    FreeLibrary(image);
}

} // namespace

namespace {

// One file of a plug-in directory, with the line scan gives it and the line brindlecast.dll's
// log gives it (none for a file the module skips without a word).
struct DirectoryFile {
    // The name the file gets in the directory, which decides its place in the listing, the short
    // name used for renaming and the lines expected for it. The source file may be called
    // something else.
    const wchar_t* name;
    std::wstring source; // the file copied in; empty: a text file
    const char* verdict;
    const char* logged; // with the file's path or short name appended; null: no line
};

// The verdict scan printed for a file: its line "  <name>  <verdict>", names padded to one width.
std::string VerdictOf(const std::string& output, const std::string& name) {
    // The two blanks, the name and one blank make name.size() + 3 characters, so "stats.dll" does
    // not match the line of a longer name that begins the same way. For a name of 9 characters, 12
    // are compared and the search for the verdict starts at position 11, skipping the padding. The
    // first matching line counts, and a missing one gives a text that shows in the failed
    // comparison.
    for (const std::string& line : exthost::SplitLines(output))
        if (line.compare(0, name.size() + 3, "  " + name + " ") == 0) {
            const std::size_t text = line.find_first_not_of(' ', name.size() + 2);
            return text == std::string::npos ? "" : line.substr(text);
        }
    return "(no line for " + name + ")";
}

// The table rows of list's or scan's output: the lines from the heading "index ..." on that
// start with a number.
std::vector<std::string> TableRows(const std::string& output) {
    std::vector<std::string> rows;
    bool inTable = false;
    for (const std::string& line : exthost::SplitLines(output)) {
        // The heading starts the table, and the first line after it that is no row ends it, so
        // numbers elsewhere in the output are not taken for rows. The index is right-aligned in
        // five columns, which puts its last digit at position 4 both in "    0" and in "   10".
        if (line.compare(0, 5, "index") == 0)
            inTable = true;
        else if (inTable && line.size() > 5 && line[4] >= '0' && line[4] <= '9')
            rows.push_back(line);
        else if (inTable)
            break;
    }
    return rows;
}

std::wstring Sample(const wchar_t* name) {
    return BuildDirectory() + L"examples\\plugins\\" + name;
}

// brindlecast.dll itself, beside plug-ins whose verdicts a test compares (its own is not).
DirectoryFile ModuleFile() {
    return {L"brindlecast.dll", ModuleBuild(), "", nullptr};
}

void LayOut(const TempDir& dir, const std::vector<DirectoryFile>& files) {
    // ASSERT_TRUE works here because the function returns void. It leaves LayOut alone and not the
    // calling test, which goes on with the files copied so far and with the failure recorded.
    for (const DirectoryFile& f : files) {
        if (f.source.empty())
            bctest::WriteFileBytes(dir.File(f.name), bctest::ToBytes("not a module\r\n"));
        else
            ASSERT_TRUE(CopyFileW(f.source.c_str(), dir.File(f.name).c_str(), FALSE))
                << bctest::Narrow(f.name);
    }
}

// Every kind of file the module tells apart, beside brindlecast.dll itself, except those of
// EachKindTheLoadingGuardCatches.
std::vector<DirectoryFile> OneFileOfEachKind() {
    // Skipped files take no numbers, so in alphabetical order growth.dll has 0 and 1, reused.dll 2
    // to 4, stats.dll 5 to 9 and statsmean.dll 10: eleven in all. growth.dll and stats.dll both
    // define "mean", so each gets its short name in front. That turns the one of stats.dll into
    // "stats mean", which statsmean.dll already uses as a name of its own. New names are not
    // compared again, so the host ends up with two functions of that name. A file added here that
    // is kept shifts the numbers and the totals checked in ExpectScanAgreesWithTheModule.
    return {
        {L"brindlecast.dll", ModuleBuild(), "the module itself: it skips its own file", nullptr},
        {L"dllmain.dll", Fixture(L"fixture_dllmain_fails.dll"),
         "skipped without a log line: its DllMain failed", nullptr},
        {L"forwarder.dll", Fixture(L"fixture_forwarder.dll"),
         "skipped without a log line: missing entry point version_info (a forwarder to "
         "nosuchdll.version_info that does not resolve)",
         nullptr},
        {L"growth.dll", Sample(L"growth.dll"), "kept: 0 growth mean, 1 compound", "Loaded "},
        {L"lonely.dll", Fixture(L"fixture_needs_dependency.dll"),
         "skipped without a log line: dependency missing: fixture_dependency.dll", nullptr},
        {L"noentry.dll", Fixture(L"fixture_missing_entry.dll"),
         "skipped without a log line: missing entry point korbat_external", nullptr},
        {L"notes.dll", L"", "skipped without a log line: not a DLL (too short for a PE file)",
         nullptr},
        {L"oldversion.dll", Fixture(L"fixture_wrong_version.dll"),
         "version mismatch: version_info answers 51050, not 51051; logged \"Version mismatch - "
         "not loading oldversion\"",
         "Version mismatch - not loading "},
        {L"reused.dll", Fixture(L"fixture_static_buffer.dll"),
         "kept: 2 hypot, 3 hypot, 4 hypot; its names change after they are read, and the host "
         "sees the last text (exthost check reused.dll tells more)",
         "Loaded "},
        {L"stats.dll", Sample(L"stats.dll"), "kept: 5 stats mean, 6 sum, 7 min, 8 max, 9 stdev",
         "Loaded "},
        {L"statsmean.dll", Fixture(L"fixture_stats_mean.dll"), "kept: 10 stats mean", "Loaded "},
        {L"x64.dll", Fixture(L"fixture_x64.dll"), "skipped without a log line: a 64-bit DLL",
         nullptr},
    };
}

// The files the module's loading guard, its limit on functions and its marker look after: a
// copy of the module, exceptions raised while functions are read, a runaway user_definition.
std::vector<DirectoryFile> EachKindTheLoadingGuardCatches() {
    // Everything added to the first list is skipped or dropped, so no number moves and the eleven
    // functions and both warnings stay the same. That lets one function check the two lists.
    std::vector<DirectoryFile> files = OneFileOfEachKind();
    files.push_back({L"brindlecast - Copy.dll", Fixture(L"fixture_module_copy.dll"),
                     "skipped without a log line: another copy of brindlecast.dll: the module "
                     "skips it",
                     nullptr});
    // Each of these defines function 0 and raises at index 1. The module must drop the whole
    // plug-in, including the function it had already read. The verdicts are beginnings of the
    // line, as the log line that scan quotes after them holds a path that changes with each run.
    const struct {
        const wchar_t* file;
        const wchar_t* fixture;
        const char* verdict;
    } raising[] = {
        {L"msvc.dll", L"fixture_raise_msvc.dll",
         "failed to load: user_definition(1) raised 0xE06D7363, a C++ exception of an MSVC-built "
         "module"},
        {L"delphi.dll", L"fixture_raise_delphi.dll",
         "failed to load: user_definition(1) raised 0x0EEDFADE, a Delphi exception"},
        {L"cppbuilder.dll", L"fixture_raise_cppbuilder.dll",
         "failed to load: user_definition(1) raised 0x0EEFFACE, a C++Builder exception"},
        {L"owncode.dll", L"fixture_raise_own.dll",
         "failed to load: user_definition(1) raised 0xE0424301, an exception raised through the "
         "system"},
    };
    // The pointers in the table go into files that outlive it, which holds because they point to
    // string literals.
    for (const auto& r : raising)
        files.push_back({r.file, Fixture(r.fixture), r.verdict, "Failed to load "});
    files.push_back({L"runaway.dll", Fixture(L"fixture_runaway.dll"),
                     "failed to load: user_definition never answered 0: stopped after 65536 "
                     "functions, the most one library may define (EXTFUNC_MAX_FUNCTIONS); logged "
                     "\"Failed to load ",
                     "Failed to load "});
    return files;
}

// Builds the line the module writes: a version mismatch ends with the short name, such as
// "oldversion", and the other kinds end with the full path. The logged field must not be null
// here; callers test it first.
std::string LoggedLine(const TempDir& dir, const DirectoryFile& f) {
    const std::string name = bctest::Narrow(f.name);
    if (std::string(f.logged) == "Version mismatch - not loading ")
        return f.logged + name.substr(0, name.find(".dll"));
    return f.logged + bctest::Narrow(dir.File(f.name));
}

void ExpectScanAgreesWithTheModule(const std::vector<DirectoryFile>& files) {
    TempDir dir, cwd;
    LayOut(dir, files);
    // The module reads a runaway's 65,536 functions as it loads: seconds on a busy machine, so the
    // step may take longer than the default limit; no verdict here is about the time.
    const ExthostRun scan = RunExthost({L"scan", L"--timeout", L"120", dir.Path()}, cwd.Path());
    EXPECT_EQ(scan.exitCode, static_cast<DWORD>(EXIT_FAILED)) << scan.output;
    // Read after scan has finished, because it is scan's own run of the module that writes this
    // log beside the module.
    const std::vector<std::string> log =
        exthost::SplitLines(bctest::ReadFileText(dir.File(L"brindlecast.dll.log")));
    const auto logged = [&log](const std::string& line) {
        return std::find(log.begin(), log.end(), line) != log.end();
    };
    for (const DirectoryFile& f : files) {
        const std::string name = bctest::Narrow(f.name);
        // Compares just the beginning, since some verdicts go on with paths or advice that the
        // table leaves out.
        EXPECT_EQ(VerdictOf(scan.output, name).compare(0, std::strlen(f.verdict), f.verdict), 0)
            << name << ": " << VerdictOf(scan.output, name);
        if (f.logged) {
            EXPECT_TRUE(logged(LoggedLine(dir, f))) << LoggedLine(dir, f);
        } else {
            // A file that is skipped must leave no trace: neither of these two lines with its
            // path, nor the version line below with its short name.
            for (const char* kind : {"Loaded ", "Failed to load "})
                EXPECT_FALSE(logged(kind + bctest::Narrow(dir.File(f.name)))) << name;
            EXPECT_FALSE(
                logged("Version mismatch - not loading " + name.substr(0, name.find(".dll"))))
                << name;
        }
    }
    EXPECT_NE(
        scan.output.find("\nfunctions the host will see (brindlecast.dll's own answers): 11\n"),
        std::string::npos)
        << scan.output;
    EXPECT_NE(
        scan.output.find("\nwarning: 2 functions are shown as \"stats mean\": 5 (stats.dll), 10 "
                         "(statsmean.dll); a renamed function met another plug-in's own "
                         "name: the module gives new names without checking them again; "
                         "the host cannot tell them apart\n"),
        std::string::npos)
        << scan.output;
    EXPECT_NE(scan.output.find("\nwarning: 3 functions are shown as \"hypot\": 2 (reused.dll), 3 "
                               "(reused.dll), 4 (reused.dll); one plug-in gives that name to more "
                               "than one function"),
              std::string::npos)
        << scan.output;
    EXPECT_NE(scan.output.find("\nbrindlecast.dll agrees: its log and its table match every "
                               "verdict above\n"),
              std::string::npos)
        << scan.output;
    // A second, independent run through the module. Its table has to equal the one scan printed,
    // row by row.
    const ExthostRun list =
        RunExthost({L"list", L"--timeout", L"120", dir.File(L"brindlecast.dll")}, cwd.Path());
    EXPECT_EQ(TableRows(scan.output), TableRows(list.output)) << scan.output << list.output;
    // Without the count, two empty tables would pass the comparison above.
    EXPECT_EQ(TableRows(list.output).size(), 11u) << list.output;
}

// The module's own log and table agree with scan line by line. The listing order is the
// directory's (alphabetical under Wine), which the names keep readable.
TEST(ScanTest, GivesEveryFileTheVerdictOfTheModulesLogAndItsTable) {
    ExpectScanAgreesWithTheModule(OneFileOfEachKind());
}

TEST(ScanTest, AgreesWithTheModuleOnCopiesExceptionsAndRunaways) {
    ExpectScanAgreesWithTheModule(EachKindTheLoadingGuardCatches());
}

// A name the module cannot read faults inside it, under its loading guard: scan predicts the
// "Failed to load" that the module logs, and the module agrees.
TEST(ScanTest, PredictsTheFailedLoadOfAPlugInWhoseNameFaultsTheModule) {
    TempDir dir, cwd;
    LayOut(dir, {ModuleFile(),
                 {L"broken.dll", Fixture(L"fixture_bad_definitions.dll"), "", nullptr},
                 {L"stats.dll", Sample(L"stats.dll"), "", nullptr}});
    const ExthostRun scan = RunExthost({L"scan", dir.Path()}, cwd.Path());
    EXPECT_EQ(scan.exitCode, static_cast<DWORD>(EXIT_FAILED)) << scan.output;
    // The whole verdict is compared, with the path inside the quoted log line. The value 1 given
    // as the name is not a valid address, so reading it faults, and one such name costs the
    // plug-in all its functions.
    EXPECT_EQ(VerdictOf(scan.output, "broken.dll"),
              "failed to load: function 0's name (value 1) is not readable memory: brindlecast.dll "
              "faults reading it; logged \"Failed to load " +
                  bctest::Narrow(dir.File(L"broken.dll")) + "\"")
        << scan.output;
    EXPECT_NE(
        scan.output.find("\nfunctions the host will see (brindlecast.dll's own answers): 5\n"),
        std::string::npos)
        << scan.output;
    EXPECT_NE(scan.output.find("\nbrindlecast.dll agrees: its log and its table match every "
                               "verdict above"),
              std::string::npos)
        << scan.output;
}

TEST(ScanTest, ComputesTheVerdictsFromTheFilesWithoutTheModule) {
    TempDir dir, cwd;
    // The names clash without regard to case: "sum" of stats.dll meets both "sum" and "Sum" of
    // sums.dll, so all three get a short name in front. "sums sum" and "sums Sum" are then still
    // alike, since the short name does not tell functions of one plug-in apart.
    LayOut(dir, {{L"stats.dll", Sample(L"stats.dll"), "", nullptr},
                 {L"sums.dll", Fixture(L"fixture_case_names.dll"), "", nullptr}});
    const ExthostRun scan = RunExthost({L"scan", dir.Path()}, cwd.Path());
    // The host would show "sums sum" twice.
    EXPECT_EQ(scan.exitCode, static_cast<DWORD>(EXIT_FAILED)) << scan.output;
    // stats.dll takes 0 to 4 and sums.dll 5 and 6, which makes the seven functions expected below.
    // The last line is a finding of check, shown indented under the verdict.
    const char* expected =
        ": 2 files named *.dll, in the order brindlecast.dll lists them\n"
        "  stats.dll  kept: 0 mean, 1 stats sum, 2 min, 3 max, 4 stdev\n"
        "  sums.dll   kept: 5 sums sum, 6 sums Sum\n"
        "      FAIL  function 1 (Sum) has the name of function 0 (sum), ignoring case:";
    EXPECT_NE(scan.output.find(expected), std::string::npos) << scan.output;
    EXPECT_NE(
        scan.output.find("    6      6  sums Sum      0    -1     0     0     0     0     0  0\n"
                         "warning: 2 functions are shown as \"sums sum\": 5 (sums.dll), 6 "
                         "(sums.dll); one plug-in gives that name to more than one function, "
                         "and the module renames only names that clash between plug-ins; the "
                         "host cannot tell them apart\n"),
        std::string::npos)
        << scan.output;
    // Without the module there is nothing to compare with, so scan must not claim agreement; the
    // note checked next says so instead.
    EXPECT_EQ(scan.output.find("agrees"), std::string::npos) << scan.output;
    EXPECT_NE(scan.output.find("\nnote  brindlecast.dll is not in the directory: the verdicts are "
                               "those of the files alone, not compared with the module's own\n\n"
                               "functions the host will see (computed from the files; "
                               "brindlecast.dll is not in the directory): 7\n"),
              std::string::npos)
        << scan.output;
    // A directory that is not there is a bad command line, as a CI gate must tell apart.
    const ExthostRun notThere = RunExthost({L"scan", dir.File(L"absent")}, cwd.Path());
    EXPECT_EQ(notThere.exitCode, static_cast<DWORD>(EXIT_USAGE)) << notThere.output;
    EXPECT_NE(notThere.output.find("absent' is not a directory\n"), std::string::npos)
        << notThere.output;
}

// scan as a gate before deployment: 0 only when every plug-in is kept as the host needs it; a
// DLL that is no plug-in at all is listed and passes, unless --strict.
TEST(ScanTest, ExitsWithZeroOnlyForADeploymentTheHostCanUse) {
    // The same files can pass or fail by option. A helper DLL that exports no entry point passes
    // by default and fails under --strict. A missing module is a mere note by default, but under
    // --strict even a sound plug-in fails without it, and so does a module without a plug-in. An
    // empty directory passes by default.
    const struct {
        const char* what;
        std::vector<DirectoryFile> files;
        bool strict;
        DWORD exitCode;
        const char* expected;
    } cases[] = {
        {"a plug-in and the helper DLL it needs",
         {{L"helper.dll", Fixture(L"fixture_dependency.dll"), "", nullptr},
          {L"fixture_dependency.dll", Fixture(L"fixture_dependency.dll"), "", nullptr},
          {L"plugin.dll", Fixture(L"fixture_needs_dependency.dll"), "", nullptr}},
         false,
         EXIT_OK,
         "  helper.dll              not a plug-in, skipped without a log line: exports no entry "
         "point of the interface (a helper DLL, for example)\n"},
        {"the same with --strict",
         {{L"fixture_dependency.dll", Fixture(L"fixture_dependency.dll"), "", nullptr},
          {L"plugin.dll", Fixture(L"fixture_needs_dependency.dll"), "", nullptr}},
         true,
         EXIT_FAILED,
         "  plugin.dll              kept: 0 twice\n"},
        {"names kept in one static buffer",
         {{L"reused.dll", Fixture(L"fixture_static_buffer.dll"), "", nullptr}},
         false,
         EXIT_FAILED,
         "; its names change after they are read"},
        {"the C calling convention",
         {{L"cdecl.dll", Fixture(L"fixture_cdecl.dll"), "", nullptr}},
         false,
         EXIT_FAILED,
         "  cdecl.dll  kept: 0 twice; its entry points use the C calling convention, which "
         "unbalances the host's stack (exthost check cdecl.dll tells more)\n"},
        {"a text file named .dll",
         {{L"notes.dll", L"", "", nullptr}},
         false,
         EXIT_FAILED,
         "  notes.dll  skipped without a log line: not a DLL"},
        {"one sound plug-in without the module, --strict",
         {{L"sound.dll", Fixture(L"fixture_sound.dll"), "", nullptr}},
         true,
         EXIT_FAILED,
         "  sound.dll  kept: 0 twice\nFAIL  brindlecast.dll is not in the directory"},
        {"one sound plug-in beside the module, --strict",
         {ModuleFile(), {L"sound.dll", Fixture(L"fixture_sound.dll"), "", nullptr}},
         true,
         EXIT_OK,
         "  sound.dll        kept: 0 twice\n"},
        {"the module without a plug-in, --strict",
         {ModuleFile()},
         true,
         EXIT_FAILED,
         "FAIL  no plug-in: the directory holds no other file named *.dll"},
        {"an empty directory",
         {},
         false,
         EXIT_OK,
         "note  no plug-in: the directory holds no other file named *.dll"},
    };
    for (const auto& c : cases) {
        // New directories for each case, as files or a log left by the one before would change the
        // listing.
        TempDir dir, cwd;
        LayOut(dir, c.files);
        std::vector<std::wstring> args = {L"scan", dir.Path()};
        if (c.strict)
            args.push_back(L"--strict");
        const ExthostRun scan = RunExthost(args, cwd.Path());
        EXPECT_EQ(scan.exitCode, c.exitCode) << c.what << "\n" << scan.output;
        EXPECT_NE(scan.output.find(c.expected), std::string::npos)
            << c.what << ": " << c.expected << "\nin:\n"
            << scan.output;
    }
}

// scan is as strict as check: beside the module, each plug-in alone makes scan exit as check
// exits on it, with and without --strict, and scan shows check's findings under its verdict.
TEST(ScanTest, ExitsAsCheckDoesOnEachPlugIn) {
    // The exit codes are not written down: check's own answer is the expected value for scan, so a
    // rule changed in one command and not in the other shows up here.
    const struct {
        const wchar_t* fixture;
        const char* finding; // a line of check's that scan shows too; null: none
    } cases[] = {
        {L"fixture_sound.dll", nullptr},
        {L"fixture_stack_buffer.dll", "FAIL  function 0: its name lies on the stack"},
        {L"fixture_writes_after.dll", "korbat_external wrote outside its result"},
        {L"fixture_keeps_tls.dll", "FAIL  each load takes 1 thread-local-storage index"},
        {L"fixture_unwritten.dll", "answered 1 but wrote no result"},
        {L"fixture_name_high_bit.dll", nullptr},
        {L"fixture_missing_entry.dll", nullptr},
        {L"fixture_ends_null_write.dll", "korbat_external ended the process: an access violation"},
    };
    for (const auto& c : cases)
        for (bool strict : {false, true}) {
            TempDir dir, cwd;
            // The module is laid beside the plug-in because scan --strict fails on its absence
            // alone, which would hide whether the two commands judge the plug-in alike.
            LayOut(dir, {ModuleFile(), {L"plugin.dll", Fixture(c.fixture), "", nullptr}});
            std::vector<std::wstring> check = {L"check", dir.File(L"plugin.dll")};
            std::vector<std::wstring> scan = {L"scan", dir.Path()};
            if (strict) {
                check.push_back(L"--strict");
                scan.push_back(L"--strict");
            }
            // Run on the very file that scan looks at next, so both commands see the same
            // directory around the plug-in.
            const ExthostRun checked = RunExthost(check, cwd.Path());
            const ExthostRun scanned = RunExthost(scan, cwd.Path());
            EXPECT_EQ(scanned.exitCode, checked.exitCode)
                << exthost::ToAnsi(c.fixture) << (strict ? " --strict" : "") << "\ncheck:\n"
                << checked.output << "\nscan:\n"
                << scanned.output;
            if (c.finding) {
                EXPECT_NE(checked.output.find(c.finding), std::string::npos) << checked.output;
                EXPECT_NE(scanned.output.find(c.finding), std::string::npos) << scanned.output;
            }
        }
}

// A plug-in that brings the shared unwinder in, with its runtime DLLs beside it as their advice
// once said: scan names it and the -static C++ plug-in after it whose own catch it breaks.
TEST(ScanTest, NamesThePlugInsTheSharedUnwinderBreaks) {
    // The prefixes a_, b_ and c_ fix the order of the listing, and the order matters: a plug-in is
    // affected when it is loaded after the one that brings the unwinder in.
    TempDir dir, cwd;
    // The module, listed after it too, is a -static C++ DLL but no plug-in: it is not named.
    LayOut(dir, {{L"a_unwinder.dll", Fixture(L"fixture_shared_unwinder.dll"), "", nullptr},
                 {L"b_catches.dll", Fixture(L"fixture_catches.dll"), "", nullptr},
                 ModuleFile(),
                 {L"c_sound.dll", Fixture(L"fixture_sound.dll"), "", nullptr}});
    // With its runtime DLLs beside it the first plug-in can load, so the finding has to come from
    // what it brings into the process and not from a dependency that is missing.
    for (const wchar_t* runtime : {L"libgcc_s_dw2-1.dll", L"libwinpthread-1.dll"})
        ASSERT_TRUE(CopyFileW((TestDirectory() + L"unwinder\\" + runtime).c_str(),
                              dir.File(runtime).c_str(), FALSE));
    const ExthostRun scan = RunExthost({L"scan", dir.Path()}, cwd.Path());
    EXPECT_EQ(scan.exitCode, static_cast<DWORD>(EXIT_FAILED)) << scan.output;
    EXPECT_NE(scan.output.find("      FAIL  it brings MinGW's shared unwinder libgcc_s_dw2-1.dll "
                               "into the host's process"),
              std::string::npos)
        << scan.output;
    // The full stop right after b_catches.dll is part of the check. It shows that the list ends
    // there and names neither the module nor c_sound.dll, though both are listed later.
    EXPECT_NE(scan.output.find("; listed after it here: b_catches.dll. Link the runtime "
                               "statically (-static; brindlecast_add_plugin does)\n"),
              std::string::npos)
        << scan.output;
}

// Through brindlecast.dll, a crash is blamed on the plug-in behind the number called, found
// from the module's own log once per run, not on a plug-in looked at before.
TEST(CallTest, BlamesACrashBehindTheModuleOnThePlugInOfThatCall) {
    TempDir dir, cwd;
    LayOut(dir, {ModuleFile(),
                 {L"bad_crash.dll", Fixture(L"fixture_ends_null_write.dll"), "", nullptr},
                 {L"stats.dll", Sample(L"stats.dll"), "", nullptr}});
    // bad_crash.dll has number 0 and stats.dll 1 to 5, so 1:1,2 is the mean, 1.5. That call comes
    // first on purpose: blame left over from it would name stats.dll when number 0 then crashes.
    const ExthostRun run =
        RunExthost({L"call", dir.File(L"brindlecast.dll"), L"1:1,2", L"0:-1"}, cwd.Path());
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(EXIT_FAILED)) << run.output;
    EXPECT_NE(run.output.find("call 1  mean(1, 2) = 1.5\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("bad_crash.dll: korbat_external(0) ended the process: an access "
                              "violation"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("stats.dll:"), std::string::npos) << run.output;
}

// A test asserts a refusal with =refused: the evaluation then succeeds when the function
// answers 0, and fails when it answers a result.
TEST(CallTest, ExpectsARefusalWhenTold) {
    // 0:=refused calls mean with no inputs. The option --force is needed because the count check
    // would otherwise stop the call before the function could refuse it. The second evaluation,
    // the mean of 4 and 6, shows that an ordinary one may follow in the same run.
    const ExthostRun run =
        RunExthost({L"call", L"--force", Sample(L"stats.dll"), L"0:=refused", L"0:4,6"});
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(EXIT_OK)) << run.output;
    EXPECT_NE(run.output.find("; refused, as expected\n"), std::string::npos) << run.output;
    // The mean of 4 and 6 is 5, a proper result, but it counts as a failure because a refusal was
    // asked for.
    const ExthostRun answered = RunExthost({L"call", Sample(L"stats.dll"), L"0:4,6=refused"});
    EXPECT_EQ(answered.exitCode, static_cast<DWORD>(EXIT_FAILED)) << answered.output;
    EXPECT_NE(answered.output.find("call 0  mean(4, 6) = 5; a refusal was expected (=refused)\n"),
              std::string::npos)
        << answered.output;
}

// Writes around the result of an evaluation fail it, naming the side and the bytes.
TEST(CallTest, FailsAnEvaluationThatWritesOutsideItsResult) {
    const ExthostRun run = RunExthost({L"call", Fixture(L"fixture_writes_before.dll"), L"0:3"});
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(EXIT_FAILED)) << run.output;
    // The side and the number of bytes are part of the message; korbat_external may write just the
    // one double that its second argument points to.
    EXPECT_NE(run.output.find("call 0  twice(3) failed: korbat_external wrote outside its "
                              "result: into the 8 bytes before its result, memory of the host's"),
              std::string::npos)
        << run.output;
}

// Plug-in file names the ANSI code page cannot show become the same "?" in the new names: scan
// names that as the cause, not a clash of a new name with an old one.
TEST(ScanTest, NamesFileNamesTheCodePageCannotShowAsTheCause) {
    TempDir dir, cwd;
    // Two copies of one plug-in, so every name clashes and gets its short name in front. Each
    // short name is a single character that becomes "?" in narrow text, so both files produce "?
    // mean" and the renaming tells nothing apart.
    LayOut(dir, {{L"\u4E2D.dll", Sample(L"stats.dll"), "", nullptr},
                 {L"\u6587.dll", Sample(L"stats.dll"), "", nullptr}});
    const ExthostRun scan = RunExthost({L"scan", dir.Path()}, cwd.Path());
    EXPECT_EQ(scan.exitCode, static_cast<DWORD>(EXIT_FAILED)) << scan.output;
    EXPECT_NE(scan.output.find("; the file names of those plug-ins hold characters that the ANSI "
                               "code page cannot show, so the names the module gives them read "
                               "alike: name plug-in files in ASCII; the host cannot tell them "
                               "apart\n"),
              std::string::npos)
        << scan.output;
    // The other explanation for equal names, a new name that meets an existing one, must not be
    // given here as well, because the advice for it would not help.
    EXPECT_EQ(scan.output.find("a renamed function met"), std::string::npos) << scan.output;
}

} // namespace
