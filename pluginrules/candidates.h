#pragma once
// Which files of the plug-in directory the module tries, and how it loads one.

#include <windows.h>

#include <cstdint>
#include <string>

namespace bc::rules {

// Keeps the path up to and including its last backslash (the plug-in directory of a module's
// path) and returns the new length; -1, the path unchanged, when there is no backslash.
int32_t ExtractDirectory(std::wstring& path);
// The file-name part of a path: what follows its last separator.
std::wstring FileNamePart(const std::wstring& path);

// The listing's pattern, in the module's own directory.
extern const wchar_t PLUGIN_PATTERN[];

// Whether a listed file is a candidate at all: its long name ends in ".dll", in any case. The
// listing's pattern also matches names through their 8.3 short names (stats.dll_old is listed
// for its short name STAT~O5P.DLL), which this tells apart.
bool IsPluginFileName(const wchar_t* listedName);

// Whether a listed file is the module's own file (listed under any case): it is skipped.
bool IsOwnModuleFile(const wchar_t* listedName, const std::wstring& ownFileName);

// By full path, with the plug-in's own directory searched first for the DLLs it imports, so that
// a helper DLL shipped beside a plug-in is found.
constexpr DWORD PLUGIN_LOAD_FLAGS = LOAD_WITH_ALTERED_SEARCH_PATH;

// Loads a candidate with PLUGIN_LOAD_FLAGS. A damaged candidate must not stop the host with the
// system's modal "bad image" box: the box is suppressed for this thread while it loads.
HMODULE LoadPluginModule(const std::wstring& path);

} // namespace bc::rules
