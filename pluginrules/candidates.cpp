#include "pluginrules/candidates.h"

#include "platform/error_mode.h"
#include "pluginrules/plugin_names.h"

namespace bc::rules {

const wchar_t PLUGIN_PATTERN[] = L"*.dll";

bool IsOwnModuleFile(const wchar_t* listedName, const std::wstring& ownFileName) {
    return EqualIgnoringCase(listedName, ownFileName.c_str());
}

HMODULE LoadPluginModule(const std::wstring& path) {
    const bc::ThreadErrorModeScope errorMode;
    return LoadLibraryExW(path.c_str(), nullptr, PLUGIN_LOAD_FLAGS);
}

} // namespace bc::rules
