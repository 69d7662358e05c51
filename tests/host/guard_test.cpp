// brindlecast.dll's loading guard end to end, in both builds: exceptions raised through the
// system while a plug-in's functions are read, processor faults, the limit on one plug-in's
// functions, and what the built image tells the system about its handlers.

#include "module_case.h"

#include "platform/seh_guard.h"

#include <cstring>

namespace bctest {
namespace {

const char kCheckingNames[] = "Checking function names ";

std::string Trace(const std::string& plugin, const std::vector<std::string>& calls) {
    std::string text;
    for (const std::string& call : calls)
        text += plugin + ": " + call + "\n";
    return text;
}

void* ExceptionChainHead() {
    return bc::platform::CurrentThreadInformationBlock()->ExceptionList;
}

struct Build {
    const char* name;
    std::wstring (*path)();
};

const Build kBuilds[] = {{"SelfContained", StaticModuleBuild},
                         {"SharedUnwinder", SharedUnwinderModuleBuild}};

std::string BuildName(const ::testing::TestParamInfo<Build>& info) {
    return info.param.name;
}

void PrintTo(const Build& build, std::ostream* pStream) {
    *pStream << build.name;
}

class Guard : public ModuleCase, public ::testing::WithParamInterface<Build> {};

// Each plug-in raises while its functions are read, as its compiler's runtime would for an
// exception that nothing inside the plug-in caught; the sound plug-in after them is kept.
TEST_P(Guard, CatchesWhatOtherCompilersRaiseAndGoesOnWithTheNextPlugin) {
    AddPlugin(L"fx_raise_msvc", L"Amsvc.dll");     // 0xE06D7363 with MSVC's three parameters
    AddPlugin(L"fx_raise_delphi", L"Bdelphi.dll"); // 0x0EEDFADE
    AddPlugin(L"fx_raise_own", L"Cown.dll");       // a code of its own, at its first function
    AddPlugin(L"fx_alpha", L"Zalpha.dll");
    void* const pHead = ExceptionChainHead();
    LoadedModule& m = Load(GetParam().path());
    EXPECT_EQ(ExceptionChainHead(), pHead);
    EXPECT_EQ(
        LogText(),
        Prologue() +
            Lines({"\tLoaded function : m0", "", "Failed to load " + PluginPathText(L"Amsvc.dll"),
                   "\tLoaded function : d0", "", "Failed to load " + PluginPathText(L"Bdelphi.dll"),
                   "", "Failed to load " + PluginPathText(L"Cown.dll"), "\tLoaded function : MEAN",
                   "\tLoaded function : SUM", "", "Loaded " + PluginPathText(L"Zalpha.dll"), "",
                   kCheckingNames}));
    const std::vector<std::string> opening = {"attach", "version_info", "funcversion_info",
                                              "user_definition 0"};
    std::vector<std::string> msvc = opening, delphi = opening;
    msvc.insert(msvc.end(), {"user_definition 1", "unwound", "detach"});
    delphi.insert(delphi.end(), {"user_definition 1", "detach"});
    EXPECT_EQ(TraceText(), Trace("Amsvc.dll", msvc) + Trace("Bdelphi.dll", delphi) +
                               Trace("Cown.dll", {"attach", "version_info", "funcversion_info",
                                                  "user_definition 0", "detach"}) +
                               Trace("Zalpha.dll", {"attach", "version_info", "funcversion_info",
                                                    "user_definition 0", "user_definition 1",
                                                    "user_definition 2", "version_info"}));
    ExpectNoPluginLoaded({L"Amsvc.dll", L"Bdelphi.dll", L"Cown.dll"});

    EXPECT_EQ(m.funcversion_info(), 1);
    EXPECT_EQ(Define(0).Name(), "MEAN");
    EXPECT_EQ(Define(1).Name(), "SUM");
    EXPECT_EQ(Define(2).result, 0);
    EXPECT_EQ(m.korbat_external(1, 1, 1), 2 * 1000 + 11);
    HostGlobals globals = ValidHostGlobals();
    EXPECT_EQ(m.set_gv(&globals), 1);
    EXPECT_EQ(ExceptionChainHead(), pHead);
    Unload();
    EXPECT_EQ(ExceptionChainHead(), pHead);
}

// Whether the calling thread's stack has a guard page, the one that makes the system report an
// overflow as such.
bool StackHasGuardPage() {
    volatile char here = 0;
    MEMORY_BASIC_INFORMATION region = {};
    VirtualQuery(const_cast<char*>(&here), &region, sizeof region);
    auto* pAt = static_cast<unsigned char*>(region.AllocationBase);
    const auto* const pTop = reinterpret_cast<const volatile unsigned char*>(&here);
    while (pAt < pTop && VirtualQuery(pAt, &region, sizeof region) != 0) {
        if (region.State == MEM_COMMIT && (region.Protect & PAGE_GUARD) != 0)
            return true;
        pAt = static_cast<unsigned char*>(region.BaseAddress) + region.RegionSize;
    }
    return false;
}

// Since the plug-ins load at the host's first call, no system loader stands between a plug-in's
// processor fault and the host any more: the loading guard takes it like any exception. The
// plug-in is never called again and never released (its state, and its DllMain, may be damaged),
// and the next plug-in is read. A stack overflow leaves the thread's guard page set again.
TEST_P(Guard, TakesAnAccessViolationAndAStackOverflowAndKeepsThoseModulesMapped) {
    AddPlugin(L"fx_fault", L"Afault.dll");
    AddPlugin(L"fx_overflow", L"Boverflow.dll");
    AddPlugin(L"fx_alpha", L"Zalpha.dll");
    void* const pHead = ExceptionChainHead();
    LoadedModule& m = Load(GetParam().path());
    EXPECT_EQ(ExceptionChainHead(), pHead);
    EXPECT_TRUE(StackHasGuardPage());
    EXPECT_EQ(LogText(),
              Prologue() + Lines({"\tLoaded function : v0", "",
                                  "Failed to load " + PluginPathText(L"Afault.dll"), "",
                                  "Failed to load " + PluginPathText(L"Boverflow.dll"),
                                  "\tLoaded function : MEAN", "\tLoaded function : SUM", "",
                                  "Loaded " + PluginPathText(L"Zalpha.dll"), "", kCheckingNames}));
    EXPECT_EQ(Define(0).Name(), "MEAN");
    EXPECT_EQ(Define(2).result, 0);
    EXPECT_EQ(m.korbat_external(1, 1, 1), 2 * 1000 + 11);
    Unload();
    EXPECT_TRUE(IsLoadedNow(L"Afault.dll"));
    EXPECT_TRUE(IsLoadedNow(L"Boverflow.dll"));
    ExpectNoPluginLoaded({L"Zalpha.dll"});
    const std::vector<std::string> opening = {"attach", "version_info", "funcversion_info",
                                              "user_definition 0"};
    std::vector<std::string> fault = opening;
    fault.push_back("user_definition 1");
    EXPECT_EQ(TraceText(), Trace("Afault.dll", fault) + Trace("Boverflow.dll", opening) +
                               Trace("Zalpha.dll",
                                     {"attach", "version_info", "funcversion_info",
                                      "user_definition 0", "user_definition 1", "user_definition 2",
                                      "version_info", "korbat_external 1 1 11", "detach"}));
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, Guard, ::testing::ValuesIn(kBuilds), BuildName);

// A user_definition that never answers 0 is stopped at EXTFUNC_MAX_FUNCTIONS functions and the
// plug-in treated as one whose reading failed; one that defines exactly that many is kept. Each
// plug-in's lines take one log cycle apiece, so the two are separate cases.
class FunctionLimit : public ModuleCase {
protected:
    static std::vector<std::string> LinesOfEveryFunction() {
        return std::vector<std::string>(EXTFUNC_MAX_FUNCTIONS, "\tLoaded function : again");
    }
    // The calls that reading makes on the plug-in, as far as it traces them.
    static std::vector<std::string> ReadingCalls() {
        return {"attach",
                "version_info",
                "funcversion_info",
                "user_definition 0",
                "user_definition 1",
                "user_definition " + std::to_string(EXTFUNC_MAX_FUNCTIONS - 1),
                "user_definition " + std::to_string(EXTFUNC_MAX_FUNCTIONS)};
    }
    static std::vector<std::string> SoundLines(const std::string& path) {
        return {"\tLoaded function : MEAN",
                "\tLoaded function : SUM",
                "",
                "Loaded " + path,
                "",
                kCheckingNames};
    }
    static std::string SoundTrace() {
        return Trace("Zalpha.dll",
                     {"attach", "version_info", "funcversion_info", "user_definition 0",
                      "user_definition 1", "user_definition 2", "version_info"});
    }
};

TEST_F(FunctionLimit, StopsAPluginThatNeverEndsItsFunctionsAndGoesOn) {
    AddPlugin(L"fx_endless", L"Aendless.dll");
    AddPlugin(L"fx_alpha", L"Zalpha.dll");
    LoadedModule& m = Load();

    std::vector<std::string> expected = LinesOfEveryFunction();
    expected.insert(expected.end(), {"", "Failed to load " + PluginPathText(L"Aendless.dll")});
    const std::vector<std::string> sound = SoundLines(PluginPathText(L"Zalpha.dll"));
    expected.insert(expected.end(), sound.begin(), sound.end());
    EXPECT_TRUE(LogText() == Prologue() + Lines(expected)) << "the log differs";
    std::vector<std::string> calls = ReadingCalls();
    calls.push_back("detach");
    EXPECT_EQ(TraceText(), Trace("Aendless.dll", calls) + SoundTrace());
    ExpectNoPluginLoaded({L"Aendless.dll"});

    EXPECT_EQ(Define(0).Name(), "MEAN");
    EXPECT_EQ(Define(2).result, 0);
    EXPECT_EQ(m.korbat_external(2, 3, 1), 5 * 1000 + 11);
}

TEST_F(FunctionLimit, KeepsAPluginWithExactlyTheMostFunctions) {
    AddPlugin(L"fx_at_limit", L"Alimit.dll");
    AddPlugin(L"fx_alpha", L"Zalpha.dll");
    LoadedModule& m = Load();

    std::vector<std::string> expected = LinesOfEveryFunction();
    expected.insert(expected.end(), {"", "Loaded " + PluginPathText(L"Alimit.dll")});
    const std::vector<std::string> sound = SoundLines(PluginPathText(L"Zalpha.dll"));
    expected.insert(expected.end(), sound.begin(), sound.end());
    EXPECT_TRUE(LogText() == Prologue() + Lines(expected)) << "the log differs";
    std::vector<std::string> calls = ReadingCalls();
    calls.push_back("version_info");
    EXPECT_EQ(TraceText(), Trace("Alimit.dll", calls) + SoundTrace());

    // Numbered one after the other: the sound plug-in's functions follow the last of the limit.
    const Definition last = Define(EXTFUNC_MAX_FUNCTIONS - 1);
    EXPECT_EQ(last.result, 1);
    EXPECT_EQ(last.Name(), "again");
    EXPECT_EQ(last.values[4], EXTFUNC_MAX_FUNCTIONS - 1);
    EXPECT_EQ(Define(EXTFUNC_MAX_FUNCTIONS).Name(), "MEAN");
    EXPECT_EQ(Define(EXTFUNC_MAX_FUNCTIONS + 2).result, 0);
    EXPECT_EQ(m.korbat_external(2, 3, EXTFUNC_MAX_FUNCTIONS + 1), 5 * 1000 + 11);
}

// ---- The built image ---------------------------------------------------------------------

struct Image {
    Bytes bytes;
    const IMAGE_NT_HEADERS32* pHeaders = nullptr;

