/*
 * Lists the plug-in files of a directory and loads single modules. PluginListing walks one find
 * handle and passes on the entries that are files with the right ending; LoadPluginModule takes a
 * full path and tries up to two searches for the DLLs it depends on. The second search, with
 * directories of PATH added, runs only when the first reports a missing module. A failed load is
 * told through the thread's last error, so the order of the calls around GetLastError and
 * SetLastError matters.
 */
#include "pluginrules/candidates.h"

#include "platform/error_mode.h"
#include "platform/proc_address.h"
#include "pluginrules/plugin_names.h"

#include <shlwapi.h>

#include <cwctype>
#include <cwchar>
#include <vector>

namespace bc::rules {

const wchar_t PLUGIN_PATTERN[] = L"*.dll";

int32_t ExtractDirectory(std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos)
        return -1;
    // For C:\plug\a.dll the last backslash is at index 7, so 8 units stay: C:\plug\.
    path.erase(slash + 1);
    return static_cast<int32_t>(path.size());
}

std::wstring FileNamePart(const std::wstring& path) {
    // PathStripPathW shortens a NUL-terminated buffer in place, hence the writable copy. The
    // buffer keeps its old size, so the result is read only up to the first NUL.
    std::vector<wchar_t> buffer(path.begin(), path.end());
    buffer.push_back(L'\0');
    PathStripPathW(buffer.data());
    return std::wstring(buffer.data());
}

namespace {
const wchar_t PLUGIN_EXTENSION[] = L".dll";
// The array counts its terminating NUL: 5 units less 1 gives 4.
constexpr int PLUGIN_EXTENSION_LENGTH =
    static_cast<int>(sizeof PLUGIN_EXTENSION / sizeof PLUGIN_EXTENSION[0]) - 1;
} // namespace

bool IsPluginFileName(const wchar_t* listedName) {
    const size_t length = std::wcslen(listedName);
    // The length is tested first, because for a name under 4 units the pointer below would lie
    // before its start.
    return length >= PLUGIN_EXTENSION_LENGTH &&
           CompareStringOrdinal(listedName + length - PLUGIN_EXTENSION_LENGTH,
                                PLUGIN_EXTENSION_LENGTH, PLUGIN_EXTENSION, PLUGIN_EXTENSION_LENGTH,
                                TRUE) == CSTR_EQUAL;
}

bool IsOwnModuleFile(const wchar_t* listedName, const std::wstring& ownFileName) {
    return EqualIgnoringCase(listedName, ownFileName.c_str());
}

// The first entry is fetched here, into entry_. Members are initialised in the order of their
// declaration, so entry_ must stay declared before find_, or its own initialiser would wipe what
// FindFirstFileW wrote.
PluginListing::PluginListing(const std::wstring& directory, const std::wstring& ownFileName)
    : directory_(directory), ownFileName_(ownFileName),
      find_(FindFirstFileW((directory + PLUGIN_PATTERN).c_str(), &entry_)) {}

