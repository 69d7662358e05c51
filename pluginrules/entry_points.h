#pragma once
// The seven entry points of an external function library: their names, which are required, and
// their binding in a loaded module.

#include "extfunc.h"

#include <windows.h>

#include <array>

namespace bc::rules {

// In the order a host looks them up; a library without a required one is none.
struct EntryPointName {
    const char* name;
    bool required;
};
constexpr std::array<EntryPointName, 7> ENTRY_POINTS = {{
    {EXTFUNC_NAME_VERSION_INFO, true},
    {EXTFUNC_NAME_FUNCVERSION_INFO, true},
    {EXTFUNC_NAME_SET_GV, false},
    {EXTFUNC_NAME_USER_DEFINITION, true},
    {EXTFUNC_NAME_SIMULATION_SETUP, false},
    {EXTFUNC_NAME_SIMULATION_SHUTDOWN, false},
    {EXTFUNC_NAME_KORBAT_EXTERNAL, true},
}};

struct EntryPoints {
    PFN_VERSION_INFO versionInfo = nullptr;
    PFN_FUNCVERSION_INFO funcVersionInfo = nullptr;
    PFN_SET_GV setGv = nullptr;
    PFN_USER_DEFINITION userDefinition = nullptr;
    PFN_SIMULATION_SETUP simulationSetup = nullptr;
    PFN_SIMULATION_SHUTDOWN simulationShutdown = nullptr;
    PFN_KORBAT_EXTERNAL korbatExternal = nullptr;
    // The same, untyped, in the table's order.
    std::array<FARPROC, ENTRY_POINTS.size()> addresses{};

    // The name of the first required entry point that is missing, or nullptr.
    const char* MissingRequired() const;
};

// Looks every entry point up by its exact name, in the table's order.
EntryPoints BindEntryPoints(HMODULE module);

} // namespace bc::rules
