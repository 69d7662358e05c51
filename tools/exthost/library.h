#pragma once
// An external function library as a host sees it: the loaded module, its seven entry points and
// the definitions of its functions.

#include "extfunc.h"
#include "win_util.h"

#include <windows.h>

#include <array>
#include <string>
#include <vector>

namespace exthost {

// The seven entry points in the order a host looks them up; the first four are required.
struct EntryPointName {
    const char* name;
    bool required;
};
extern const std::array<EntryPointName, 7> ENTRY_POINTS;

struct EntryPoints {
    PFN_VERSION_INFO versionInfo = nullptr;
    PFN_FUNCVERSION_INFO funcVersionInfo = nullptr;
    PFN_SET_GV setGv = nullptr;
    PFN_USER_DEFINITION userDefinition = nullptr;
    PFN_SIMULATION_SETUP simulationSetup = nullptr;
    PFN_SIMULATION_SHUTDOWN simulationShutdown = nullptr;
    PFN_KORBAT_EXTERNAL korbatExternal = nullptr;

    // The name of the first required entry point that is missing, or nullptr.
    const char* MissingRequired() const;
};

EntryPoints BindEntryPoints(HMODULE module);

// One function as user_definition described it.
struct Definition {
    int32_t index = 0;
    FunctionDefinition values{};
    std::string name; // value 1, read safely; "(unreadable)" when it cannot be read
    bool nameReadable = false;
    std::string description; // value 6 under the reference host's conventions, if readable
};

// More functions than any real library defines: a library that never answers 0 stops here.
constexpr int32_t MAX_FUNCTIONS = 10000;
constexpr std::size_t MAX_NAME_LENGTH = 4096;

// Calls user_definition with 0, 1, 2, ... until it answers 0 (or MAX_FUNCTIONS is reached).
std::vector<Definition> ReadDefinitions(PFN_USER_DEFINITION userDefinition, bool* capped);

// How brindlecast.dll loads a plug-in, and so how exthost loads every library: by full path,
// with the library's own directory searched first for the DLLs it imports, so that a helper DLL
// shipped beside a plug-in is found.
constexpr DWORD PLUGIN_LOAD_FLAGS = LOAD_WITH_ALTERED_SEARCH_PATH;

// Loads the library at fullPath with PLUGIN_LOAD_FLAGS and the system's error boxes suppressed.
// On failure the handle is empty and *error holds the system's error code.
ModuleHandle LoadAsPlugin(const std::wstring& fullPath, DWORD* error);

// A module loaded by full path with its entry points bound.
class Library {
public:
    // Loads path (made absolute) the way brindlecast.dll loads a plug-in. On failure answers
    // false and leaves the reason in *error.
    bool Load(const std::wstring& path, std::string* error);

    const EntryPoints& Entry() const { return entry_; }
    HMODULE Module() const { return module_.Get(); }
    const std::wstring& Path() const { return path_; }

private:
    ModuleHandle module_;
    EntryPoints entry_;
    std::wstring path_;
};

// The reference host's global record: sentinels, message callback, the rest zero.
HostGlobals MakeHostGlobals(EXTFUNC_MESSAGE_CALLBACK callback);

} // namespace exthost
