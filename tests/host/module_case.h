#pragma once
// End-to-end cases: brindlecast.dll copied into a fresh directory with the case's fixture
// plug-ins, loaded by full path, called through its exports and unloaded; then its answers, the
// fixtures' trace and the log are compared byte for byte.

#include "extfunc.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace bctest {

// Build outputs, as Windows paths.
std::wstring StaticModuleBuild();
std::wstring SharedUnwinderModuleBuild();
std::wstring UnmarkedModuleBuild(); // as a copy built before the marker existed
std::wstring FixturePlugin(const std::wstring& fixture); // e.g. L"fx_alpha"
std::wstring FixtureHelper();
std::wstring PlantedHelper(); // a DLL of the helper's name that answers 666
// The shared unwinder and the threads runtime it imports, as MinGW-w64 ships them.
std::wstring SharedRuntimeDll(const char* which); // "libgcc" or "winpthread"

// The seven exports of one loaded brindlecast.dll.
class LoadedModule {
public:
    explicit LoadedModule(const std::wstring& path);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool IsLoaded() const { return hModule_ != nullptr; }
    void Unload();

    PFN_VERSION_INFO version_info = nullptr;
    PFN_FUNCVERSION_INFO funcversion_info = nullptr;
    PFN_USER_DEFINITION user_definition = nullptr;
    PFN_SET_GV set_gv = nullptr;
    PFN_SIMULATION_SETUP simulation_setup = nullptr;
    PFN_SIMULATION_SHUTDOWN simulation_shutdown = nullptr;
    PFN_KORBAT_EXTERNAL korbat_external = nullptr;

private:
    HMODULE hModule_ = nullptr;
};

// One answer of user_definition: the result and the ten cells.
struct Definition {
    int32_t result = 0;
    int32_t values[FUNCTIONDEFINITION_VALUE_COUNT];
    std::string Name() const; // value 1 as text
};

// The host's side of the message callback: every call, in order.
struct HostMessage {
    int32_t code;
    std::string text;
    bool operator==(const HostMessage& other) const {
        return code == other.code && text == other.text;
    }
};
std::vector<HostMessage>& HostMessages();
HostGlobals ValidHostGlobals(); // sentinels set, the callback records into HostMessages()

// Log lines: each one ended by CR LF.
std::string Lines(const std::vector<std::string>& lines);

class ModuleCase : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Copies a fixture (or any file) into the case's directory under the given name.
    void AddPlugin(const std::wstring& fixture, const std::wstring& name);
    void AddFile(const std::wstring& name, const std::string& contents);
    void AddHelper();
    // Copies the module in (as brindlecast.dll unless told), loads it by full path and calls its
    // version_info, as hosts do first.
    LoadedModule& Load(const std::wstring& build = StaticModuleBuild(),
                       const std::wstring& name = L"brindlecast.dll",
                       const std::wstring& loadAs = L"");
    void Unload();

    std::wstring ModulePath() const { return dir_.File(moduleName_); }
    std::string ModulePathText() const { return Narrow(ModulePath()); }
    std::string PluginPathText(const std::wstring& name) const { return Narrow(dir_.File(name)); }
    std::string LogText() const; // the whole log file
    std::string TraceText() const;
    // The log's first lines after a start, up to the first plug-in's lines.
    std::string Prologue() const;
    Definition Define(int32_t number);
    bool IsLoadedNow(const std::wstring& name) const; // the case's copy of a plug-in
    void ExpectNoPluginLoaded(const std::vector<std::wstring>& names) const;
    // Plug-in names in the order the log says they were loaded.
    std::vector<std::string> LoadOrder() const;

    TempDir dir_;
    std::wstring moduleName_ = L"brindlecast.dll";
    std::unique_ptr<LoadedModule> module_;
};

} // namespace bctest
