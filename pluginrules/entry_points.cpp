#include "pluginrules/entry_points.h"

#include <cstring>

namespace bc::rules {

namespace {

template <typename Pfn> void Assign(Pfn& pfn, FARPROC address) {
    // GetProcAddress answers a generic function pointer; the entry point's type is the contract's.
    static_assert(sizeof pfn == sizeof address, "entry points are plain code addresses");
    std::memcpy(&pfn, &address, sizeof pfn);
}

} // namespace

const char* EntryPoints::MissingRequired() const {
    for (size_t i = 0; i < ENTRY_POINTS.size(); ++i)
        if (ENTRY_POINTS[i].required && addresses[i] == nullptr)
            return ENTRY_POINTS[i].name;
    return nullptr;
}

EntryPoints BindEntryPoints(HMODULE module) {
    EntryPoints e;
    for (size_t i = 0; i < ENTRY_POINTS.size(); ++i)
        e.addresses[i] = GetProcAddress(module, ENTRY_POINTS[i].name);
    Assign(e.versionInfo, e.addresses[0]);
    Assign(e.funcVersionInfo, e.addresses[1]);
    Assign(e.setGv, e.addresses[2]);
    Assign(e.userDefinition, e.addresses[3]);
    Assign(e.simulationSetup, e.addresses[4]);
    Assign(e.simulationShutdown, e.addresses[5]);
    Assign(e.korbatExternal, e.addresses[6]);
    return e;
}

} // namespace bc::rules
