#include "check.h"

#include "library.h"
#include "pe_image.h"
#include "win_util.h"

#include "pluginrules/module_marker.h"
#include "pluginrules/plugin_names.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <new>
#include <set>

namespace exthost {

namespace {

// Larger than any plug-in; a file beyond it is refused rather than read into memory.

// What the multiplexer does with a file that is not a loadable library: it skips it without a
// log line, which is why users ask this tool.
const char* const SKIPPED_SILENTLY = "; brindlecast.dll skips such a file without a log line";

// A copy of the multiplexer, recognised by the resource every build of it carries.
const char* const ANOTHER_COPY = "another copy of brindlecast.dll: the module skips it";

// What the module does with a plug-in whose reading of definitions fails.
const char* const FAILED_TO_LOAD = "; brindlecast.dll logs Failed to load and drops the plug-in";
const char* const CATCH_EVERYTHING = "; catch every exception inside each entry point and answer 0";

// Addresses that an entry point reports, as 32-bit values.
template <typename T> int32_t Address(T* pointer) {
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(pointer));
}

// The host messages a library sends while check plays the host.
std::vector<std::string>& ReceivedMessages() {
    static std::vector<std::string> messages;
    return messages;
}

int32_t EXTFUNC_CALL CollectHostMessage(int32_t code, const char* text) {
    std::string message;
    if (!ReadLibraryText(text, ANY_LENGTH, &message))
        message = "(no readable text)";
    ReceivedMessages().push_back(std::to_string(code) + ": " + message);
    return 1;
}

// The allocation (image, heap block, thread stack) that holds an address.
const void* AllocationOf(const void* address) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(address, &info, sizeof info) != sizeof info)
        return nullptr;
    return info.AllocationBase;
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

class Checker {
public:
    Checker(const std::wstring& path, bool verbose, const FindingSink& sink)
        : path_(FullPath(path)), given_(path), verbose_(verbose), sink_(sink) {}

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
        // brindlecast.dll looks for its own marker before it loads a candidate; loading a copy
        // of it here would start a second multiplexer on this directory.
        if (CarriesMultiplexerMarker(path_)) {
            Fail(ANOTHER_COPY);
            return findings_;
        }
        const bool loadable = CheckHeaders(image);
        CheckExports(image);
        if (loadable)
            CheckLoaded(image);
        return findings_;
    }

