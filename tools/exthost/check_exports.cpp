// The seven entry points in the export table, and whether each exported one resolves.

#include "check_parts.h"

#include <algorithm>
#include <cctype>

namespace exthost {

namespace {

bool IsDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

// An export that is the entry point under a decorated or C++-mangled name, or "".
std::string DecoratedForm(const std::string& name, const std::vector<std::string>& names,
                          bool* mangled) {
    for (const std::string& e : names) {
        std::string rest = e;
        if (!rest.empty() && rest[0] == '_')
            rest.erase(0, 1);
        if (rest == name && e != name) {
            *mangled = false;
            return e;
        }
        if (rest.compare(0, name.size(), name) == 0 && rest.size() > name.size() + 1 &&
            rest[name.size()] == '@' && IsDigits(rest.substr(name.size() + 1))) {
            *mangled = false;
            return e;
        }
        const bool msvcMangled = e.compare(0, name.size() + 3, "?" + name + "@@") == 0;
        const bool itaniumMangled = e.compare(0, 2, "_Z") == 0 &&
                                    e.find(std::to_string(name.size()) + name) != std::string::npos;
        if (msvcMangled || itaniumMangled) {
            *mangled = true;
            return e;
        }
    }
    return {};
}

const void* Bound(const EntryPoints& entry, const std::string& name) {
    const std::pair<const char*, const void*> bound[] = {
        {EXTFUNC_NAME_VERSION_INFO, reinterpret_cast<const void*>(entry.versionInfo)},
        {EXTFUNC_NAME_FUNCVERSION_INFO, reinterpret_cast<const void*>(entry.funcVersionInfo)},
        {EXTFUNC_NAME_SET_GV, reinterpret_cast<const void*>(entry.setGv)},
        {EXTFUNC_NAME_USER_DEFINITION, reinterpret_cast<const void*>(entry.userDefinition)},
        {EXTFUNC_NAME_SIMULATION_SETUP, reinterpret_cast<const void*>(entry.simulationSetup)},
        {EXTFUNC_NAME_SIMULATION_SHUTDOWN, reinterpret_cast<const void*>(entry.simulationShutdown)},
        {EXTFUNC_NAME_KORBAT_EXTERNAL, reinterpret_cast<const void*>(entry.korbatExternal)},
    };
    for (const auto& b : bound)
        if (name == b.first)
            return b.second;
    return nullptr;
}

// Why the loader cannot resolve a forwarder "otherdll.function".
std::string WhyUnresolved(const std::string& target, const std::wstring& directory) {
    const std::size_t dot = target.rfind('.');
    if (dot == std::string::npos)
        return "it names no DLL";
    const std::string dll = target.substr(0, dot) + ".dll";
    if (!DllFindable(dll, DependencySearchPath(directory)))
        return dll + " cannot be found beside the plug-in or on PATH";
    return dll + " does not export " + target.substr(dot + 1);
}

} // namespace

const char* WhenMissing(const std::string& name) {
    if (name == EXTFUNC_NAME_SET_GV)
        return "optional: the host's record counts as accepted";
    return "optional, but a missing one counts as a failure in every simulation run";
}

const char* MissingRequiredExport(const PeImage& image) {
    for (const EntryPointName& entry : ENTRY_POINTS)
        if (entry.required && !image.Exports(entry.name))
            return entry.name;
    return nullptr;
}

void CheckExports(const PeImage& image, Findings& out) {
    for (const EntryPointName& entry : ENTRY_POINTS) {
        const std::string name = entry.name;
        const bool exported = image.Exports(name);
        bool mangled = false;
        const std::string decorated =
            exported ? "" : DecoratedForm(name, image.exportNames, &mangled);
        if (exported) {
            out.Ok("exports " + name);
        } else if (!decorated.empty() && mangled) {
            out.Fail("exports " + name + " only under the C++ name " + decorated +
                     ", which a host cannot find; declare it extern \"C\" and export it through "
                     "a .def file (EXPORTS " +
                     name + ")");
        } else if (!decorated.empty()) {
            out.Fail("exports " + name + " only under the decorated name " + decorated +
                     ", which a host cannot find; export it through a .def file (EXPORTS " + name +
                     ")");
        } else if (entry.required) {
            out.Fail("does not export " + name + ", a required entry point" + SKIPPED_SILENTLY);
        } else {
            out.Note("does not export " + name + " (" + WhenMissing(name) + ")");
        }
    }
}

// The module binds each entry point with GetProcAddress after loading; an export the table
// names can still fail to resolve there (a forwarder to a missing DLL or function).
void CheckBinding(const PeImage& image, const EntryPoints& entry, const std::wstring& directory,
                  Findings& out) {
    for (const EntryPointName& e : ENTRY_POINTS) {
        const std::string name = e.name;
        if (!image.Exports(name) || Bound(entry, name))
            continue;
        const auto forwarder = image.forwarders.find(name);
        const std::string how =
            forwarder == image.forwarders.end()
                ? "is exported but does not resolve (GetProcAddress finds nothing)"
                : "is a forwarder to " + forwarder->second +
                      ", which does not resolve: " + WhyUnresolved(forwarder->second, directory);
        if (e.required)
            out.Fail(name + " " + how +
                     "; brindlecast.dll cannot bind this required entry point and skips the "
                     "plug-in without a log line");
        else
            out.Note(name + " " + how + "; brindlecast.dll treats it as missing (" +
                     WhenMissing(name) + ")");
    }
}

} // namespace exthost
