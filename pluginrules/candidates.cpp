#include "pluginrules/candidates.h"

#include "platform/error_mode.h"
#include "pluginrules/plugin_names.h"

#include <shlwapi.h>

#include <cwchar>
#include <vector>

namespace bc::rules {

const wchar_t PLUGIN_PATTERN[] = L"*.dll";

int32_t ExtractDirectory(std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos)
        return -1;
    path.erase(slash + 1);
    return static_cast<int32_t>(path.size());
}

std::wstring FileNamePart(const std::wstring& path) {
    std::vector<wchar_t> buffer(path.begin(), path.end());
    buffer.push_back(L'\0');
    PathStripPathW(buffer.data());
    return std::wstring(buffer.data());
}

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