    template <typename T> const T* At(size_t offset) const {
        return offset + sizeof(T) <= bytes.size()
                   ? reinterpret_cast<const T*>(bytes.data() + offset)
                   : nullptr;
    }
    const IMAGE_SECTION_HEADER* Sections() const {
        return reinterpret_cast<const IMAGE_SECTION_HEADER*>(
            reinterpret_cast<const unsigned char*>(&pHeaders->OptionalHeader) +
            pHeaders->FileHeader.SizeOfOptionalHeader);
    }
    // The file offset of an address relative to the image base, or 0 outside every section.
    size_t FileOffset(DWORD dwRva) const {
        for (WORD i = 0; i < pHeaders->FileHeader.NumberOfSections; ++i) {
            const IMAGE_SECTION_HEADER& section = Sections()[i];
            if (dwRva >= section.VirtualAddress &&
                dwRva < section.VirtualAddress + section.SizeOfRawData)
                return section.PointerToRawData + (dwRva - section.VirtualAddress);
        }
        return 0;
    }
    // The address relative to the image base of a function in the COFF symbol table (GNU ld keeps
    // it in unstripped builds), or 0.
    DWORD SymbolRva(const char* szName) const {
        const IMAGE_FILE_HEADER& file = pHeaders->FileHeader;
        const size_t nTable = file.PointerToSymbolTable;
        const size_t nStrings = nTable + file.NumberOfSymbols * size_t{IMAGE_SIZEOF_SYMBOL};
        for (DWORD i = 0; i < file.NumberOfSymbols; ++i) {
            const auto* pSymbol = At<IMAGE_SYMBOL>(nTable + i * size_t{IMAGE_SIZEOF_SYMBOL});
            if (pSymbol == nullptr)
                return 0;
            std::string name;
            if (pSymbol->N.Name.Short != 0)
                name.assign(reinterpret_cast<const char*>(pSymbol->N.ShortName),
                            strnlen(reinterpret_cast<const char*>(pSymbol->N.ShortName), 8));
            else if (nStrings + pSymbol->N.Name.Long < bytes.size())
                name =
                    reinterpret_cast<const char*>(bytes.data() + nStrings + pSymbol->N.Name.Long);
            if (name == szName && pSymbol->SectionNumber > 0 &&
                pSymbol->SectionNumber <= file.NumberOfSections)
                return Sections()[pSymbol->SectionNumber - 1].VirtualAddress + pSymbol->Value;
            i += pSymbol->NumberOfAuxSymbols;
        }
        return 0;
    }
};

Image ReadImage(const std::wstring& path) {
    Image image;
    image.bytes = ReadFileBytes(path);
    const auto* pDos = image.At<IMAGE_DOS_HEADER>(0);
    if (pDos != nullptr && pDos->e_magic == IMAGE_DOS_SIGNATURE)
        image.pHeaders = image.At<IMAGE_NT_HEADERS32>(static_cast<size_t>(pDos->e_lfanew));
    return image;
}

// Windows calls a frame's handler only if the handler's image allows it: not marked NO_SEH, and
// listed in the image's SafeSEH table if it has one.
TEST(BrindlecastDll, LetsTheSystemCallItsExceptionHandler) {
    for (const Build& build : kBuilds) {
        SCOPED_TRACE(build.name);
        const Image image = ReadImage(build.path());
        ASSERT_NE(image.pHeaders, nullptr);
        ASSERT_EQ(image.pHeaders->Signature, IMAGE_NT_SIGNATURE);
        ASSERT_EQ(image.pHeaders->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
        EXPECT_EQ(
            image.pHeaders->OptionalHeader.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_NO_SEH, 0);

        const DWORD dwHandler = image.SymbolRva("_BrindlecastSehGuardHandler");
        ASSERT_NE(dwHandler, 0u) << "the handler is not in the symbol table";
        const IMAGE_DATA_DIRECTORY& config =
            image.pHeaders->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG];
        if (config.VirtualAddress == 0)
            continue; // no load configuration, so no SafeSEH table
        const auto* pConfig =
            image.At<IMAGE_LOAD_CONFIG_DIRECTORY32>(image.FileOffset(config.VirtualAddress));
        ASSERT_NE(pConfig, nullptr);
        const size_t nTableEnd = offsetof(IMAGE_LOAD_CONFIG_DIRECTORY32, SEHandlerCount) +
                                 sizeof pConfig->SEHandlerCount;
        if (pConfig->Size < nTableEnd || pConfig->SEHandlerTable == 0)
            continue;
        const DWORD dwTableRva = pConfig->SEHandlerTable - image.pHeaders->OptionalHeader.ImageBase;
        bool bListed = false;
        for (DWORD i = 0; i < pConfig->SEHandlerCount; ++i) {
            const DWORD* pEntry = image.At<DWORD>(image.FileOffset(dwTableRva) + 4 * size_t{i});
            bListed = bListed || (pEntry != nullptr && *pEntry == dwHandler);
        }
        EXPECT_TRUE(bListed) << "the SafeSEH table does not list the guard's handler";
    }
}

} // namespace
} // namespace bctest
