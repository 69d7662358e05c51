#include "library.h"

#include <cstdio>

namespace exthost {

const std::array<EntryPointName, 7> ENTRY_POINTS = {{
    {EXTFUNC_NAME_VERSION_INFO, true},
    {EXTFUNC_NAME_FUNCVERSION_INFO, true},
    {EXTFUNC_NAME_SET_GV, false},
    {EXTFUNC_NAME_USER_DEFINITION, true},
    {EXTFUNC_NAME_SIMULATION_SETUP, false},
    {EXTFUNC_NAME_SIMULATION_SHUTDOWN, false},
    {EXTFUNC_NAME_KORBAT_EXTERNAL, true},
}};

namespace {

template <typename Pfn> Pfn Bind(HMODULE module, const char* name) {
    // GetProcAddress answers a generic function pointer; the entry point's type is the contract's.
    return reinterpret_cast<Pfn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace

const char* EntryPoints::MissingRequired() const {
    if (!versionInfo)
        return EXTFUNC_NAME_VERSION_INFO;
    if (!funcVersionInfo)
        return EXTFUNC_NAME_FUNCVERSION_INFO;
    if (!userDefinition)
        return EXTFUNC_NAME_USER_DEFINITION;
    if (!korbatExternal)
        return EXTFUNC_NAME_KORBAT_EXTERNAL;
    return nullptr;
}

EntryPoints BindEntryPoints(HMODULE module) {
    EntryPoints e;
    e.versionInfo = Bind<PFN_VERSION_INFO>(module, EXTFUNC_NAME_VERSION_INFO);
    e.funcVersionInfo = Bind<PFN_FUNCVERSION_INFO>(module, EXTFUNC_NAME_FUNCVERSION_INFO);
    e.setGv = Bind<PFN_SET_GV>(module, EXTFUNC_NAME_SET_GV);
    e.userDefinition = Bind<PFN_USER_DEFINITION>(module, EXTFUNC_NAME_USER_DEFINITION);
    e.simulationSetup = Bind<PFN_SIMULATION_SETUP>(module, EXTFUNC_NAME_SIMULATION_SETUP);
    e.simulationShutdown = Bind<PFN_SIMULATION_SHUTDOWN>(module, EXTFUNC_NAME_SIMULATION_SHUTDOWN);
    e.korbatExternal = Bind<PFN_KORBAT_EXTERNAL>(module, EXTFUNC_NAME_KORBAT_EXTERNAL);
    return e;
}

std::vector<Definition> ReadDefinitions(PFN_USER_DEFINITION userDefinition, bool* capped) {
    std::vector<Definition> definitions;
    *capped = false;
    for (int32_t index = 0;; ++index) {
        if (index == MAX_FUNCTIONS) {
            *capped = true;
            break;
        }
        Definition d;
        d.index = index;
        FunctionDefinition& v = d.values;
        if (!userDefinition(index, &v.name, &v.value2, &v.value3, &v.value4, &v.id, &v.value6,
                            &v.value7, &v.value8, &v.value9, &v.value10))
            break;
        d.nameReadable = ReadLibraryText(FUNCTIONDEFINITION_NAME(v), MAX_NAME_LENGTH, &d.name);
        if (!d.nameReadable)
            d.name = "(unreadable)";
        if (!ReadLibraryText(FUNCTIONDEFINITION_DESCRIPTION(v), MAX_NAME_LENGTH, &d.description))
            d.description.clear();
        definitions.push_back(std::move(d));
    }
    return definitions;
}

ModuleHandle LoadAsPlugin(const std::wstring& fullPath, DWORD* error) {
    QuietErrorMode quiet;
    ModuleHandle module(LoadLibraryExW(fullPath.c_str(), nullptr, PLUGIN_LOAD_FLAGS));
    *error = module ? 0 : GetLastError();
    return module;
}

bool Library::Load(const std::wstring& path, std::string* error) {
    path_ = FullPath(path);
    if (path_.empty()) {
        *error = "not a usable file name";
        return false;
    }
    // LoadLibrary reports a file that is not there as a missing module (126), which reads like a
    // missing dependency; say what it is.
    const DWORD attributes = GetFileAttributesW(path_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        const DWORD code = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
        *error = code ? SystemErrorText(code) : "it is a directory";
        return false;
    }
    DWORD code = 0;
    module_ = LoadAsPlugin(path_, &code);
    if (!module_) {
        char prefix[64];
        std::snprintf(prefix, sizeof prefix,
                      "LoadLibrary failed with error %lu: ", static_cast<unsigned long>(code));
        *error = prefix + SystemErrorText(code);
        return false;
    }
    entry_ = BindEntryPoints(module_.Get());
    return true;
}

HostGlobals MakeHostGlobals(EXTFUNC_MESSAGE_CALLBACK callback) {
    HostGlobals g{};
    g.startSentinel = HOSTGLOBALS_START_SENTINEL;
    g.messageCallback = callback;
    g.endSentinel = HOSTGLOBALS_END_SENTINEL;
    return g;
}

} // namespace exthost
