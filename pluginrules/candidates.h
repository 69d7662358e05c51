#pragma once
// Which files of the plug-in directory the module tries, and how it loads one.

#include "platform/unique_handle.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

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

// One file of the plug-in directory's listing.
struct ListedFile {
    std::wstring path;   // the directory and the name as listed
    const wchar_t* name; // as listed; valid until the next call of Next
    bool ownModule;      // IsOwnModuleFile: the module skips it
};

// The plug-in directory as the module lists it: the files of PLUGIN_PATTERN that IsPluginFileName
// keeps, in the order the directory returns them. A directory is never listed (no file could be
// read from it). The module's own file is listed, marked, for the caller to skip or to show.
class PluginListing {
public:
    // directory ends in its separator; ownFileName is the module's file name, or empty.
    PluginListing(const std::wstring& directory, const std::wstring& ownFileName);

    // The next file; false at the end of the listing (or when the directory cannot be listed).
    bool Next(ListedFile& file);

private:
    std::wstring directory_;
    std::wstring ownFileName_;
    WIN32_FIND_DATAW entry_{};
    bc::FindHandle find_;
    bool started_ = false; // entry_ holds an entry already given or passed over
};

// By full path. The DLLs a plug-in imports are searched beside the plug-in, in the system directory
// and in the directories the host added (AddDllDirectory), never in the current directory.
constexpr DWORD PLUGIN_LOAD_FLAGS =
    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS;
// Where the system lacks those flags (Windows 7 without its loader update, which brings
// AddDllDirectory): beside the plug-in first, then the system's standard order.
constexpr DWORD LEGACY_PLUGIN_LOAD_FLAGS = LOAD_WITH_ALTERED_SEARCH_PATH;

// Whether this system has AddDllDirectory and so the flags of PLUGIN_LOAD_FLAGS.
bool HasSafeDllSearch();

// The directories of the PATH variable that are absolute paths (C:\dir, \\server\share), in
// order, without surrounding quotes; relative entries (".", "bin", "C:dir") are left out.
std::vector<std::wstring> AbsolutePathDirectories();

// Loads a candidate with PLUGIN_LOAD_FLAGS. A dependency found nowhere there is looked for once
// more in the absolute PATH directories, which a plug-in's runtimes (an interpreter's DLL, a
// compiler's runtime) are often installed on; they are added for that one load and removed
// again. Without AddDllDirectory, LEGACY_PLUGIN_LOAD_FLAGS. A damaged candidate must not stop the
// host with the system's modal "bad image" box: the box is suppressed for this thread while it
// loads. On failure the handle is empty and GetLastError tells why.
bc::ModuleHandle LoadPluginModule(const std::wstring& path);

} // namespace bc::rules
