#include "scan.h"

#include "check.h"
#include "extlib/module_marker.h"
#include "library.h"
#include "pe_image.h"
#include "win_util.h"
#include "worker.h"

#include <algorithm>
#include <map>
#include <set>

namespace exthost {

namespace {

// The file name under which the module skips itself in its own directory.
const wchar_t MODULE_FILE_NAME[] = L"brindlecast.dll";
const char MODULE_NAME[] = "brindlecast.dll";
const wchar_t LOG_SUFFIX[] = L".log";

// The functions the table shows without -v: more than a deployment holds, fewer than a runaway.
constexpr std::size_t TABLE_ROWS = 500;

// Larger than any plug-in; such a file is not read.
constexpr DWORD MAX_FILE_SIZE = 256u * 1024 * 1024;

// BreaksModule: a plug-in whose reading faults inside brindlecast.dll (a processor fault, which
// no guard catches): the host's load of brindlecast.dll itself fails.
// EndsProcess: its code ended the process that called it, or never returned.
enum class Fate { Module, Kept, Skipped, VersionMismatch, FailedToLoad, BreaksModule, EndsProcess };

struct Candidate {
    std::wstring path;
    std::string fileName;
    std::string shortName; // the file name up to its first ".dll", as the module names it
    Fate fate = Fate::Skipped;
    std::string reason;
    std::vector<Definition> definitions;
    std::vector<std::string> visibleNames; // after renaming
    int32_t firstNumber = 0;
    bool namesChange = false; // a name's text changed after it was read
};

bool SameIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::string ShortName(const std::wstring& fileName) {
    std::wstring lower = fileName;
    const int units = static_cast<int>(fileName.size());
    if (units > 0)
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, fileName.data(), units, &lower[0],
                      units, nullptr, nullptr, 0);
    const std::size_t dll = lower.find(L".dll");
    return ToAnsi(dll == std::wstring::npos ? fileName : fileName.substr(0, dll));
}

// The reason a file is no DLL this 32-bit process can load, or "".
std::string ImageProblem(const std::wstring& path, PeImage* image) {
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid())
        return "cannot be opened: " + SystemErrorText(GetLastError());
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart > MAX_FILE_SIZE)
        return "larger than any plug-in";
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size.QuadPart));
    DWORD got = 0;
    if (!bytes.empty() &&
        (!ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
         got != bytes.size()))
        return "cannot be read: " + SystemErrorText(GetLastError());
    std::string problem;
    if (!ParsePeImage(bytes.data(), bytes.size(), image, &problem))
        return "not a DLL (" + problem + ")";
    if (image->machine == PE_MACHINE_AMD64 || image->pe32plus)
        return "a 64-bit DLL";
    if (image->machine != PE_MACHINE_I386)
        return "built for " + MachineName(image->machine);
    if (!image->IsDll())
        return "an executable, not a DLL";
    return {};
}

std::string WhyLoadFailed(const PeImage& image, const std::wstring& directory, DWORD code) {
    if (code == ERROR_DLL_INIT_FAILED)
        return "its DllMain failed";
    if (code == ERROR_MOD_NOT_FOUND) {
        const std::vector<MissingDependency> missing = MissingDependencies(image, directory);
        if (!missing.empty()) {
            std::string text = "dependency missing: ";
            for (std::size_t i = 0; i < missing.size(); ++i)
                text += (i ? ", " : "") + MissingDependencyText(missing[i]);
            return text;
        }
    }
    return "LoadLibrary failed with error " + std::to_string(code) + " (" + SystemErrorText(code) +
           ")";
}

