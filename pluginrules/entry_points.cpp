/*
 * Looks up a module's entry points and keeps each address twice, untyped in table order and typed
 * in its own field. MissingRequired reads the untyped ones, so BindEntryPoints must have filled
 * them first.
 */
#include "pluginrules/entry_points.h"

#include "platform/proc_address.h"

namespace bc::rules {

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
    // The entry points' types are the interface's.
    BindProcAddress(e.versionInfo, e.addresses[0]);
    // These indexes are positions in ENTRY_POINTS; reordering the table without them would bind
    // addresses to wrong types.
    BindProcAddress(e.funcVersionInfo, e.addresses[1]);
    BindProcAddress(e.setGv, e.addresses[2]);
    BindProcAddress(e.userDefinition, e.addresses[3]);
    BindProcAddress(e.simulationSetup, e.addresses[4]);
    BindProcAddress(e.simulationShutdown, e.addresses[5]);
    BindProcAddress(e.korbatExternal, e.addresses[6]);
    return e;
}

} // namespace bc::rules
