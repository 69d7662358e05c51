#include "check.h"

#include "library.h"
#include "pe_image.h"
#include "win_util.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <new>
#include <set>

namespace exthost {

namespace {

// Larger than any plug-in; a file beyond it is refused rather than read into memory.
constexpr DWORD MAX_FILE_SIZE = 256u * 1024 * 1024;

// What the multiplexer does with a file that is not a loadable library: it skips it without a
// log line, which is why users ask this tool.
const char* const SKIPPED_SILENTLY = "; brindlecast.dll skips such a file without a log line";

class Checker {
public:
    explicit Checker(const std::wstring& path) : path_(FullPath(path)), given_(path) {}

    std::vector<Finding> Run() {
        if (path_.empty()) {
            Fail("'" + ToAnsi(given_) + "' is not a usable file name");
            return findings_;
        }
        std::vector<unsigned char> bytes;
        if (!ReadWholeFile(&bytes))
            return findings_;
        PeImage image;
        std::string problem;
        if (!ParsePeImage(bytes.data(), bytes.size(), &image, &problem)) {
            Fail("not a DLL: " + problem + SKIPPED_SILENTLY);
            return findings_;
        }
        const bool loadable = CheckHeaders(image);
        CheckExports(image);
        if (loadable)
            CheckLoaded(image);
        return findings_;
    }

private:
    void Add(Verdict verdict, const std::string& text) { findings_.push_back({verdict, text}); }
    void Ok(const std::string& text) { Add(Verdict::Ok, text); }
    void Note(const std::string& text) { Add(Verdict::Note, text); }
    void Fail(const std::string& text) { Add(Verdict::Fail, text); }

    static std::string Number(long long value) { return std::to_string(value); }

    bool ReadWholeFile(std::vector<unsigned char>* bytes) {
        const std::string shown = ToAnsi(path_);
        const DWORD attributes = GetFileAttributesW(path_.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            Fail(shown + " is a directory, not a file");
            return false;
        }
        // Any sharing: a build or an editor may hold the file open while it is checked.
        FileHandle file(CreateFileW(path_.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.Valid()) {
            const DWORD code = GetLastError();
            Fail("cannot open " + shown + ": " + SystemErrorText(code));
            return false;
        }
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart > MAX_FILE_SIZE) {
            Fail(shown + " is larger than any plug-in (" + Number(size.QuadPart) + " bytes)");
            return false;
        }
        try {
            bytes->resize(static_cast<std::size_t>(size.QuadPart));
        } catch (const std::bad_alloc&) {
            Fail("not enough memory to read " + shown + " (" + Number(size.QuadPart) + " bytes)");
            return false;
        }
        DWORD got = 0;
        if (!bytes->empty() && (!ReadFile(file.Get(), bytes->data(),
                                          static_cast<DWORD>(bytes->size()), &got, nullptr) ||
                                got != bytes->size())) {
            const DWORD code = GetLastError();
            Fail("cannot read " + shown + ": " + SystemErrorText(code));
            return false;
        }
        Ok("file " + shown + " (" + Number(size.QuadPart) + " bytes)");
        return true;
    }

    // Answers whether the image can load into this 32-bit process at all.
    bool CheckHeaders(const PeImage& image) {
        bool loadable = true;
        if (image.machine == PE_MACHINE_I386 && !image.pe32plus) {
            Ok("PE image for " + MachineName(image.machine));
        } else if (image.machine == PE_MACHINE_AMD64 || image.pe32plus) {
            Fail("a 64-bit DLL cannot load into a 32-bit host: this one is built for " +
                 MachineName(image.machine) + "; build the plug-in for 32-bit x86" +
                 SKIPPED_SILENTLY);
            loadable = false;
        } else {
            Fail("built for " + MachineName(image.machine) +
                 ", which a 32-bit x86 host cannot load; build the plug-in for 32-bit x86" +
                 SKIPPED_SILENTLY);
            loadable = false;
        }
        if (image.IsDll()) {
            Ok("a DLL");
        } else {
            Fail("an executable, not a DLL; build the plug-in as a DLL" +
                 std::string(SKIPPED_SILENTLY));
            loadable = false;
        }
        // The loader would refuse a damaged image; exthost does not hand it one.
        for (const std::string& problem : image.tableProblems) {
            Fail(problem + "; not loaded");
            loadable = false;
        }
        return loadable;
    }