private:
    void Add(Verdict verdict, const std::string& text) {
        findings_.push_back({verdict, text});
        if (sink_)
            sink_(findings_.back());
    }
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
        if (!file.IsValid()) {
            const DWORD code = GetLastError();
            Fail("cannot open " + shown + ": " + SystemErrorText(code));
            return false;
        }
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart > MAX_IMAGE_FILE_SIZE) {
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
        if (image.IsX86()) {
            Ok("PE image for " + MachineName(image.machine));
        } else if (image.Is64Bit()) {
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

    void ExplainLoadFailure(const PeImage& image, DWORD code) {
        if (code == ERROR_DLL_INIT_FAILED) {
            Fail("its DllMain failed (returned FALSE) when the DLL was attached; the system then "
                 "unloads it" +
                 std::string(SKIPPED_SILENTLY));
            return;
        }
        if (code != ERROR_MOD_NOT_FOUND)
            return;
        for (const std::string& import : MissingImports(image, Directory()))
            Fail("needs " + import +
                 ", which the loader cannot find; put it beside the plug-in or on PATH");
    }

    void CheckLoaded(const PeImage& image) {
        DWORD code = 0;
        const PluginHandle module = LoadAsPlugin(path_, &code);
        if (!module) {
            Fail("LoadLibrary failed with error " + Number(code) + ": " + SystemErrorText(code));
            ExplainLoadFailure(image, code);
            return;
        }
        Ok("LoadLibrary succeeded");
        const EntryPoints entry = BindEntryPoints(module.Get());
        CheckBinding(image, entry);
        if (!CheckVersions(entry))
            return;
        if (entry.userDefinition)
            CheckFunctions(entry, module.Get());
    }

    static const void* Bound(const EntryPoints& entry, const std::string& name) {
        const std::pair<const char*, const void*> bound[] = {
            {EXTFUNC_NAME_VERSION_INFO, reinterpret_cast<const void*>(entry.versionInfo)},
            {EXTFUNC_NAME_FUNCVERSION_INFO, reinterpret_cast<const void*>(entry.funcVersionInfo)},
            {EXTFUNC_NAME_SET_GV, reinterpret_cast<const void*>(entry.setGv)},
            {EXTFUNC_NAME_USER_DEFINITION, reinterpret_cast<const void*>(entry.userDefinition)},
            {EXTFUNC_NAME_SIMULATION_SETUP, reinterpret_cast<const void*>(entry.simulationSetup)},
            {EXTFUNC_NAME_SIMULATION_SHUTDOWN,
             reinterpret_cast<const void*>(entry.simulationShutdown)},
            {EXTFUNC_NAME_KORBAT_EXTERNAL, reinterpret_cast<const void*>(entry.korbatExternal)},
        };
        for (const auto& b : bound)
            if (name == b.first)
                return b.second;
        return nullptr;
    }

    // Why the loader cannot resolve a forwarder "otherdll.function".
    std::string WhyUnresolved(const std::string& target) const {
        const std::size_t dot = target.rfind('.');
        if (dot == std::string::npos)
            return "it names no DLL";
        const std::string dll = target.substr(0, dot) + ".dll";
        if (!DllFindable(dll, DependencySearchPath(Directory())))
            return dll + " cannot be found beside the plug-in or on PATH";
        return dll + " does not export " + target.substr(dot + 1);
    }

    // The module binds each entry point with GetProcAddress after loading; an export the table
    // names can still fail to resolve there (a forwarder to a missing DLL or function).
    void CheckBinding(const PeImage& image, const EntryPoints& entry) {
        for (const EntryPointName& e : ENTRY_POINTS) {
            const std::string name = e.name;
            if (std::find(image.exportNames.begin(), image.exportNames.end(), name) ==
                    image.exportNames.end() ||
                Bound(entry, name))
                continue;
            const auto forwarder = image.forwarders.find(name);
            const std::string how =
                forwarder == image.forwarders.end()
                    ? "is exported but does not resolve (GetProcAddress finds nothing)"
                    : "is a forwarder to " + forwarder->second +
                          ", which does not resolve: " + WhyUnresolved(forwarder->second);
            if (e.required)
                Fail(name + " " + how +
                     "; brindlecast.dll cannot bind this required entry point and skips the "
                     "plug-in without a log line");
            else
                Note(name + " " + how + "; brindlecast.dll treats it as missing (" +
                     WhenMissing(name) + ")");
        }
    }

    // Answers false when the versions could not be asked (an exception), which ends the check.
    bool CheckVersions(const EntryPoints& entry) {
        if (entry.versionInfo) {
            const EntryCall call = CallVersionEntry(
                EXTFUNC_NAME_VERSION_INFO, reinterpret_cast<const void*>(entry.versionInfo));
            if (call.raised)
                return Raised(EXTFUNC_NAME_VERSION_INFO, call.code, FAILED_TO_LOAD);
            const int32_t version = call.result;
            if (version == EXTFUNC_VERSION)
                Ok("version_info answers " + Number(version) + ", the interface version");
            else
                Fail("version_info answers " + Number(version) + ", not " +
                     Number(EXTFUNC_VERSION) +
                     "; brindlecast.dll logs \"Version mismatch - not "
                     "loading\" and drops it");
        }
        if (entry.funcVersionInfo) {
            const EntryCall call =
                CallVersionEntry(EXTFUNC_NAME_FUNCVERSION_INFO,
                                 reinterpret_cast<const void*>(entry.funcVersionInfo));
            if (call.raised)
                return Raised(EXTFUNC_NAME_FUNCVERSION_INFO, call.code, FAILED_TO_LOAD);
            Ok("funcversion_info answers " + Number(call.result));
        }
        return true;
    }

    bool Raised(const std::string& call, uint32_t code, const char* consequence) {
        Fail(call + " raised " + HexCode(code) + ", " + ExceptionKind(code) + consequence +
             CATCH_EVERYTHING);
        return false;
    }

    // A finding about one function. Each kind shows FUNCTION_LINES lines (all of them when
    // verbose); the rest are counted and summed up by FlushFunctionFindings.
    void FunctionFinding(const std::string& kind, Verdict verdict, const std::string& text) {
        Tally& tally = tallies_[kind];
        tally.verdict = verdict;
        if (verbose_ || tally.shown < FUNCTION_LINES) {
            ++tally.shown;
            Add(verdict, text);
        } else {
            ++tally.hidden;
        }
    }

    void FlushFunctionFindings() {
        for (const auto& [kind, tally] : tallies_)
            if (tally.hidden > 0)
                Add(tally.verdict, "... and " + Number(tally.hidden) + " more " +
                                       (tally.hidden == 1 ? "function" : "functions") +
                                       (kind == "function" ? "" : " with the same finding") +
                                       " (exthost check -v lists every one)");
        tallies_.clear();
    }

    void CheckConvention(const std::string& name, int32_t popped, int32_t expected) {
        if (popped == expected)
            return;
        conventionFailed_ = true;
        if (popped == 0)
            Fail(name + " uses the C calling convention (it leaves its arguments on the stack, "
                        "which unbalances the host's): declare it EXTFUNC_CALL / __stdcall");
        else
            Fail(name + " removes " + Number(popped) + " bytes of arguments from the stack, not " +
                 Number(expected) + ": declare it exactly as extfunc.h does (EXTFUNC_CALL)");
    }

    // value 1 of one definition: present, not empty, and in memory that outlives the call.
    void CheckNameMemory(const Definition& d, HMODULE module) {
        const std::string where = "function " + Number(d.index);
        const char* name = FUNCTIONDEFINITION_NAME(d.values);
        if (!name) {
            FunctionFinding("null name", Verdict::Fail,
                            where + ": its name (value 1) is null; a host cannot show a function "
                                    "without a name");
            return;
        }
        if (!d.nameReadable) {
            FunctionFinding("unreadable name", Verdict::Fail,
                            where + ": its name (value 1) is not a readable text; brindlecast.dll "
                                    "faults reading it (an access violation, which nothing "
                                    "catches), so the host's first call into brindlecast.dll "
                                    "faults and every plug-in is lost");
            return;
        }
        const int stackMarker = 0;
        const void* allocation = AllocationOf(name);
        if (allocation && allocation == AllocationOf(&stackMarker)) {
            FunctionFinding("stack name", Verdict::Fail,
                            where + ": its name lies on the stack of the thread that called "
                                    "user_definition (a local buffer), which is gone when the "
                                    "call returns; keep names in static or allocated memory");
            return;
        }
        if (d.name.empty())
            FunctionFinding("empty name", Verdict::Fail,
                            where + ": its name is empty; a host cannot show a function without "
                                    "a name");
        // Said once: a plug-in that allocates its names does so for all of them.
        if (allocation != static_cast<const void*>(module) && !notedNameOutsideImage_) {
            notedNameOutsideImage_ = true;
            Note(where + ": its name lies outside the plug-in's image (memory it allocated): "
                         "fine while the plug-in keeps that memory, unchanged, for as long as it "
                         "is loaded");
        }
    }

    // The module keeps the address of each name and reads the text again whenever the host
    // asks: a name must read the same at every later moment.
    void CheckNamesStay(const std::vector<Definition>& definitions, std::vector<bool>* changed,
                        const char* when) {
        for (const Definition& d : definitions) {
            if ((*changed)[static_cast<std::size_t>(d.index)] || !d.nameReadable ||
                !StableCandidate(d))
                continue;
            std::string now;
            if (!ReadLibraryText(FUNCTIONDEFINITION_NAME(d.values), ANY_LENGTH, &now))
                now = "(unreadable)";
            if (now == d.name)
                continue;
            (*changed)[static_cast<std::size_t>(d.index)] = true;
            FunctionFinding(
                "name changed", Verdict::Fail,
                "function " + Number(d.index) + ": its name changed from " + Quoted(d.name) +
                    " to " + Quoted(now) + " " + when +
                    "; brindlecast.dll keeps the address user_definition gave and shows the text "
                    "found there, so every function would show the last name written: give each "
                    "name memory of its own that stays unchanged while the plug-in is loaded");
        }
    }

    bool StableCandidate(const Definition& d) const {
        const int stackMarker = 0;
        const char* name = FUNCTIONDEFINITION_NAME(d.values);
        return name && AllocationOf(name) != AllocationOf(&stackMarker);
    }

    void CheckNamesRepeat(PFN_USER_DEFINITION userDefinition,
                          const std::vector<Definition>& definitions, std::vector<bool>* changed) {
        for (const Definition& d : definitions) {
            if ((*changed)[static_cast<std::size_t>(d.index)] || !StableCandidate(d))
                continue;
            Definition again;
            const bool answered = ReadDefinition(userDefinition, d.index, &again);
            if (answered && again.name == d.name)
                continue;
            (*changed)[static_cast<std::size_t>(d.index)] = true;
            FunctionFinding("name differs when asked again", Verdict::Fail,
                            "function " + Number(d.index) + ": user_definition gives the name " +
                                Quoted(d.name) + " at the first call and " +
                                (answered ? Quoted(again.name) : std::string("no function")) +
                                " when asked again; a host may ask at any time and expects the "
                                "same definition");
        }
    }

    void CheckFunctionList(const std::vector<Definition>& definitions, HMODULE module) {
        if (definitions.empty())
            Note("defines no functions (user_definition answers 0 for index 0)");
        std::map<std::wstring, const Definition*> firstOfName;
        std::set<std::wstring> repeatedNames;
        for (const Definition& d : definitions) {
            const std::string where = "function " + Number(d.index);
            if (d.nameReadable && !d.name.empty() && StableCandidate(d))
                FunctionFinding("function", Verdict::Ok,
                                where + ": " + d.name + " (id " + Number(d.values.id) + ")");
            CheckNameMemory(d, module);
            if (d.values.id == -1)
                FunctionFinding("id -1", Verdict::Note,
                                where + " has id -1, which a multiplexer never evaluates");
            if (!d.nameReadable)
                continue;
            const std::wstring key = bc::rules::NameKey(d.name.c_str());
            // One finding per repeated name: a library that repeats one name endlessly would
            // otherwise bury every other finding.
            const auto [it, inserted] = firstOfName.emplace(key, &d);
            if (!inserted && repeatedNames.insert(key).second)
                FunctionFinding(
                    "same name", Verdict::Fail,
                    where + " (" + d.name + ") has the name of function " +
                        Number(it->second->index) + " (" + it->second->name + ")" +
                        (d.name == it->second->name ? "" : ", ignoring case") +
                        ": brindlecast.dll renames only names that clash with "
                        "another plug-in's, so the host would show two functions of that name; "
                        "give each function a name of its own");
        }
        FlushFunctionFindings();
        if (!definitions.empty())
            Ok("defines " + Number(static_cast<long long>(definitions.size())) +
               (definitions.size() == 1 ? " function" : " functions"));
    }

    // Plays one simulation run as a host does, through the measuring thunk: each entry point
    // that takes arguments shows its calling convention.
    void CheckRun(const EntryPoints& entry, const std::vector<Definition>& definitions) {
        ReceivedMessages().clear();
        HostGlobals globals = MakeHostGlobals(CollectHostMessage);
        const double noValue = 0;
        const ExtInputs inputs{0, &noValue};
        double result = 0;
        const int32_t id = definitions.empty() ? 0 : definitions.front().values.id;
        const struct {
            const char* name;
            const void* address;
            std::vector<int32_t> args;
        } calls[] = {
            {EXTFUNC_NAME_SET_GV, reinterpret_cast<const void*>(entry.setGv), {Address(&globals)}},
            {EXTFUNC_NAME_SIMULATION_SETUP,
             reinterpret_cast<const void*>(entry.simulationSetup),
             {EXTHOST_FIRST_RUN}},
            {EXTFUNC_NAME_KORBAT_EXTERNAL,
             reinterpret_cast<const void*>(entry.korbatExternal),
             {Address(&inputs), Address(&result), id}},
            {EXTFUNC_NAME_SIMULATION_SHUTDOWN,
             reinterpret_cast<const void*>(entry.simulationShutdown),
             {EXTHOST_FIRST_RUN}},
        };
        for (const auto& c : calls) {
            if (!c.address)
                continue;
            const EntryCall call = CallEntry(c.name, c.address, c.args);
            if (call.raised) {
                Raised(c.name, call.code,
                       "; brindlecast.dll does not catch an exception there: it reaches the host, "
                       "which may end");
                continue;
            }
            CheckConvention(c.name, call.bytesPopped, static_cast<int32_t>(4 * c.args.size()));
        }
        for (const std::string& message : ReceivedMessages())
            Note("the library sent host message " + message);
    }

    void CheckFunctions(const EntryPoints& entry, HMODULE module) {
        const DefinitionRead read = ReadDefinitions(entry.userDefinition);
        if (!(read.raised && read.raisedAt == 0))
            CheckConvention(EXTFUNC_NAME_USER_DEFINITION, read.bytesPopped,
                            USER_DEFINITION_ARGUMENT_BYTES);
        CheckFunctionList(read.definitions, module);
        if (read.raised) {
            Fail(DefinitionReadProblem(read) + FAILED_TO_LOAD + CATCH_EVERYTHING);
            return;
        }
        if (read.capped)
            Fail(DefinitionReadProblem(read) + FAILED_TO_LOAD);
        std::vector<bool> changed(read.definitions.size(), false);
        CheckNamesStay(read.definitions, &changed, "once every definition was read");
        CheckNamesRepeat(entry.userDefinition, read.definitions, &changed);
        for (const auto& [name, address] :
             {std::make_pair(EXTFUNC_NAME_VERSION_INFO,
                             reinterpret_cast<const void*>(entry.versionInfo)),
              std::make_pair(EXTFUNC_NAME_FUNCVERSION_INFO,
                             reinterpret_cast<const void*>(entry.funcVersionInfo))})
            if (address)
                CallVersionEntry(name, address);
        CheckNamesStay(read.definitions, &changed, "after version_info and funcversion_info");
        CheckRun(entry, read.definitions);
        CheckNamesStay(read.definitions, &changed,
                       "after set_gv, simulation_setup, korbat_external and simulation_shutdown");
        FlushFunctionFindings();
        if (!conventionFailed_)
            Ok("the entry points that take arguments use the stdcall convention (EXTFUNC_CALL)");
    }

    struct Tally {
        Verdict verdict = Verdict::Ok;
        int shown = 0;
        long long hidden = 0;
    };

    std::wstring path_;
    std::wstring given_;
    bool verbose_;
    FindingSink sink_;
    bool conventionFailed_ = false;
    bool notedNameOutsideImage_ = false;
    std::map<std::string, Tally> tallies_;
    std::vector<Finding> findings_;
};

} // namespace