// The module's verdict on one file, found the way the module finds it: the marker, the load,
// the entry points, the versions and the definitions, then the version gate.
void Assess(Candidate* c, const std::wstring& directory,
            const std::map<std::string, std::string>& ended) {
    const auto end = ended.find(c->fileName);
    if (end != ended.end()) {
        c->fate = Fate::EndsProcess;
        c->reason = end->second;
        return;
    }
    worker::Subject(c->fileName);
    PeImage image;
    c->reason = ImageProblem(c->path, &image);
    if (!c->reason.empty())
        return;
    if (CarriesMultiplexerMarker(c->path)) {
        c->reason = "another copy of brindlecast.dll: the module skips it";
        return;
    }
    DWORD code = 0;
    const PluginHandle module = LoadAsPlugin(c->path, &code);
    if (!module) {
        c->reason = WhyLoadFailed(image, directory, code);
        return;
    }
    const EntryPoints entry = BindEntryPoints(module.Get());
    if (const char* missing = entry.MissingRequired()) {
        const auto forwarder = image.forwarders.find(missing);
        c->reason = std::string("missing entry point ") + missing +
                    (forwarder == image.forwarders.end()
                         ? ""
                         : " (a forwarder to " + forwarder->second + " that does not resolve)");
        return;
    }
    for (const auto& [name, address] :
         {std::make_pair(EXTFUNC_NAME_VERSION_INFO,
                         reinterpret_cast<const void*>(entry.versionInfo)),
          std::make_pair(EXTFUNC_NAME_FUNCVERSION_INFO,
                         reinterpret_cast<const void*>(entry.funcVersionInfo))}) {
        const EntryCall call = CallVersionEntry(name, address);
        if (call.raised) {
            c->fate = Fate::FailedToLoad;
            c->reason = std::string(name) + " raised " + HexCode(call.code) + ", " +
                        ExceptionKind(call.code);
            return;
        }
    }
    DefinitionRead read = ReadDefinitions(entry.userDefinition);
    // The module widens each name as it reads it: a name that is not readable memory faults
    // there before anything later (an exception, the limit) is reached.
    for (const Definition& d : read.definitions)
        if (!d.nameReadable && FUNCTIONDEFINITION_NAME(d.values)) {
            c->fate = Fate::BreaksModule;
            c->reason = "function " + std::to_string(d.index) +
                        "'s name (value 1) is not readable memory: brindlecast.dll faults "
                        "reading it (an access violation, which nothing catches), so the host's "
                        "LoadLibrary of brindlecast.dll fails and every plug-in is lost";
            return;
        }
    if (read.raised || read.capped) {
        c->fate = Fate::FailedToLoad;
        c->reason = DefinitionReadProblem(read);
        return;
    }
    // The version gate asks version_info a second time, as the module does.
    const EntryCall version = CallVersionEntry(EXTFUNC_NAME_VERSION_INFO,
                                               reinterpret_cast<const void*>(entry.versionInfo));
    if (version.raised) {
        c->fate = Fate::FailedToLoad;
        c->reason = "version_info raised " + HexCode(version.code);
        return;
    }
    if (version.result != EXTFUNC_VERSION) {
        c->fate = Fate::VersionMismatch;
        c->reason = "version_info answers " + std::to_string(version.result) + ", not " +
                    std::to_string(EXTFUNC_VERSION);
        return;
    }
    c->fate = Fate::Kept;
    c->definitions = std::move(read.definitions);
    // The module keeps each name's address and reads the text again when it compares names and
    // when the host asks: what lies there once every definition was read is what the host sees.
    for (Definition& d : c->definitions) {
        std::string now;
        if (!d.nameReadable ||
            !ReadLibraryText(FUNCTIONDEFINITION_NAME(d.values), ANY_LENGTH, &now) || now == d.name)
            continue;
        d.name = now;
        c->namesChange = true;
    }
}

// The module's renaming and numbering: a name that clashes, ignoring case, with a function of
// another kept plug-in becomes "<short name> <name>"; numbers run over the plug-ins in order.
void RenameAndNumber(std::vector<Candidate>* candidates) {
    std::map<std::wstring, std::set<std::size_t>> pluginsOfName;
    for (std::size_t i = 0; i < candidates->size(); ++i)
        for (const Definition& d : (*candidates)[i].definitions)
            pluginsOfName[NameKey(d.name)].insert(i);
    int32_t number = 0;
    for (std::size_t i = 0; i < candidates->size(); ++i) {
        Candidate& c = (*candidates)[i];
        c.firstNumber = number;
        for (const Definition& d : c.definitions) {
            const bool clashes = pluginsOfName[NameKey(d.name)].size() > 1;
            c.visibleNames.push_back(clashes ? c.shortName + " " + d.name : d.name);
            ++number;
        }
    }
}

