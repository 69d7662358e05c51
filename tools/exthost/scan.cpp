#include "scan.h"

#include "check.h"
#include "check_parts.h"
#include "pluginrules/candidate_file.h"
#include "pluginrules/candidate_reading.h"
#include "pluginrules/candidate_verdict.h"
#include "pluginrules/candidates.h"
#include "pluginrules/name_clash_index.h"
#include "pluginrules/plugin_names.h"
#include "library.h"
#include "pe_image.h"
#include "win_util.h"
#include "worker.h"

#include <algorithm>
#include <map>
#include <set>

namespace exthost {

namespace {

using bc::platform::GuardScope;
using bc::rules::CandidateVerdict;
using bc::rules::VerdictLine;

// The file name under which the module skips itself in its own directory.
const wchar_t MODULE_FILE_NAME[] = L"brindlecast.dll";
const char MODULE_NAME[] = "brindlecast.dll";
const wchar_t LOG_SUFFIX[] = L".log";

// The functions the table shows without -v: more than a deployment holds, fewer than a runaway.
constexpr std::size_t TABLE_ROWS = 500;

// EndsProcess: its code ended the process that called it, or never returned.
// NotAPlugIn: skipped too, but no plug-in at all (a helper DLL), which is not a fault.
enum class Fate { Module, Kept, Skipped, NotAPlugIn, VersionMismatch, FailedToLoad, EndsProcess };

struct Candidate {
    std::wstring path;
    std::string fileName;
    std::wstring libraryName; // the file name up to its first ".dll", as the module names it
    Fate fate = Fate::Skipped;
    std::string reason;
    std::vector<Definition> definitions;
    std::vector<std::string> visibleNames; // after renaming
    int32_t firstNumber = 0;
    bool namesChange = false;     // a name's text changed after it was read
    bool namesOnStack = false;    // a name lay on the stack of the call that gave it
    bool leavesArguments = false; // user_definition leaves its arguments on the stack
    bool faulted = false;         // a processor fault while it was read: never released
    // What exthost check finds in the file: its FAIL lines (and notes, under --strict).
    std::vector<std::string> checkLines;
    bool checkPassed = true;
};

// The subject under which a file's code runs while scan checks it, so that a file that ends the
// process there keeps its verdict from loading (the module loads it) and gets the end as a
// finding of its check.
const char CHECK_SUBJECT_SUFFIX[] = " (exthost check)";

// The reason a file is no DLL this 32-bit process can load, or "".
std::string ImageProblem(const std::wstring& path, PeImage* image) {
    std::string problem;
    if (!ReadImageFile(path, image, &problem))
        return problem;
    if (image->Is64Bit())
        return "a 64-bit DLL";
    if (!image->IsX86())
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

using EndedFiles = std::map<std::string, std::string>;

bool ExportsAnEntryPoint(const PeImage& image) {
    return std::any_of(ENTRY_POINTS.begin(), ENTRY_POINTS.end(),
                       [&image](const EntryPointName& entry) { return image.Exports(entry.name); });
}

// Why the export table keeps the module from loading the file at all.
std::string MissingFromExports(const PeImage& image) {
    const char* missing = MissingRequiredExport(image);
    return missing ? std::string("missing entry point ") + missing
                   : "its export table cannot be read";
}

// The file before it is loaded: answers false when the module skips it already.
bool AssessImage(Candidate* c, PeImage* image) {
    c->reason = ImageProblem(c->path, image);
    // A helper DLL (no entry point of the interface at all) belongs beside its plug-in.
    const bool parsed = c->reason.empty() || image->IsDll();
    if (parsed && image->tableProblems.empty() && !image->exportNames.empty() &&
        !ExportsAnEntryPoint(*image)) {
        c->fate = Fate::NotAPlugIn;
        c->reason = "exports no entry point of the interface (a helper DLL, for example)";
        return false;
    }
    if (!c->reason.empty())
        return false;
    // The module reads the same from the file before it loads anything.
    const bc::rules::CandidateFile file = bc::rules::ReadCandidateFile(c->path);
    if (!file.exportsRequired) {
        c->reason = MissingFromExports(*image);
        return false;
    }
    if (file.carriesMarker) {
        c->reason = "another copy of brindlecast.dll: the module skips it";
        return false;
    }
    return true;
}

bool AssessEntryPoints(Candidate* c, const PeImage& image, const EntryPoints& entry) {
    const char* missing = entry.MissingRequired();
    if (!missing)
        return true;
    const auto forwarder = image.forwarders.find(missing);
    c->reason = std::string("missing entry point ") + missing +
                (forwarder == image.forwarders.end()
                     ? ""
                     : " (a forwarder to " + forwarder->second + " that does not resolve)");
    return false;
}

bool FailedToLoad(Candidate* c, const std::string& reason) {
    c->fate = Fate::FailedToLoad;
    c->reason = reason;
    return false;
}

bool AssessVersionsAsked(Candidate* c, const EntryPoints& entry) {
    for (const auto& [name, address] :
         {std::make_pair(EXTFUNC_NAME_VERSION_INFO,
                         reinterpret_cast<const void*>(entry.versionInfo)),
          std::make_pair(EXTFUNC_NAME_FUNCVERSION_INFO,
                         reinterpret_cast<const void*>(entry.funcVersionInfo))}) {
        const EntryCall call = CallVersionEntry(name, address, GuardScope::EVERYTHING);
        c->faulted = call.fault;
        if (call.fault)
            return FailedToLoad(c, std::string(name) + " faulted: " + FaultKind(call.code));
        if (call.raised)
            return FailedToLoad(c, std::string(name) + " raised " + HexCode(call.code) + ", " +
                                       ExceptionKind(call.code));
    }
    return true;
}

// The module widens each name as it reads it: a name that is not readable memory faults there,
// under its loading guard, before anything later (an exception, the limit) is reached.
bool AssessDefinitionsRead(Candidate* c, const DefinitionRead& read) {
    for (const Definition& d : read.definitions)
        if (!d.nameReadable && FUNCTIONDEFINITION_NAME(d.values)) {
            c->faulted = true;
            return FailedToLoad(c, "function " + std::to_string(d.index) +
                                       "'s name (value 1) is not readable memory: brindlecast.dll "
                                       "faults reading it");
        }
    c->faulted = read.fault;
    if (read.raised || read.capped)
        return FailedToLoad(c, DefinitionReadProblem(read));
    return true;
}

// The module keeps each name's address and reads the text again when it compares names and when
// the host asks: what lies there once every definition was read is what the host sees.
void Keep(Candidate* c, DefinitionRead read) {
    c->fate = Fate::Kept;
    c->leavesArguments = read.bytesPopped != USER_DEFINITION_ARGUMENT_BYTES;
    c->definitions = std::move(read.definitions);
    for (Definition& d : c->definitions) {
        std::string now;
        if (d.nameReadable && LiesOnTheStack(d)) {
            // Whatever lies there now is not a name: say where it was instead.
            d.name = "(a name on the stack)";
            c->namesOnStack = true;
            continue;
        }
        if (!d.nameReadable ||
            !ReadLibraryText(FUNCTIONDEFINITION_NAME(d.values), ANY_LENGTH, &now) || now == d.name)
            continue;
        d.name = now;
        c->namesChange = true;
    }
}

// exthost's steps of the module's reading (bc::rules::ReadCandidate): each call of the plug-in
// under a guard of its own that takes processor faults too, as the module's one guard does; a step
// that ends the reading leaves its reason in the candidate.
class ScanReading {
public:
    ScanReading(Candidate* c, const PeImage& image, const std::wstring& directory)
        : c_(c), image_(image), directory_(directory) {}

    bool Load() {
        DWORD code = 0;
        module_ = LoadAsPlugin(c_->path, &code);
        if (module_)
            return true;
        c_->reason = WhyLoadFailed(image_, directory_, code);
        return false;
    }

    bool BindEntryPoints() {
        entry_ = bc::rules::BindEntryPoints(module_.Get());
        return AssessEntryPoints(c_, image_, entry_);
    }

    bool AskVersions() { return AssessVersionsAsked(c_, entry_); }

    // Read as the module reads them: under a guard that takes processor faults too.
    bc::rules::DefinitionsEnd ReadDefinitions() {
        read_ = exthost::ReadDefinitions(entry_.userDefinition, GuardScope::EVERYTHING);
        if (AssessDefinitionsRead(c_, read_))
            return bc::rules::DefinitionsEnd::COMPLETE;
        return read_.capped ? bc::rules::DefinitionsEnd::CAPPED
                            : bc::rules::DefinitionsEnd::STOPPED;
    }

    // The version gate asks version_info a second time, as the module does.
    bool AskVersion(int32_t* answer) {
        const EntryCall version = CallVersionEntry(
            EXTFUNC_NAME_VERSION_INFO, reinterpret_cast<const void*>(entry_.versionInfo),
            GuardScope::EVERYTHING);
        c_->faulted = version.fault;
        if (version.fault)
            return FailedToLoad(c_, "version_info faulted: " + FaultKind(version.code));
        if (version.raised)
            return FailedToLoad(c_, "version_info raised " + HexCode(version.code));
        *answer = version.result;
        return true;
    }

    PluginHandle& Module() { return module_; }
    DefinitionRead TakeDefinitions() { return std::move(read_); }

private:
    Candidate* c_;
    const PeImage& image_;
    const std::wstring& directory_;
    PluginHandle module_;
    EntryPoints entry_;
    DefinitionRead read_;
};

// The module's verdict on one file, found the way the module finds it: the marker, then the
// module's own reading (the load, the entry points, the versions and the definitions, then the
// version gate).
void Assess(Candidate* c, const std::wstring& directory, const EndedFiles& ended) {
    const auto end = ended.find(c->fileName);
    if (end != ended.end()) {
        c->fate = Fate::EndsProcess;
        c->reason = end->second;
        return;
    }
    worker::Subject(c->fileName);
    PeImage image;
    if (!AssessImage(c, &image))
        return;
    ScanReading reading(c, image, directory);
    int32_t answer = 0;
    switch (bc::rules::ReadCandidate(reading, EXTFUNC_VERSION, &answer)) {
    case CandidateVerdict::LOADED:
        Keep(c, reading.TakeDefinitions());
        break;
    case CandidateVerdict::VERSION_MISMATCH:
        c->fate = Fate::VersionMismatch;
        c->reason = "version_info answers " + std::to_string(answer) + ", not " +
                    std::to_string(EXTFUNC_VERSION);
        break;
    case CandidateVerdict::NO_LIBRARY:
    case CandidateVerdict::FAILED_TO_LOAD:
        // The step that ended the reading gave the reason.
        break;
    }
    // The module never releases a plug-in that faulted: its DllMain could fault again.
    if (c->faulted)
        (void)reading.Module().Release();
}

// The findings of exthost check on a file the module loads, as strict as check itself: scan passes
// only a directory whose every plug-in would pass check.
void CheckCandidate(Candidate* c, const ScanOptions& options) {
    // A file that faulted as it was read stays loaded and would fault again.
    if (c->fate == Fate::Module || c->fate == Fate::NotAPlugIn || c->fate == Fate::EndsProcess ||
        c->faulted)
        return;
    const std::string subject = c->fileName + CHECK_SUBJECT_SUFFIX;
    const auto end = options.ended.find(subject);
    if (end != options.ended.end()) {
        c->checkLines.push_back("FAIL  " + end->second);
        c->checkPassed = false;
        return;
    }
    worker::Subject(subject);
    CheckOptions check;
    check.verbose = options.verbose;
    check.loadedOnce = options.loadedOnce;
    CheckPlugin(c->path, check, [c, &options](const Finding& f) {
        const bool counts =
            f.verdict == Verdict::Fail || (options.strict && f.verdict == Verdict::Note);
        if (!counts)
            return;
        c->checkLines.push_back((f.verdict == Verdict::Fail ? "FAIL  " : "note  ") + f.text);
        c->checkPassed = false;
    });
    worker::Subject("");
}

// The module's renaming and numbering, by the module's own rules: a name that clashes, ignoring
// case, with a function of another kept plug-in becomes "<short name> <name>"; numbers run over
// the plug-ins in order.
void RenameAndNumber(std::vector<Candidate>* candidates) {
    std::vector<std::vector<std::wstring>> keys;
    std::vector<size_t> counts;
    for (const Candidate& c : *candidates) {
        keys.emplace_back();
        for (const Definition& d : c.definitions)
            keys.back().push_back(bc::rules::NameKey(d.name.c_str()));
        counts.push_back(c.definitions.size());
    }
    const bc::rules::NameClashIndex index(keys);
    const std::vector<int32_t> firsts = bc::rules::FirstNumbers(counts);
    for (std::size_t i = 0; i < candidates->size(); ++i) {
        Candidate& c = (*candidates)[i];
        c.firstNumber = firsts[i];
        for (std::size_t k = 0; k < c.definitions.size(); ++k) {
            const std::string& name = c.definitions[k].name;
            c.visibleNames.push_back(
                index.HasClash(i, k) ? bc::rules::RenamedName(c.libraryName, name.c_str()) : name);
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
    case Fate::NotAPlugIn:
        return "not a plug-in, skipped without a log line: " + c.reason;
    case Fate::VersionMismatch:
        return "version mismatch: " + c.reason + "; logged \"" +
               ToAnsi(VerdictLine(CandidateVerdict::VERSION_MISMATCH, c.path)) + "\"";
    case Fate::FailedToLoad:
        return "failed to load: " + c.reason + "; logged \"" +
               ToAnsi(VerdictLine(CandidateVerdict::FAILED_TO_LOAD, c.path)) + "\"";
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
                Escaped(c.visibleNames[k]);
    if (shown < c.definitions.size())
        text += ", ... (" + std::to_string(c.definitions.size()) + " functions; -v lists them all)";
    if (c.namesChange)
        text += "; its names change after they are read, and the host sees the last text "
                "(exthost check " +
                c.fileName + " tells more)";
    if (c.namesOnStack)
        text += "; names lie on the stack of the call that gave them, and the host sees whatever "
                "lies there later (exthost check " +
                c.fileName + " tells more)";
    if (c.leavesArguments)
        text += "; its entry points use the C calling convention, which unbalances the host's "
                "stack (exthost check " +
                c.fileName + " tells more)";
    return text;
}

// Whether the ANSI code page shows the plug-in's name as it is: the module's new names are ANSI
// text, so two names it cannot show (each becomes "?") make new names that read alike.
bool AnsiShowsName(const Candidate& c) {
    return FromAnsi(ToAnsi(c.libraryName)) == c.libraryName;
}

// Why the functions of one warning share their name.
std::string WhyShared(bool onePlugin, bool anyRenamed, bool lossyNames) {
    if (onePlugin)
        return "; one plug-in gives that name to more than one function, and the module renames "
               "only names that clash between plug-ins";
    if (lossyNames)
        return "; the file names of those plug-ins hold characters that the ANSI code page "
               "cannot show, so the names the module gives them read alike: name plug-in files "
               "in ASCII";
    if (anyRenamed)
        return "; a renamed function met another plug-in's own name: the module gives new names "
               "without checking them again";
    return "";
}

// A warning for every visible name that two functions share, ignoring case.
// Answers whether there was one.
bool WarnSharedNames(const std::vector<Candidate>& candidates, std::vector<std::string>* lines) {
    struct Holder {
        int32_t number;
        const Candidate* plugin;
        bool renamed;
    };
    std::map<std::wstring, std::vector<Holder>> holders;
    std::map<std::wstring, std::string> shown;
    for (const Candidate& c : candidates)
        for (std::size_t k = 0; k < c.visibleNames.size(); ++k) {
            const std::wstring key = bc::rules::NameKey(c.visibleNames[k].c_str());
            holders[key].push_back({c.firstNumber + static_cast<int32_t>(k), &c,
                                    c.visibleNames[k] != c.definitions[k].name});
            shown.emplace(key, c.visibleNames[k]);
        }
    bool warned = false;
    for (const auto& [key, list] : holders) {
        if (list.size() < 2)
            continue;
        std::string text = "warning: " + std::to_string(list.size()) +
                           " functions are shown as \"" + shown[key] + "\":";
        bool onePlugin = true, anyRenamed = false, lossyNames = false;
        for (std::size_t i = 0; i < list.size(); ++i) {
            text += std::string(i ? "," : "") + " " + std::to_string(list[i].number) + " (" +
                    list[i].plugin->fileName + ")";
            onePlugin = onePlugin && list[i].plugin == list.front().plugin;
            anyRenamed = anyRenamed || list[i].renamed;
            lossyNames = lossyNames || (list[i].renamed && !AnsiShowsName(*list[i].plugin));
        }
        lines->push_back(text + WhyShared(onePlugin, anyRenamed, lossyNames) +
                         "; the host cannot tell them apart");
        warned = true;
    }
    return warned;
}

bool LogHas(const std::vector<std::string>& log, const std::string& line) {
    const std::wstring wanted = FromAnsi(line);
    for (const std::string& l : log)
        if (bc::rules::EqualIgnoringCase(FromAnsi(l).c_str(), wanted.c_str()))
            return true;
    return false;
}

// What brindlecast.dll's log says about one candidate: the fate its lines show.
Fate LoggedFate(const std::vector<std::string>& log, const Candidate& c) {
    for (const auto& [verdict, fate] :
         {std::make_pair(CandidateVerdict::LOADED, Fate::Kept),
          std::make_pair(CandidateVerdict::FAILED_TO_LOAD, Fate::FailedToLoad),
          std::make_pair(CandidateVerdict::VERSION_MISMATCH, Fate::VersionMismatch)})
        if (LogHas(log, ToAnsi(VerdictLine(verdict, c.path))))
            return fate;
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
    case Fate::NotAPlugIn:
        return "not a plug-in";
    case Fate::VersionMismatch:
        return "version mismatch";
    case Fate::FailedToLoad:
        return "failed to load";
    case Fate::EndsProcess:
        return "ends the host";
    }
    return "?";
}

std::string Describe(const Definition& d) {
    return "\"" + d.name + "\" (inputs " + std::to_string(d.values.value2) + " to " +
           std::to_string(d.values.value3) + ")";
}

// The fate as the module's log can show it: a file that is no plug-in is one it skips.
Fate AsLogged(Fate fate) {
    return fate == Fate::NotAPlugIn ? Fate::Skipped : fate;
}

// Compares the module's own answers with the verdicts; each difference is one line. Functions
// are matched by name, so that one missing function does not make every later one differ.
std::vector<std::string> Disagreements(const std::vector<Candidate>& candidates,
                                       const std::vector<std::string>& log,
                                       const std::vector<Definition>& computed,
                                       const std::vector<Definition>& answered) {
    std::vector<std::string> lines;
    for (const Candidate& c : candidates) {
        if (c.fate == Fate::Module)
            continue;
        const Fate logged = LoggedFate(log, c);
        if (logged != AsLogged(c.fate))
            lines.push_back("brindlecast.dll disagrees about " + c.fileName + ": its log shows " +
                            FateName(logged) + ", the file shows " + FateName(c.fate));
    }
    // A name the host sees twice is matched to the function of the same number first.
    std::multimap<std::string, const Definition*> answeredByName;
    for (const Definition& d : answered)
        answeredByName.emplace(d.name, &d);
    for (const Definition& d : computed) {
        const auto [first, last] = answeredByName.equal_range(d.name);
        if (first == last) {
            lines.push_back("brindlecast.dll disagrees about " + Describe(d) + ", function " +
                            std::to_string(d.index) + " of the files: it does not answer it");
            continue;
        }
        auto match = std::find_if(
            first, last, [&d](const auto& entry) { return entry.second->index == d.index; });
        if (match == last)
            match = first;
        const Definition& a = *match->second;
        if (a.index != d.index || a.values.value2 != d.values.value2 ||
            a.values.value3 != d.values.value3)
            lines.push_back("brindlecast.dll disagrees about function " + std::to_string(d.index) +
                            ": it answers " + Describe(a) + " as number " +
                            std::to_string(a.index) + ", the files give " + Describe(d));
        answeredByName.erase(match);
    }
    for (const auto& [name, d] : answeredByName)
        lines.push_back("brindlecast.dll disagrees: it answers " + Describe(*d) + " as function " +
                        std::to_string(d->index) + ", which the files do not give");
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

// The module's listing, the module's own file among it.
std::vector<Candidate> ListCandidates(const std::wstring& directory) {
    std::vector<Candidate> candidates;
    bc::rules::PluginListing listing(directory, MODULE_FILE_NAME);
    bc::rules::ListedFile file;
    while (listing.Next(file)) {
        Candidate c;
        c.path = file.path;
        c.fileName = ToAnsi(file.name);
        c.libraryName = c.path;
        bc::rules::ExtractLibraryName(c.libraryName);
        if (file.ownModule)
            c.fate = Fate::Module;
        candidates.push_back(c);
    }
    return candidates;
}

// Whether a file's verdict lets the scan pass: kept without a fault the host would suffer, or no
// plug-in at all (a note, which --strict fails).
bool Passes(const Candidate& c, bool strict) {
    switch (c.fate) {
    case Fate::Module:
        return true;
    case Fate::Kept:
        return !c.namesChange && !c.namesOnStack && !c.leavesArguments && c.checkPassed;
    case Fate::NotAPlugIn:
        return !strict;
    default:
        return false;
    }
}

void AddVerdicts(const std::vector<Candidate>& candidates, const ScanOptions& options,
                 ScanReport* report) {
    std::size_t width = 0;
    for (const Candidate& c : candidates)
        width = std::max(width, c.fileName.size());
    for (const Candidate& c : candidates) {
        report->lines.push_back("  " + c.fileName + std::string(width - c.fileName.size(), ' ') +
                                "  " + VerdictText(c, options.verbose));
        for (const std::string& line : c.checkLines)
            report->lines.push_back("      " + line);
        report->passed = report->passed && Passes(c, options.strict);
    }
}

// What comparing with brindlecast.dll itself gave.
struct ModuleComparison {
    std::vector<std::string> lines;
    std::vector<Definition> table; // the module's own, when it answered
    bool answered = false;
    bool agrees = true;
};

ModuleComparison CompareWithModule(const std::vector<Candidate>& candidates,
                                   const std::wstring& directory, const EndedFiles& ended,
                                   const std::vector<Definition>& computed) {
    ModuleComparison result;
    const auto breaker = std::find_if(candidates.begin(), candidates.end(), [](const Candidate& c) {
        return c.fate == Fate::EndsProcess;
    });
    const std::string asTheVerdictSays =
        breaker == candidates.end() ? "" : ", as the verdict on " + breaker->fileName + " says";
    worker::Subject(MODULE_NAME);
    const auto moduleEnded = ended.find(MODULE_NAME);
    if (moduleEnded != ended.end()) {
        result.lines.push_back(std::string(MODULE_NAME) +
                               " ends the host as it loads its "
                               "plug-ins" +
                               asTheVerdictSays + ": " + moduleEnded->second);
        result.agrees = false;
        return result;
    }
    Library module;
    std::string error;
    const std::wstring modulePath = directory + MODULE_FILE_NAME;
    // The module starts its log afresh at its first call, the reading of definitions below.
    if (!module.Load(modulePath, &error) || module.Entry().MissingRequired()) {
        result.lines.push_back(
            breaker != candidates.end()
                ? std::string(MODULE_NAME) + " fails to load" + asTheVerdictSays + ": " + error
                : std::string("cannot compare with ") + MODULE_NAME + ": " +
                      (error.empty() ? "it is not an external function library" : error));
        result.agrees = breaker != candidates.end();
        return result;
    }
    const DefinitionRead read = ReadDefinitions(module.Entry().userDefinition);
    result.lines = Disagreements(candidates, ReadLogLines(modulePath + LOG_SUFFIX), computed,
                                 read.definitions);
    if (breaker != candidates.end())
        result.lines.push_back(std::string(MODULE_NAME) + " disagrees about " + breaker->fileName +
                               ": it loaded nevertheless");
    result.agrees = result.lines.empty();
    if (result.agrees)
        result.lines.push_back(std::string(MODULE_NAME) +
                               " agrees: its log and its table match every verdict above");
    result.table = read.definitions;
    result.answered = true;
    return result;
}

void AddTable(const std::vector<Definition>& table, const char* source, bool verbose,
              ScanReport* report) {
    report->lines.push_back("");
    report->lines.push_back("functions the host will see (" + std::string(source) +
                            "): " + std::to_string(table.size()));
    const std::vector<std::string> rows = DefinitionTable(table);
    const std::size_t shownRows =
        verbose ? rows.size() : std::min<std::size_t>(rows.size(), 1 + TABLE_ROWS);
    report->lines.insert(report->lines.end(), rows.begin(),
                         rows.begin() + static_cast<std::ptrdiff_t>(shownRows));
    if (shownRows < rows.size())
        report->lines.push_back("... and " + std::to_string(rows.size() - shownRows) +
                                " more functions (-v lists them all)");
}

} // namespace

std::wstring ScannedDirectory(const std::wstring& given) {
    // "C:\dir\" on a command line reaches us as C:\dir" (the backslash escapes the quote).
    std::wstring named = given;
    if (!named.empty() && named.back() == L'"')
        named.back() = L'\\';
    std::wstring directory = WithSlash(FullPath(named));
    const DWORD attributes =
        directory.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(directory.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return {};
    return directory;
}

ScanReport ScanDirectory(const std::wstring& given, const ScanOptions& options) {
    ScanReport report;
    const std::wstring directory = ScannedDirectory(given);
    if (directory.empty()) {
        report.lines.push_back("'" + ToAnsi(given) + "' is not a directory");
        report.passed = false;
        return report;
    }
    std::vector<Candidate> candidates = ListCandidates(directory);
    const bool moduleThere = std::any_of(candidates.begin(), candidates.end(),
                                         [](const Candidate& c) { return c.fate == Fate::Module; });
    for (Candidate& c : candidates)
        if (c.fate != Fate::Module)
            Assess(&c, directory, options.ended);
    worker::Subject("");
    for (Candidate& c : candidates)
        CheckCandidate(&c, options);
    RenameAndNumber(&candidates);
    report.lines.push_back(ToAnsi(directory) + ": " + std::to_string(candidates.size()) +
                           (candidates.size() == 1 ? " file" : " files") +
                           " named *.dll, in the order brindlecast.dll lists them");
    AddVerdicts(candidates, options, &report);
    const bool plugins = std::any_of(candidates.begin(), candidates.end(),
                                     [](const Candidate& c) { return c.fate != Fate::Module; });
    if (!plugins) {
        report.lines.push_back(std::string(options.strict ? "FAIL  " : "note  ") +
                               "no plug-in: the directory holds no other file named *.dll, so "
                               "brindlecast.dll would offer the host no function");
        report.passed = report.passed && !options.strict;
    }
    if (!moduleThere) {
        report.lines.push_back(std::string(options.strict ? "FAIL  " : "note  ") +
                               "brindlecast.dll is not in the directory: the verdicts are those "
                               "of the files alone, not compared with the module's own");
        report.passed = report.passed && !options.strict;
    }
    const std::vector<Definition> computed = ComputedTable(candidates);
    ModuleComparison comparison;
    if (moduleThere)
        comparison = CompareWithModule(candidates, directory, options.ended, computed);
    AddTable(comparison.answered ? comparison.table : computed,
             comparison.answered ? "brindlecast.dll's own answers"
             : moduleThere       ? "computed from the files"
                                 : "computed from the files; brindlecast.dll is not in the "
                                   "directory",
             options.verbose, &report);
    const bool namesShared = WarnSharedNames(candidates, &report.lines);
    report.lines.insert(report.lines.end(), comparison.lines.begin(), comparison.lines.end());
    report.passed = report.passed && comparison.agrees && !namesShared;
    return report;
}

} // namespace exthost