    static bool IsDigits(const std::string& text) {
        return !text.empty() && std::all_of(text.begin(), text.end(),
                                            [](unsigned char c) { return std::isdigit(c) != 0; });
    }

    // An export that is the entry point under a decorated or C++-mangled name, or "".
    static std::string DecoratedForm(const std::string& name, const std::vector<std::string>& names,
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
            const bool itaniumMangled =
                e.compare(0, 2, "_Z") == 0 &&
                e.find(std::to_string(name.size()) + name) != std::string::npos;
            if (msvcMangled || itaniumMangled) {
                *mangled = true;
                return e;
            }
        }
        return {};
    }

    static const char* WhenMissing(const std::string& name) {
        if (name == EXTFUNC_NAME_SET_GV)
            return "optional: the host's record counts as accepted";
        return "optional, but a missing one counts as a failure in every simulation run";
    }

    void CheckExports(const PeImage& image) {
        for (const EntryPointName& entry : ENTRY_POINTS) {
            const std::string name = entry.name;
            const bool exported = std::find(image.exportNames.begin(), image.exportNames.end(),
                                            name) != image.exportNames.end();
            bool mangled = false;
            const std::string decorated =
                exported ? "" : DecoratedForm(name, image.exportNames, &mangled);
            if (exported) {
                Ok("exports " + name);
            } else if (!decorated.empty() && mangled) {
                Fail("exports " + name + " only under the C++ name " + decorated +
                     ", which a host cannot find; declare it extern \"C\" and export it through a "
                     ".def file (EXPORTS " +
                     name + ")");
            } else if (!decorated.empty()) {
                Fail("exports " + name + " only under the decorated name " + decorated +
                     ", which a host cannot find; export it through a .def file (EXPORTS " + name +
                     ")");
            } else if (entry.required) {
                Fail("does not export " + name + ", a required entry point" + SKIPPED_SILENTLY);
            } else {
                Note("does not export " + name + " (" + WhenMissing(name) + ")");
            }
        }
    }

    std::wstring Directory() const {
        const std::size_t slash = path_.find_last_of(L"\\/");
        return slash == std::wstring::npos ? std::wstring() : path_.substr(0, slash);
    }

    // Where the loader looks for the DLLs a library loaded with PLUGIN_LOAD_FLAGS imports: the
    // library's own directory, then the system and Windows directories, the current directory
    // and PATH. The host executable's directory is not among them.
    std::wstring DependencySearchPath() const {
        std::wstring path = Directory();
        const auto append = [&path](const wchar_t* directory, DWORD units, DWORD capacity) {
            if (units > 0 && units < capacity)
                path += L";" + std::wstring(directory, units);
        };
        wchar_t directory[MAX_PATH];
        append(directory, GetSystemDirectoryW(directory, MAX_PATH), MAX_PATH);
        append(directory, GetWindowsDirectoryW(directory, MAX_PATH), MAX_PATH);
        append(directory, GetCurrentDirectoryW(MAX_PATH, directory), MAX_PATH);
        const DWORD units = GetEnvironmentVariableW(L"PATH", nullptr, 0);
        std::vector<wchar_t> variable(units > 0 ? units : 1);
        append(variable.data(), GetEnvironmentVariableW(L"PATH", variable.data(), units), units);
        return path;
    }

