#include "check.h"

#include "check_parts.h"
#include "library.h"
#include "pe_image.h"
#include "runtime_dlls.h"
#include "win_util.h"

#include "pluginrules/module_marker.h"

#include <algorithm>

namespace exthost {

const char* const SKIPPED_SILENTLY = "; brindlecast.dll skips such a file without a log line";
const char* const FAILED_TO_LOAD = "; brindlecast.dll logs Failed to load and drops the plug-in";
const char* const CATCH_EVERYTHING = "; catch every exception inside each entry point and answer 0";

namespace {

// A copy of the multiplexer, recognised by the resource every build of it carries.
const char* const ANOTHER_COPY = "another copy of brindlecast.dll: the module skips it";

// The functions, read as the module reads them, then read again at every later moment the
// module would read them.
// Answers whether the definitions ended as they should (no exception, no runaway).
bool CheckFunctions(const EntryPoints& entry, HMODULE module, Findings& out) {
    const DefinitionRead read = ReadDefinitions(entry.userDefinition);
    bool conventionsHold = true;
    if (!(read.raised && read.raisedAt == 0))
        conventionsHold = CheckConvention(EXTFUNC_NAME_USER_DEFINITION, read.bytesPopped,
                                          USER_DEFINITION_ARGUMENT_BYTES, out);
    std::vector<bool> changed = CheckFunctionList(read.definitions, module, out);
    if (read.raised) {
        out.Fail(DefinitionReadProblem(read) + FAILED_TO_LOAD + CATCH_EVERYTHING);
        return false;
    }
    if (read.capped)
        out.Fail(DefinitionReadProblem(read) + FAILED_TO_LOAD);
    CheckNamesStay(read.definitions, &changed, "once every definition was read", out);
    CheckNamesRepeat(entry.userDefinition, read.definitions, &changed, out);
    for (const auto& [name, address] :
         {std::make_pair(EXTFUNC_NAME_VERSION_INFO,
                         reinterpret_cast<const void*>(entry.versionInfo)),
          std::make_pair(EXTFUNC_NAME_FUNCVERSION_INFO,
                         reinterpret_cast<const void*>(entry.funcVersionInfo))})
        if (address)
            CallVersionEntry(name, address);
    CheckNamesStay(read.definitions, &changed, "after version_info and funcversion_info", out);
    conventionsHold &= CheckRun(entry, read.definitions, out);
    CheckNamesStay(read.definitions, &changed,
                   "after set_gv, simulation_setup, korbat_external and simulation_shutdown", out);
    out.FlushFunctionFindings();
    if (conventionsHold)
        out.Ok("the entry points that take arguments use the stdcall convention (EXTFUNC_CALL)");
    return !read.capped;
}

// Answers whether the plug-in loaded, answered its versions and ended its definitions: then it
// is worth loading again.
bool CheckLoaded(const std::wstring& path, const PeImage& image, Findings& out) {
    DWORD code = 0;
    const PluginHandle module = LoadAsPlugin(path, &code);
    if (!module) {
        out.Fail("LoadLibrary failed with error " + Number(code) + ": " + SystemErrorText(code));
        ExplainLoadFailure(image, code, DirectoryOf(path), out);
        return false;
    }
    out.Ok("LoadLibrary succeeded");
    const EntryPoints entry = BindEntryPoints(module.Get());
    CheckBinding(image, entry, DirectoryOf(path), out);
    if (!CheckVersions(entry, out))
        return false;
    return !entry.userDefinition || CheckFunctions(entry, module.Get(), out);
}

// A plug-in that brings the shared unwinder into the process breaks the C++ plug-ins after it.
void CheckRuntimes(const std::wstring& path, const PeImage& image, Findings& out) {
    std::string through;
    if (!BringsSharedUnwinder(image, DirectoryOf(path), &through))
        return;
    const std::wstring directory = DirectoryOf(path);
    out.Fail(SharedUnwinderHazard(
        through, StaticCppPluginsAfter(directory, ToAnsi(path.substr(directory.size() + 1)))));
}

// The file, its headers and exports, then (when the image can load into this 32-bit process)
// the load itself, the versions and the functions.
void CheckFile(const std::wstring& given, const CheckOptions& options, Findings& out) {
    const std::wstring path = FullPath(given);
    if (path.empty()) {
        out.Fail("'" + ToAnsi(given) + "' is not a usable file name");
        return;
    }
    std::vector<unsigned char> bytes;
    if (!ReadWholeFile(path, &bytes, out))
        return;
    PeImage image;
    std::string problem;
    if (!ParsePeImage(bytes.data(), bytes.size(), &image, &problem)) {
        out.Fail("not a DLL: " + problem + SKIPPED_SILENTLY);
        return;
    }
    // brindlecast.dll looks for its own marker before it loads a candidate; loading a copy of it
    // here would start a second multiplexer on this directory.
    if (bc::rules::CarriesMultiplexerMarker(path)) {
        out.Fail(ANOTHER_COPY);
        return;
    }
    const bool loadable = CheckHeaders(image, out);
    CheckExports(image, out);
    CheckRuntimes(path, image, out);
    if (loadable && CheckLoaded(path, image, out))
        CheckReloads(path, options.loadedOnce, out);
}

} // namespace

std::string Number(long long value) {
    return std::to_string(value);
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::wstring DirectoryOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

void Findings::Add(Verdict verdict, const std::string& text) {
    findings_.push_back({verdict, text});
    if (sink_)
        sink_(findings_.back());
}

void Findings::FunctionFinding(const std::string& kind, Verdict verdict, const std::string& text) {
    Tally& tally = tallies_[kind];
    tally.verdict = verdict;
    if (verbose_ || tally.shown < FUNCTION_LINES) {
        ++tally.shown;
        Add(verdict, text);
    } else {
        ++tally.hidden;
    }
}

void Findings::FlushFunctionFindings() {
    for (const auto& [kind, tally] : tallies_)
        if (tally.hidden > 0)
            Add(tally.verdict, "... and " + Number(tally.hidden) + " more " +
                                   (tally.hidden == 1 ? "function" : "functions") +
                                   (kind == "function" ? "" : " with the same finding") +
                                   " (exthost check -v lists every one)");
    tallies_.clear();
}

std::vector<Finding> CheckPlugin(const std::wstring& path, const CheckOptions& options,
                                 const FindingSink& sink) {
    Findings findings(options.verbose, sink);
    CheckFile(path, options, findings);
    return findings.All();
}

bool Passed(const std::vector<Finding>& findings) {
    return std::none_of(findings.begin(), findings.end(),
                        [](const Finding& f) { return f.verdict == Verdict::Fail; });
}

} // namespace exthost
