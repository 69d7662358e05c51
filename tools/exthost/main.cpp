// exthost: a reference host for external function libraries.
//
//   exthost list LIB                          versions and the table of functions
//   exthost call LIB NUMBER A B [NUMBER A B]  set_gv, set-up, each evaluation, shut-down
//   exthost check PLUGIN.dll                  why a file would or would not load as a plug-in
//
// Exit codes: 0 success (check: every finding passed), 1 failure, 2 a bad command line.

#include "check.h"
#include "library.h"
#include "win_util.h"

#include <windows.h>
#include <shellapi.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace exthost {

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

const char USAGE[] =
    "usage:\n"
    "  exthost list LIB                           show the versions and functions of LIB\n"
    "  exthost call LIB NUMBER A B [NUMBER A B]   evaluate function NUMBER with inputs A and B\n"
    "  exthost check PLUGIN.dll                   diagnose a file as a plug-in\n"
    "LIB is an external function library (brindlecast.dll or a single plug-in). NUMBER is the\n"
    "function's id as 'list' shows it; A and B are numbers.\n";

void PrintLine(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
}

int UsageError(const std::string& problem) {
    std::fflush(stdout);
    std::fprintf(stderr, "exthost: %s\n%s", problem.c_str(), USAGE);
    return EXIT_USAGE;
}

int Failure(const std::string& problem) {
    std::fflush(stdout);
    std::fprintf(stderr, "exthost: %s\n", problem.c_str());
    return EXIT_FAILED;
}

// The command line as wide strings; argv[0] is exthost itself.
class Arguments {
public:
    Arguments() : argv_(CommandLineToArgvW(GetCommandLineW(), &count_)) {}
    ~Arguments() { LocalFree(argv_); }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;

    int Count() const { return argv_ ? count_ : 0; }
    std::wstring operator[](int i) const { return argv_[i]; }

private:
    int count_ = 0;
    LPWSTR* argv_;
};

bool ParseInt32(const std::wstring& text, int32_t* value) {
    if (text.empty())
        return false;
    wchar_t* end = nullptr;
    errno = 0;
    const long long parsed = std::wcstoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != L'\0' || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    *value = static_cast<int32_t>(parsed);
    return true;
}

bool ParseDouble(const std::wstring& text, double* value) {
    if (text.empty())
        return false;
    wchar_t* end = nullptr;
    errno = 0;
    const double parsed = std::wcstod(text.c_str(), &end);
    if (errno != 0 || *end != L'\0' || !std::isfinite(parsed))
        return false;
    *value = parsed;
    return true;
}

