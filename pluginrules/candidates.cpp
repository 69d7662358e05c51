#include "pluginrules/candidates.h"

#include "platform/error_mode.h"
#include "pluginrules/plugin_names.h"

#include <cwchar>

namespace bc::rules {

const wchar_t PLUGIN_PATTERN[] = L"*.dll";

namespace {
const wchar_t PLUGIN_EXTENSION[] = L".dll";
constexpr int PLUGIN_EXTENSION_LENGTH =
    static_cast<int>(sizeof PLUGIN_EXTENSION / sizeof PLUGIN_EXTENSION[0]) - 1;
} // namespace

bool IsPluginFileName(const wchar_t* listedName) {
    const size_t length = std::wcslen(listedName);
    return length >= PLUGIN_EXTENSION_LENGTH &&
           CompareStringOrdinal(listedName + length - PLUGIN_EXTENSION_LENGTH,
                                PLUGIN_EXTENSION_LENGTH, PLUGIN_EXTENSION, PLUGIN_EXTENSION_LENGTH,
                                TRUE) == CSTR_EQUAL;
}

bool IsOwnModuleFile(const wchar_t* listedName, const std::wstring& ownFileName) {
    return EqualIgnoringCase(listedName, ownFileName.c_str());
}

HMODULE LoadPluginModule(const std::wstring& path) {
    const bc::ThreadErrorModeScope errorMode;
    return LoadLibraryExW(path.c_str(), nullptr, PLUGIN_LOAD_FLAGS);
}

} // namespace bc::rules