// The table the host sees, computed: numbers as index and id, the visible names.
std::vector<Definition> ComputedTable(const std::vector<Candidate>& candidates) {
    std::vector<Definition> table;
    for (const Candidate& c : candidates)
        for (std::size_t k = 0; k < c.definitions.size(); ++k) {
            Definition d = c.definitions[k];
            d.index = c.firstNumber + static_cast<int32_t>(k);
            d.values.id = d.index;
            d.name = c.visibleNames[k];
            table.push_back(d);
        }
    return table;
}

std::string VerdictText(const Candidate& c, bool verbose) {
    switch (c.fate) {
    case Fate::Module:
        return "the module itself: it skips its own file";
    case Fate::Skipped:
        return "skipped without a log line: " + c.reason;
    case Fate::VersionMismatch:
        return "version mismatch: " + c.reason + "; logged \"Version mismatch - not loading " +
               c.shortName + "\"";
    case Fate::FailedToLoad:
        return "failed to load: " + c.reason + "; logged \"Failed to load " + ToAnsi(c.path) + "\"";
    case Fate::BreaksModule:
        return "breaks the module: " + c.reason;
    case Fate::EndsProcess:
        return "ends the host: " + c.reason;
    case Fate::Kept:
        break;
    }
    if (c.definitions.empty())
        return "kept: no functions";
    std::string text = "kept: ";
    const std::size_t shown = verbose ? c.definitions.size()
                                      : std::min<std::size_t>(c.definitions.size(), FUNCTION_LINES);
    for (std::size_t k = 0; k < shown; ++k)
        text += (k ? ", " : "") + std::to_string(c.firstNumber + static_cast<int32_t>(k)) + " " +
                c.visibleNames[k];
    if (shown < c.definitions.size())
        text += ", ... (" + std::to_string(c.definitions.size()) + " functions; -v lists them all)";
    if (c.namesChange)
        text += "; its names change after they are read, and the host sees the last text "
                "(exthost check " +
                c.fileName + " tells more)";
    return text;
}

// A warning for every visible name that two functions share, ignoring case.
void WarnSharedNames(const std::vector<Candidate>& candidates, std::vector<std::string>* lines) {
    struct Holder {
        int32_t number;
        const Candidate* plugin;
        bool renamed;
    };
    std::map<std::wstring, std::vector<Holder>> holders;
    std::map<std::wstring, std::string> shown;
    for (const Candidate& c : candidates)
        for (std::size_t k = 0; k < c.visibleNames.size(); ++k) {
            const std::wstring key = NameKey(c.visibleNames[k]);
            holders[key].push_back({c.firstNumber + static_cast<int32_t>(k), &c,
                                    c.visibleNames[k] != c.definitions[k].name});
            shown.emplace(key, c.visibleNames[k]);
        }
    for (const auto& [key, list] : holders) {
        if (list.size() < 2)
            continue;
        std::string text = "warning: " + std::to_string(list.size()) +
                           " functions are shown as \"" + shown[key] + "\":";
        bool onePlugin = true, anyRenamed = false;
        for (std::size_t i = 0; i < list.size(); ++i) {
            text += std::string(i ? "," : "") + " " + std::to_string(list[i].number) + " (" +
                    list[i].plugin->fileName + ")";
            onePlugin = onePlugin && list[i].plugin == list.front().plugin;
            anyRenamed = anyRenamed || list[i].renamed;
        }
        text += onePlugin ? "; one plug-in gives that name to more than one function, and the "
                            "module renames only names that clash between plug-ins"
                : anyRenamed
                    ? "; a renamed function met another plug-in's own name: the module gives "
                      "new names without checking them again"
                    : "";
        lines->push_back(text + "; the host cannot tell them apart");
    }
}

std::vector<std::string> ReadLogLines(const std::wstring& path) {
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid())
        return {};
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file.Get(), chunk, sizeof chunk, &got, nullptr) && got > 0)
        text.append(chunk, got);
    return SplitLines(text);
}