std::string FormatDouble(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

std::string Padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string RightAligned(long long value, std::size_t width) {
    const std::string text = std::to_string(value);
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Loads LIB and makes sure it is an external function library, or says why not.
bool OpenLibrary(const std::wstring& path, Library* library, std::string* problem) {
    std::string error;
    if (!library->Load(path, &error)) {
        *problem = "cannot load " + ToAnsi(path) + ": " + error +
                   " (run 'exthost check' on it for details)";
        return false;
    }
    if (const char* missing = library->Entry().MissingRequired()) {
        *problem = ToAnsi(library->Path()) +
                   " is not an external function library: it does not "
                   "export " +
                   missing + " (run 'exthost check' on it for details)";
        return false;
    }
    return true;
}

void PrintVersions(const Library& library) {
    const int32_t version = library.Entry().versionInfo();
    const int32_t funcVersion = library.Entry().funcVersionInfo();
    PrintLine("library             " + ToAnsi(library.Path()));
    PrintLine("version_info        " + std::to_string(version) +
              (version == EXTFUNC_VERSION
                   ? " (the interface version)"
                   : " (not the interface version " + std::to_string(EXTFUNC_VERSION) + ")"));
    PrintLine("funcversion_info    " + std::to_string(funcVersion));
}

void PrintDefinitions(const std::vector<Definition>& definitions) {
    std::size_t nameWidth = 4;
    for (const Definition& d : definitions)
        nameWidth = d.name.size() > nameWidth ? d.name.size() : nameWidth;
    PrintLine("index     id  " + Padded("name", nameWidth) +
              "    v2    v3    v4    v7    v8    v9   v10  v6 (description)");
    for (const Definition& d : definitions) {
        const FunctionDefinition& v = d.values;
        std::string line =
            RightAligned(d.index, 5) + RightAligned(v.id, 7) + "  " + Padded(d.name, nameWidth);
        for (int32_t value :
             {v.value2, v.value3, v.value4, v.value7, v.value8, v.value9, v.value10})
            line += RightAligned(value, 6);
        line += "  " + (v.value6 == 0 ? std::string("0") : d.description);
        PrintLine(line);
    }
}

int List(const std::wstring& path) {
    Library library;
    std::string problem;
    if (!OpenLibrary(path, &library, &problem))
        return Failure(problem);
    PrintVersions(library);
    bool capped = false;
    const std::vector<Definition> definitions =
        ReadDefinitions(library.Entry().userDefinition, &capped);
    PrintLine("functions           " + std::to_string(definitions.size()));
    PrintLine("");
    PrintDefinitions(definitions);
    if (capped)
        return Failure("user_definition never answered 0; stopped after " +
                       std::to_string(MAX_FUNCTIONS) + " functions");
    return EXIT_OK;
}

int32_t EXTFUNC_CALL PrintHostMessage(int32_t code, const char* text) {
    std::string message;
    if (!ReadLibraryText(text, MAX_NAME_LENGTH, &message))
        message = "(no readable text)";
    PrintLine("host message " + std::to_string(code) + ": " + message);
    return 1;
}

struct Evaluation {
    int32_t number;
    double a;
    double b;
};

const Definition* FindById(const std::vector<Definition>& definitions, int32_t id) {
    for (const Definition& d : definitions)
        if (d.values.id == id)
            return &d;
    return nullptr;
}

void Evaluate(const Library& library, const std::vector<Definition>& definitions,
              const Evaluation& e) {
    const double inputs[] = {e.a, e.b};
    const ExtInputs args{2, inputs};
    double result = 0;
    const Definition* d = FindById(definitions, e.number);
    const std::string call = "call " + std::to_string(e.number) + "  " + (d ? d->name : "?") + "(" +
                             FormatDouble(e.a) + ", " + FormatDouble(e.b) + ")";
    const std::string unknown = d ? "" : " (no function has id " + std::to_string(e.number) + ")";
    const int32_t answer = library.Entry().korbatExternal(
        static_cast<int32_t>(reinterpret_cast<intptr_t>(&args)),
        static_cast<int32_t>(reinterpret_cast<intptr_t>(&result)), e.number);
    if (answer == EXTFUNC_RESULT_OK)
        PrintLine(call + " = " + FormatDouble(result));
    else
        PrintLine(call + " failed: korbat_external answered " + std::to_string(answer) + unknown);
}

std::string Answer(int32_t value, const char* meaning) {
    return std::to_string(value) + " (" + meaning + ")";
}

int Call(const std::wstring& path, const std::vector<Evaluation>& evaluations) {
    Library library;
    std::string problem;
    if (!OpenLibrary(path, &library, &problem))
        return Failure(problem);
    const EntryPoints& entry = library.Entry();
    PrintVersions(library);
    bool capped = false;
    const std::vector<Definition> definitions = ReadDefinitions(entry.userDefinition, &capped);
    PrintLine("functions           " + std::to_string(definitions.size()));

    HostGlobals globals = MakeHostGlobals(PrintHostMessage);
    const int32_t accepted = entry.setGv ? entry.setGv(&globals) : 1;
    PrintLine("set_gv              " +
              Answer(accepted, accepted ? "record accepted" : "record refused"));
    const int32_t setUp = entry.simulationSetup ? entry.simulationSetup(EXTHOST_FIRST_RUN) : 0;
    PrintLine("simulation_setup    " + Answer(setUp, setUp ? "run 1 set up" : "set-up failed"));
    for (const Evaluation& e : evaluations)
        Evaluate(library, definitions, e);
    const int32_t shutDown =
        entry.simulationShutdown ? entry.simulationShutdown(EXTHOST_FIRST_RUN) : 0;
    PrintLine("simulation_shutdown " +
              Answer(shutDown, shutDown ? "run 1 shut down" : "shut-down failed"));
    return EXIT_OK;
}

int Check(const std::wstring& path) {
    const std::vector<Finding> findings = CheckPlugin(path);
    int failures = 0;
    for (const Finding& f : findings) {
        const char* tag = f.verdict == Verdict::Ok     ? "ok  "
                          : f.verdict == Verdict::Note ? "note"
                                                       : "FAIL";
        failures += f.verdict == Verdict::Fail;
        PrintLine(std::string(tag) + "  " + f.text);
    }
    if (failures == 0) {
        PrintLine("PASS: it loads as an external function library of interface version " +
                  std::to_string(EXTFUNC_VERSION));
        return EXIT_OK;
    }
    PrintLine("FAIL: " + std::to_string(failures) + (failures == 1 ? " problem" : " problems"));
    return EXIT_FAILED;
}

int ParseCall(const Arguments& args) {
    if (args.Count() < 6 || (args.Count() - 3) % 3 != 0)
        return UsageError("call needs LIB and then one or more groups of NUMBER A B");
    std::vector<Evaluation> evaluations;
    for (int i = 3; i < args.Count(); i += 3) {
        Evaluation e{};
        if (!ParseInt32(args[i], &e.number))
            return UsageError("'" + ToAnsi(args[i]) +
                              "' is not a function number (a 32-bit integer)");
        if (!ParseDouble(args[i + 1], &e.a))
            return UsageError("'" + ToAnsi(args[i + 1]) + "' is not a number");
        if (!ParseDouble(args[i + 2], &e.b))
            return UsageError("'" + ToAnsi(args[i + 2]) + "' is not a number");
        evaluations.push_back(e);
    }
    return Call(args[2], evaluations);
}

int Run() {
    const Arguments args;
    if (args.Count() < 2)
        return UsageError("no command given");
    const std::wstring command = args[1];
    if (command == L"list" || command == L"check") {
        if (args.Count() != 3)
            return UsageError(ToAnsi(command) + " takes exactly one file");
        return command == L"list" ? List(args[2]) : Check(args[2]);
    }
    if (command == L"call")
        return ParseCall(args);
    if (command == L"help" || command == L"--help" || command == L"/?") {
        std::fputs(USAGE, stdout);
        return EXIT_OK;
    }
    return UsageError("unknown command '" + ToAnsi(command) + "'");
}

} // namespace

} // namespace exthost

int main() {
    const int code = exthost::Run();
    std::fflush(stdout);
    return code;
}
