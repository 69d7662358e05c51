// Why a library does not load: a DllMain that refuses, or a DLL the loader cannot find, looked
// for as the loader looks, through the import tables of the DLLs it does find.

#include "check_parts.h"
#include "pluginrules/candidates.h"
#include "runtime_dlls.h"
#include "win_util.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace exthost {

namespace {

// Deeper than any real chain of DLLs; it bounds the walk over a cycle the set does not stop.
constexpr int MAX_DEPENDENCY_DEPTH = 32;

bool IsApiSet(const std::string& dll) {
    const std::string lower = Lower(dll);
    return lower.compare(0, 7, "api-ms-") == 0 || lower.compare(0, 7, "ext-ms-") == 0;
}

// Where the loader would find dll along searchPath; empty when it does not, or when the DLL is in
// the process already (its own imports are satisfied then).
bool FindDll(const std::string& dll, const std::wstring& searchPath, std::wstring* found) {
    const std::wstring wide = FromAnsi(dll);
    found->clear();
    if (GetModuleHandleW(wide.c_str()))
        return true;
    wchar_t path[MAX_PATH];
    const DWORD units =
        SearchPathW(searchPath.c_str(), wide.c_str(), nullptr, MAX_PATH, path, nullptr);
    if (units == 0 || units >= MAX_PATH)
        return false;
    found->assign(path, units);
    return true;
}

struct DependencyWalk {
    std::wstring searchPath;
    std::set<std::string> seen;
    std::vector<MissingDependency> missing;
};

void Walk(const PeImage& image, const std::string& neededBy, int depth, DependencyWalk* walk) {
    for (const std::string& import : image.importNames) {
        if (IsApiSet(import) || !walk->seen.insert(Lower(import)).second)
            continue; // API sets resolve inside the loader, not to files
        std::wstring found;
        if (!FindDll(import, walk->searchPath, &found)) {
            walk->missing.push_back({import, neededBy});
            continue;
        }
        PeImage dependency;
        std::string problem;
        if (!found.empty() && depth < MAX_DEPENDENCY_DEPTH &&
            ReadImageFile(found, &dependency, &problem))
            Walk(dependency, import, depth + 1, walk);
    }
}

} // namespace

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool ReadImageFile(const std::wstring& path, PeImage* image, std::string* problem,
                   std::vector<unsigned char>* keptBytes) {
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) {
        *problem = "cannot be opened: " + SystemErrorText(GetLastError());
        return false;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart > MAX_IMAGE_FILE_SIZE) {
        *problem = "larger than any plug-in";
        return false;
    }
    std::vector<unsigned char> ownBytes;
    std::vector<unsigned char>& bytes = keptBytes ? *keptBytes : ownBytes;
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD got = 0;
    if (!bytes.empty() &&
        (!ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
         got != bytes.size())) {
        *problem = "cannot be read: " + SystemErrorText(GetLastError());
        return false;
    }
    if (!ParsePeImage(bytes.data(), bytes.size(), image, problem)) {
        *problem = "not a DLL (" + *problem + ")";
        return false;
    }
    return true;
}

// Where the loader looks for the DLLs a library loaded as a plug-in imports, in the order
// LoadPluginModule gives it: the library's own directory and the system directory, then the
// absolute PATH directories (its second try). Neither the current directory nor the host
// executable's is among them. Where the system lacks AddDllDirectory, the older order: the
// library's directory, the system and Windows directories, the current directory and PATH.
// (Directories a host adds with AddDllDirectory are its own: exthost adds none.)
std::wstring DependencySearchPath(const std::wstring& pluginDirectory) {
    std::wstring path = pluginDirectory;
    const auto append = [&path](const wchar_t* directory, DWORD units, DWORD capacity) {
        if (units > 0 && units < capacity)
            path += L";" + std::wstring(directory, units);
    };
    wchar_t directory[MAX_PATH];
    append(directory, GetSystemDirectoryW(directory, MAX_PATH), MAX_PATH);
    if (bc::rules::HasSafeDllSearch()) {
        for (const std::wstring& onPath : bc::rules::AbsolutePathDirectories())
            path += L";" + onPath;
        return path;
    }
    append(directory, GetWindowsDirectoryW(directory, MAX_PATH), MAX_PATH);
    append(directory, GetCurrentDirectoryW(MAX_PATH, directory), MAX_PATH);
    const DWORD units = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::vector<wchar_t> variable(units > 0 ? units : 1);
    append(variable.data(), GetEnvironmentVariableW(L"PATH", variable.data(), units), units);
    return path;
}

bool DllFindable(const std::string& dll, const std::wstring& searchPath) {
    std::wstring found;
    return FindDll(dll, searchPath, &found);
}

std::vector<MissingDependency> MissingDependencies(const PeImage& image,
                                                   const std::wstring& pluginDirectory) {
    DependencyWalk walk;
    walk.searchPath = DependencySearchPath(pluginDirectory);
    Walk(image, "", 0, &walk);
    return walk.missing;
}

std::string MissingDependencyText(const MissingDependency& missing) {
    return missing.neededBy.empty() ? missing.dll
                                    : missing.dll + " (imported by " + missing.neededBy + ")";
}

void ExplainLoadFailure(const PeImage& image, DWORD code, const std::wstring& directory,
                        Findings& out) {
    if (code == ERROR_DLL_INIT_FAILED) {
        out.Fail("its DllMain failed (returned FALSE) when the DLL was attached; the system then "
                 "unloads it" +
                 std::string(SKIPPED_SILENTLY));
        return;
    }
    if (code != ERROR_MOD_NOT_FOUND)
        return;
    for (const MissingDependency& missing : MissingDependencies(image, directory))
        out.Fail("needs " + MissingDependencyText(missing) + ", which the loader cannot find; " +
                 MissingDllAdvice(missing.dll));
}

} // namespace exthost