bool LogHas(const std::vector<std::string>& log, const std::string& line) {
    const std::wstring wanted = FromAnsi(line);
    for (const std::string& l : log)
        if (SameIgnoringCase(FromAnsi(l), wanted))
            return true;
    return false;
}

// What brindlecast.dll's log says about one candidate: the fate its lines show.
Fate LoggedFate(const std::vector<std::string>& log, const Candidate& c) {
    if (LogHas(log, "Loaded " + ToAnsi(c.path)))
        return Fate::Kept;
    if (LogHas(log, "Failed to load " + ToAnsi(c.path)))
        return Fate::FailedToLoad;
    if (LogHas(log, "Version mismatch - not loading " + c.shortName))
        return Fate::VersionMismatch;
    return Fate::Skipped;
}

const char* FateName(Fate fate) {
    switch (fate) {
    case Fate::Module:
        return "the module";
    case Fate::Kept:
        return "kept";
    case Fate::Skipped:
        return "skipped without a log line";
    case Fate::VersionMismatch:
        return "version mismatch";
    case Fate::FailedToLoad:
        return "failed to load";
    case Fate::BreaksModule:
        return "breaks the module";
    case Fate::EndsProcess:
        return "ends the host";
    }
    return "?";
}

std::string Describe(const Definition& d) {
    return "\"" + d.name + "\" (inputs " + std::to_string(d.values.value2) + " to " +
           std::to_string(d.values.value3) + ")";
}

// Compares the module's own answers with the verdicts; each difference is one line.
std::vector<std::string> Disagreements(const std::vector<Candidate>& candidates,
                                       const std::vector<std::string>& log,
                                       const std::vector<Definition>& computed,
                                       const std::vector<Definition>& answered) {
    std::vector<std::string> lines;
    for (const Candidate& c : candidates) {
        if (c.fate == Fate::Module)
            continue;
        const Fate logged = LoggedFate(log, c);
        if (logged != c.fate)
            lines.push_back("brindlecast.dll disagrees about " + c.fileName + ": its log shows " +
                            FateName(logged) + ", the file shows " + FateName(c.fate));
    }
    const std::size_t common = std::min(computed.size(), answered.size());
    for (std::size_t i = 0; i < common; ++i) {
        const FunctionDefinition& a = answered[i].values;
        const FunctionDefinition& b = computed[i].values;
        if (answered[i].name != computed[i].name || a.value2 != b.value2 || a.value3 != b.value3)
            lines.push_back("brindlecast.dll disagrees about function " + std::to_string(i) +
                            ": it answers " + Describe(answered[i]) + ", the files give " +
                            Describe(computed[i]));
    }
    if (computed.size() != answered.size())
        lines.push_back("brindlecast.dll disagrees about the count: it answers " +
                        std::to_string(answered.size()) + " functions, the files give " +
                        std::to_string(computed.size()));
    return lines;
}

std::wstring WithSlash(const std::wstring& directory) {
    if (!directory.empty() && directory.back() != L'\\' && directory.back() != L'/')
        return directory + L"\\";
    return directory;
}

} // namespace