bool PluginListing::Next(ListedFile& file) {
    if (!find_.IsValid())
        return false;
    // The listing goes on only once the caller is done with the last file, as the module's
    // loading of each candidate comes before the next entry is asked for.
    while (!started_ || FindNextFileW(find_.Get(), &entry_)) {
        // Set before the filter, so that a first entry that is passed over also moves the listing
        // on. Set after it, the loop would test that same entry for ever.
        started_ = true;
        if ((entry_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            !IsPluginFileName(entry_.cFileName))
            continue;
        file.path = directory_ + entry_.cFileName;
        file.name = entry_.cFileName;
        file.ownModule = IsOwnModuleFile(entry_.cFileName, ownFileName_);
        return true;
    }
    return false;
}

namespace {

// Looked up, not imported: a module that imported them would not load where they are missing.
// And at each use, not kept in a function's static: the runtime guards the first use of such a
// static with a lock of its own that an unloaded module never gives back.
class DllDirectories {
public:
    DllDirectories() {
        const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        if (kernel == nullptr)
            return;
        bc::BindProcAddress(add_, GetProcAddress(kernel, "AddDllDirectory"));
        bc::BindProcAddress(remove_, GetProcAddress(kernel, "RemoveDllDirectory"));
    }
    // Both are needed, since a directory that could not be removed again would affect later loads
    // of the whole process. Add and Remove call through the pointers unchecked, so this must be
    // asked first.
    bool IsAvailable() const { return add_ != nullptr && remove_ != nullptr; }
    DLL_DIRECTORY_COOKIE Add(const std::wstring& directory) const {
        return add_(directory.c_str());
    }
    void Remove(DLL_DIRECTORY_COOKIE cookie) const { remove_(cookie); }

private:
    using AddFn = DLL_DIRECTORY_COOKIE(WINAPI*)(PCWSTR);
    using RemoveFn = BOOL(WINAPI*)(DLL_DIRECTORY_COOKIE);

    AddFn add_ = nullptr;
    RemoveFn remove_ = nullptr;
};

// C:\bin passes by its letter, colon and separator, and \\server by its two leading separators.
// C:bin and \bin fail, as both depend on a current drive or directory.
bool IsAbsoluteDirectory(const std::wstring& directory) {
    const auto isSeparator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    if (directory.size() >= 3 && std::iswalpha(directory[0]) && directory[1] == L':' &&
        isSeparator(directory[2]))
        return true;
    return directory.size() >= 3 && isSeparator(directory[0]) && isSeparator(directory[1]);
}

std::wstring PathVariable() {
    // Without a buffer the call returns the size with the NUL, and on success the second call
    // returns the length without it: 11, then 10 for a value of 10 units. Should the variable grow
    // in between, the second call returns a size above units, and the value is taken as empty.
    const DWORD units = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (units == 0)
        return {};
    std::wstring value(units, L'\0');
    const DWORD written = GetEnvironmentVariableW(L"PATH", &value[0], units);
    value.resize(written < units ? written : 0);
    return value;
}

bc::ModuleHandle LoadWithPathDirectories(const std::wstring& path,
                                         const DllDirectories& directories) {
    std::vector<DLL_DIRECTORY_COOKIE> cookies;
    // A directory the system refuses gives a null cookie and is passed over; the others still
    // count.
    for (const std::wstring& directory : AbsolutePathDirectories())
        if (const DLL_DIRECTORY_COOKIE cookie = directories.Add(directory))
            cookies.push_back(cookie);
    // With nothing added, a second load would search the same places again. The error is set anew
    // because the calls above may have changed it.
    if (cookies.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return bc::ModuleHandle();
    }
    bc::ModuleHandle module(LoadLibraryExW(path.c_str(), nullptr, PLUGIN_LOAD_FLAGS));
    // Kept before the removals, which may overwrite it. The directories are removed whether or not
    // the load succeeded.
    const DWORD error = GetLastError();
    for (const DLL_DIRECTORY_COOKIE cookie : cookies)
        directories.Remove(cookie);
    SetLastError(error);
    return module;
}

} // namespace

bool HasSafeDllSearch() {
    return DllDirectories().IsAvailable();
}

std::vector<std::wstring> AbsolutePathDirectories() {
    std::vector<std::wstring> directories;
    const std::wstring value = PathVariable();
    // Each round ends one past a semicolon or past the end. For C:\a;bin, of 8 units, the entries
    // start at 0 and 5, and start then becomes 9, which ends the loop. Empty entries fail the
    // absolute test.
    for (size_t start = 0; start <= value.size();) {
        size_t end = value.find(L';', start);
        if (end == std::wstring::npos)
            end = value.size();
        std::wstring entry = value.substr(start, end - start);
        // At least two units are asked for, so that a lone quote does not count as both the
        // opening and the closing one.
        if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"')
            entry = entry.substr(1, entry.size() - 2);
        if (IsAbsoluteDirectory(entry))
            directories.push_back(entry);
        start = end + 1;
    }
    return directories;
}

bc::ModuleHandle LoadPluginModule(const std::wstring& path) {
    const bc::ThreadErrorModeScope errorMode;
    const DllDirectories directories;
    if (!directories.IsAvailable())
        return bc::ModuleHandle(LoadLibraryExW(path.c_str(), nullptr, LEGACY_PLUGIN_LOAD_FLAGS));
    bc::ModuleHandle module(LoadLibraryExW(path.c_str(), nullptr, PLUGIN_LOAD_FLAGS));
    // A missing module is the one failure that more directories can cure; other errors go straight
    // back to the caller.
    if (module || GetLastError() != ERROR_MOD_NOT_FOUND)
        return module;
    return LoadWithPathDirectories(path, directories);
}

} // namespace bc::rules
