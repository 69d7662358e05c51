/*
 * Recognises compilers' runtime DLLs by file name and finds out whether a plug-in brings MinGW's
 * shared unwinder into the process. BringsSharedUnwinder looks at the import tables of the plug-in
 * and of the MinGW runtimes it imports, and StaticCppPluginsAfter collects the later files in the
 * directory that would suffer. SharedUnwinderHazard words the finding from what these two give:
 * the DLL in between and the list of files. DLL names are compared in lower case, so the helpers
 * expect names already passed through Lower.
 */
#include "runtime_dlls.h"

#include "check.h"
#include "win_util.h"

#include "library.h"
#include "pluginrules/candidate_file.h"
#include "pluginrules/candidates.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace exthost {

namespace {

// A text shorter than the prefix compares unequal, so it needs no length check of its own.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// MinGW-w64's runtime libraries that exist as DLLs, each of which links statically.
bool IsMinGwRuntime(const std::string& lower) {
    // Prefixes, because the rest of the name varies with the version and the exception model:
    // libgcc_s_dw2-1.dll and libgcc_s_seh-1.dll both match the first.
    static const char* const RUNTIMES[] = {"libgcc_s_", "libstdc++-",  "libwinpthread-",
                                           "libgomp-",  "libatomic-",  "libquadmath-",
                                           "libssp-",   "libgfortran-"};
    return std::any_of(std::begin(RUNTIMES), std::end(RUNTIMES),
                       [&lower](const char* r) { return StartsWith(lower, r); });
}

// MSVC's debug runtimes: ucrtbased.dll, vcruntime140d.dll, vcruntime140_1d.dll, msvcp140d.dll,
// concrt140d.dll and the older msvcr120d.dll, msvcp120d.dll, ...
bool IsMsvcDebugRuntime(const std::string& lower) {
    if (lower == "ucrtbased.dll")
        return true;
    static const char* const FAMILIES[] = {"vcruntime", "msvcp", "msvcr", "concrt", "vccorlib"};
    const bool family = std::any_of(std::begin(FAMILIES), std::end(FAMILIES),
                                    [&lower](const char* f) { return StartsWith(lower, f); });
    // The letter before the extension tells debug from release: vcruntime140d.dll ends in "d.dll",
    // vcruntime140.dll in "0.dll". The size test keeps size() - 5 from wrapping on a short name.
    return family && lower.size() > 5 && lower.compare(lower.size() - 5, 5, "d.dll") == 0;
}

bool Contains(const std::vector<unsigned char>& bytes, const char* text) {
    const std::size_t length = std::strlen(text);
    return std::search(bytes.begin(), bytes.end(), text, text + length) != bytes.end();
}

// Import tables keep the spelling the linker wrote, so each name is lowered here; lowerDll has to
// be in lower case already.
bool Imports(const PeImage& image, const std::string& lowerDll) {
    return std::any_of(image.importNames.begin(), image.importNames.end(),
                       [&lowerDll](const std::string& i) { return Lower(i) == lowerDll; });
}

} // namespace

std::string MissingDllAdvice(const std::string& dll) {
    const std::string lower = Lower(dll);
    if (IsMinGwRuntime(lower))
        return "a runtime DLL of MinGW-w64: link it into the plug-in instead (-static, or "
               "-static-libgcc -static-libstdc++; brindlecast_add_plugin does), and do not put it "
               "beside the plug-in, where a shared libgcc_s breaks the exceptions of the other "
               "C++ plug-ins";
    if (IsMsvcDebugRuntime(lower))
        return "MSVC's debug runtime, which is not redistributable: build the Release "
               "configuration, or link the static runtime (/MT; brindlecast_add_plugin does)";
    return "put it beside the plug-in or on PATH";
}

bool BringsSharedUnwinder(const PeImage& image, const std::wstring& pluginDirectory,
                          std::string* through) {
    // Cleared at the start, so that a direct import and a false answer both leave it empty.
    through->clear();
    if (Imports(image, SHARED_UNWINDER_DLL))
        return true;
    const std::wstring searchPath = DependencySearchPath(pluginDirectory);
    for (const std::string& dll : image.importNames) {
        if (!IsMinGwRuntime(Lower(dll)))
            continue; // the runtimes are the DLLs that import it
        wchar_t found[MAX_PATH];
        // SearchPathW answers 0 when it finds nothing and the size it needs when the buffer is too
        // small, so only a count between the two means that found holds a path. A DLL that cannot
        // be found or read is passed over.
        const DWORD units = SearchPathW(searchPath.c_str(), FromAnsi(dll).c_str(), nullptr,
                                        MAX_PATH, found, nullptr);
        PeImage dependency;
        std::string problem;
        if (units > 0 && units < MAX_PATH &&
            ReadImageFile(std::wstring(found, units), &dependency, &problem) &&
            Imports(dependency, SHARED_UNWINDER_DLL)) {
            *through = dll;
            return true;
        }
    }
    return false;
}

// The name in the bytes but not in the import table means that the code looks the DLL up at run
// time. "St9exception" is the mangled type name of std::exception, which sets C++ plug-ins apart
// from plain C ones.
bool HasOwnStaticCppUnwinder(const std::vector<unsigned char>& bytes, const PeImage& image) {
    return !Imports(image, SHARED_UNWINDER_DLL) && Contains(bytes, SHARED_UNWINDER_DLL) &&
           Contains(bytes, "St9exception");
}

std::vector<std::string> StaticCppPluginsAfter(const std::wstring& directory,
                                               const std::string& fileName) {
    std::vector<std::string> after;
    const std::wstring prefix =
        directory.empty() || directory.back() == L'\\' ? directory : directory + L"\\";
    bc::rules::PluginListing listing(prefix, {});
    bc::rules::ListedFile file;
    // Set once fileName itself has gone by, so that file is not in the result; if the listing does
    // not hold it, the result is empty.
    bool past = false;
    while (listing.Next(file)) {
        const std::string name = ToAnsi(file.name);
        if (!past) {
            past = Lower(name) == Lower(fileName);
            continue;
        }
        std::vector<unsigned char> bytes;
        PeImage image;
        std::string problem;
        // Among the files the module loads, by the module's own rule (copies of the module are
        // not loaded).
        if (bc::rules::ReadCandidateFile(file.path).IsLoaded() &&
            ReadImageFile(file.path, &image, &problem, &bytes) &&
            HasOwnStaticCppUnwinder(bytes, image))
            after.push_back(name);
    }
    return after;
}

std::string SharedUnwinderHazard(const std::string& through,
                                 const std::vector<std::string>& broken) {
    std::string text = std::string("it brings MinGW's shared unwinder ") + SHARED_UNWINDER_DLL +
                       " into the host's process" +
                       (through.empty() ? "" : " (imported by " + through + ")") +
                       ", where it stays once loaded; every -static MinGW C++ plug-in loaded "
                       "after it registers its frames there, and its own catch then ends the "
                       "host (std::terminate)";
    // An empty list still gives a warning, since a plug-in added to the directory later could be
    // affected.
    if (broken.empty()) {
        text += "; none is listed after it in this directory yet";
    } else {
        text += "; listed after it here: ";
        for (std::size_t i = 0; i < broken.size(); ++i)
            text += (i ? ", " : "") + broken[i];
    }
    return text + ". Link the runtime statically (-static; brindlecast_add_plugin does)";
}

} // namespace exthost