ScanReport ScanDirectory(const std::wstring& given, bool verbose,
                         const std::map<std::string, std::string>& ended) {
    ScanReport report;
    // "C:\dir\" on a command line reaches us as C:\dir" (the backslash escapes the quote).
    std::wstring named = given;
    if (!named.empty() && named.back() == L'"')
        named.back() = L'\\';
    const std::wstring directory = WithSlash(FullPath(named));
    const DWORD attributes =
        directory.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(directory.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        report.lines.push_back("'" + ToAnsi(given) + "' is not a directory");
        report.allKept = false;
        return report;
    }
    // The module's listing: the pattern "*.dll" in the order the directory returns entries.
    std::vector<Candidate> candidates;
    WIN32_FIND_DATAW entry;
    const FindHandle find(FindFirstFileW((directory + L"*.dll").c_str(), &entry));
    if (find.IsValid()) {
        do {
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                continue;
            Candidate c;
            c.path = directory + entry.cFileName;
            c.fileName = ToAnsi(entry.cFileName);
            c.shortName = ShortName(entry.cFileName);
            if (SameIgnoringCase(entry.cFileName, MODULE_FILE_NAME))
                c.fate = Fate::Module;
            candidates.push_back(c);
        } while (FindNextFileW(find.Get(), &entry));
    }
    bool moduleThere = false;
    for (Candidate& c : candidates) {
        if (c.fate == Fate::Module)
            moduleThere = true;
        else
            Assess(&c, directory, ended);
    }
    worker::Subject(MODULE_NAME);
    RenameAndNumber(&candidates);

    report.lines.push_back(ToAnsi(directory) + ": " + std::to_string(candidates.size()) +
                           (candidates.size() == 1 ? " file" : " files") +
                           " named *.dll, in the order brindlecast.dll lists them");
    std::size_t width = 0;
    for (const Candidate& c : candidates)
        width = std::max(width, c.fileName.size());
    for (const Candidate& c : candidates) {
        report.lines.push_back("  " + c.fileName + std::string(width - c.fileName.size(), ' ') +
                               "  " + VerdictText(c, verbose));
        if (c.fate != Fate::Kept && c.fate != Fate::Module)
            report.allKept = false;
    }

    const std::vector<Definition> computed = ComputedTable(candidates);
    std::vector<Definition> table = computed;
    std::vector<std::string> comparison;
    const auto breaker = std::find_if(candidates.begin(), candidates.end(), [](const Candidate& c) {
        return c.fate == Fate::BreaksModule || c.fate == Fate::EndsProcess;
    });
    const auto moduleEnded = ended.find(MODULE_NAME);
    bool moduleAnswered = false;
    if (moduleThere && moduleEnded != ended.end()) {
        comparison.push_back(std::string(MODULE_NAME) +
                             " ends the host as it loads its plug-ins: " + moduleEnded->second +
                             (breaker != candidates.end()
                                  ? " (as the verdict on " + breaker->fileName + " says)"
                                  : ""));
        report.allKept = false;
    } else if (moduleThere) {
        Library module;
        std::string error;
        const std::wstring modulePath = directory + MODULE_FILE_NAME;
        // The module writes its log while it loads; it starts afresh, as at every load.
        const bool loaded = module.Load(modulePath, &error) && !module.Entry().MissingRequired();
        if (!loaded && breaker != candidates.end()) {
            comparison.push_back(std::string(MODULE_NAME) + " fails to load, as the verdict on " +
                                 breaker->fileName + " says: " + error);
        } else if (!loaded) {
            comparison.push_back(
                std::string("cannot compare with ") + MODULE_NAME + ": " +
                (error.empty() ? "it is not an external function library" : error));
            report.allKept = false;
        } else {
            const DefinitionRead read = ReadDefinitions(module.Entry().userDefinition);
            const std::vector<std::string> log = ReadLogLines(modulePath + LOG_SUFFIX);
            comparison = Disagreements(candidates, log, computed, read.definitions);
            if (breaker != candidates.end())
                comparison.push_back(std::string(MODULE_NAME) + " disagrees about " +
                                     breaker->fileName + ": it loaded nevertheless");
            if (comparison.empty())
                comparison.push_back(std::string(MODULE_NAME) +
                                     " agrees: its log and its table match every verdict above");
            else
                report.allKept = false;
            table = read.definitions;
            moduleAnswered = true;
        }
    }

    report.lines.push_back("");
    report.lines.push_back(
        "functions the host will see (" +
        std::string(moduleAnswered ? "brindlecast.dll's own answers"
                    : moduleThere  ? "computed from the files"
                                   : "computed from the files; brindlecast.dll is not in the "
                                     "directory") +
        "): " + std::to_string(table.size()));
    const std::vector<std::string> rows = DefinitionTable(table);
    const std::size_t shownRows =
        verbose ? rows.size() : std::min<std::size_t>(rows.size(), 1 + TABLE_ROWS);
    report.lines.insert(report.lines.end(), rows.begin(), rows.begin() + shownRows);
    if (shownRows < rows.size())
        report.lines.push_back("... and " + std::to_string(rows.size() - shownRows) +
                               " more functions (-v lists them all)");
    WarnSharedNames(candidates, &report.lines);
    report.lines.insert(report.lines.end(), comparison.begin(), comparison.end());
    return report;
}

} // namespace exthost