    // The imported DLLs that the loader will not find for this library.
    std::vector<std::string> MissingImports(const PeImage& image) const {
        const std::wstring searchPath = DependencySearchPath();
        std::vector<std::string> missing;
        for (const std::string& import : image.importNames) {
            std::string lower = import;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (lower.compare(0, 7, "api-ms-") == 0 || lower.compare(0, 7, "ext-ms-") == 0)
                continue; // API sets resolve inside the loader, not to files
            const std::wstring wide = FromAnsi(import);
            wchar_t found[MAX_PATH];
            // A DLL already in the process satisfies the import by name, wherever it came from.
            if (GetModuleHandleW(wide.c_str()) ||
                SearchPathW(searchPath.c_str(), wide.c_str(), nullptr, MAX_PATH, found, nullptr) !=
                    0)
                continue;
            missing.push_back(import);
        }
        return missing;
    }

    void ExplainLoadFailure(const PeImage& image, DWORD code) {
        if (code == ERROR_DLL_INIT_FAILED) {
            Fail("its DllMain failed (returned FALSE) when the DLL was attached; the system then "
                 "unloads it" +
                 std::string(SKIPPED_SILENTLY));
            return;
        }
        if (code != ERROR_MOD_NOT_FOUND)
            return;
        for (const std::string& import : MissingImports(image))
            Fail("needs " + import +
                 ", which the loader cannot find; put it beside the plug-in or on PATH");
    }

    void CheckLoaded(const PeImage& image) {
        DWORD code = 0;
        const ModuleHandle module = LoadAsPlugin(path_, &code);
        if (!module) {
            Fail("LoadLibrary failed with error " + Number(code) + ": " + SystemErrorText(code));
            ExplainLoadFailure(image, code);
            return;
        }
        Ok("LoadLibrary succeeded");
        const EntryPoints entry = BindEntryPoints(module.Get());
        CheckVersions(entry);
        if (entry.userDefinition)
            CheckFunctions(entry.userDefinition);
    }

    void CheckVersions(const EntryPoints& entry) {
        if (entry.versionInfo) {
            const int32_t version = entry.versionInfo();
            if (version == EXTFUNC_VERSION)
                Ok("version_info answers " + Number(version) + ", the interface version");
            else
                Fail("version_info answers " + Number(version) + ", not " +
                     Number(EXTFUNC_VERSION) +
                     "; brindlecast.dll logs \"Version mismatch - not "
                     "loading\" and drops it");
        }
        if (entry.funcVersionInfo)
            Ok("funcversion_info answers " + Number(entry.funcVersionInfo()));
    }

    void CheckFunctions(PFN_USER_DEFINITION userDefinition) {
        bool capped = false;
        const std::vector<Definition> definitions = ReadDefinitions(userDefinition, &capped);
        if (definitions.empty())
            Note("defines no functions (user_definition answers 0 for index 0)");
        std::map<std::string, int32_t> firstIndexOfName;
        std::set<std::string> repeatedNames;
        for (const Definition& d : definitions) {
            const std::string where = "function " + Number(d.index);
            if (!d.nameReadable) {
                Fail(where + ": its name (value 1) is not a readable text");
                continue;
            }
            Ok(where + ": " + d.name + " (id " + Number(d.values.id) + ")");
            if (d.name.empty())
                Note(where + " has an empty name");
            if (d.values.id == -1)
                Note(where + " has id -1, which a multiplexer never evaluates");
            std::string key = d.name;
            std::transform(key.begin(), key.end(), key.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            // One note per repeated name: a library that repeats one name endlessly would
            // otherwise bury every other finding.
            const auto [it, inserted] = firstIndexOfName.emplace(key, d.index);
            if (!inserted && repeatedNames.insert(key).second)
                Note(where + " has the name of function " + Number(it->second) +
                     "; names are renamed only when they clash across libraries");
        }
        if (capped)
            Fail("user_definition never answered 0; stopped after " + Number(MAX_FUNCTIONS) +
                 " functions");
    }

    std::wstring path_;
    std::wstring given_;
    std::vector<Finding> findings_;
};

} // namespace

std::vector<Finding> CheckPlugin(const std::wstring& path) {
    return Checker(path).Run();
}

bool Passed(const std::vector<Finding>& findings) {
    return std::none_of(findings.begin(), findings.end(),
                        [](const Finding& f) { return f.verdict == Verdict::Fail; });
}

} // namespace exthost