// Where the loader looks for the DLLs a library loaded with PLUGIN_LOAD_FLAGS imports: the
// library's own directory, then the system and Windows directories, the current directory and
// PATH. The host executable's directory is not among them.
std::wstring DependencySearchPath(const std::wstring& pluginDirectory) {
    std::wstring path = pluginDirectory;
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

bool DllFindable(const std::string& dll, const std::wstring& searchPath) {
    const std::wstring wide = FromAnsi(dll);
    wchar_t found[MAX_PATH];
    // A DLL already in the process satisfies an import by name, wherever it came from.
    return GetModuleHandleW(wide.c_str()) ||
           SearchPathW(searchPath.c_str(), wide.c_str(), nullptr, MAX_PATH, found, nullptr) != 0;
}

std::vector<std::string> MissingImports(const PeImage& image, const std::wstring& pluginDirectory) {
    const std::wstring searchPath = DependencySearchPath(pluginDirectory);
    std::vector<std::string> missing;
    for (const std::string& import : image.importNames) {
        std::string lower = import;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower.compare(0, 7, "api-ms-") == 0 || lower.compare(0, 7, "ext-ms-") == 0)
            continue; // API sets resolve inside the loader, not to files
        if (!DllFindable(import, searchPath))
            missing.push_back(import);
    }
    return missing;
}

std::vector<Finding> CheckPlugin(const std::wstring& path, bool verbose, const FindingSink& sink) {
    return Checker(path, verbose, sink).Run();
}

bool Passed(const std::vector<Finding>& findings) {
    return std::none_of(findings.begin(), findings.end(),
                        [](const Finding& f) { return f.verdict == Verdict::Fail; });
}

} // namespace exthost
