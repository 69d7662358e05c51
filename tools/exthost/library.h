#pragma once
// An external function library as a host sees it: the loaded module, its seven entry points and
// the definitions of its functions.

#include "extfunc.h"
#include "pluginrules/candidates.h"
#include "platform/seh_guard.h"
#include "pluginrules/entry_points.h"
#include "win_util.h"

#include <windows.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace exthost {

// The seven entry points, their table and binding: the module's own.
using bc::rules::BindEntryPoints;
using bc::rules::ENTRY_POINTS;
using bc::rules::EntryPointName;
using bc::rules::EntryPoints;

// How one call of an entry point ended: what it answered, how many bytes of arguments it
// removed from the stack, and whether a structured exception (RaiseException) ended it.
struct EntryCall {
    int32_t result = 0;
    int32_t bytesPopped = 0;
    bool raised = false;
    bool fault = false; // what was raised is a processor fault (caught only when asked)
    uint32_t code = 0;  // the exception code, when raised
};

// Calls entry with the 32-bit arguments under the structured-exception guard and through the
// stack-measuring thunk, so that neither a raise nor a callee of the wrong calling convention
// can take exthost down. step ("user_definition(3)") is what a worker reports while it runs.
// With GuardScope::EVERYTHING processor faults are caught too, as brindlecast.dll catches them
// while it reads a plug-in.
EntryCall CallEntry(const std::string& step, const void* entry, const std::vector<int32_t>& args,
                    bc::platform::GuardScope scope = bc::platform::GuardScope::RAISED_EXCEPTIONS);

// An entry point that takes no arguments (version_info, funcversion_info), called as above.
EntryCall
CallVersionEntry(const char* name, const void* entry,
                 bc::platform::GuardScope scope = bc::platform::GuardScope::RAISED_EXCEPTIONS);

// What a raised code is: "a C++ exception of an MSVC-built module", "a Delphi exception", ...
std::string ExceptionKind(uint32_t code);
// What a processor fault is: "an access violation", "a stack overflow", ...
std::string FaultKind(uint32_t code);
// "0xE06D7363"
std::string HexCode(uint32_t code);

// One function as user_definition described it.
struct Definition {
    int32_t index = 0;
    FunctionDefinition values{};
    std::string name; // value 1, read safely; "(unreadable)" when it cannot be read
    bool nameReadable = false;
    std::string description; // value 6 under the reference host's conventions, if readable
    bool descriptionReadable = false;
};

// brindlecast.dll's limit: a library that has not answered 0 by then never will.
constexpr int32_t MAX_FUNCTIONS = EXTFUNC_MAX_FUNCTIONS;
// The module reads a name up to its NUL, however long: so does exthost.
constexpr std::size_t ANY_LENGTH = std::string::npos;

// How reading the definitions ended.
struct DefinitionRead {
    std::vector<Definition> definitions;
    bool capped = false; // MAX_FUNCTIONS functions and still no 0
    bool raised = false; // user_definition(raisedAt) raised exceptionCode
    bool fault = false;  // ... a processor fault
    int32_t raisedAt = 0;
    uint32_t exceptionCode = 0;
    int32_t bytesPopped = 0; // by the first call; 44 for a stdcall user_definition
};

constexpr int32_t USER_DEFINITION_ARGUMENT_BYTES = 4 * (1 + FUNCTIONDEFINITION_VALUE_COUNT);

// Calls user_definition with 0, 1, 2, ... until it answers 0 or raises; a library that still
// answers for index MAX_FUNCTIONS never ends (capped), exactly MAX_FUNCTIONS functions are fine.
DefinitionRead
ReadDefinitions(PFN_USER_DEFINITION userDefinition,
                bc::platform::GuardScope scope = bc::platform::GuardScope::RAISED_EXCEPTIONS);

// Why the read did not end with an answer of 0 (an exception, the limit), or "" when it did.
std::string DefinitionReadProblem(const DefinitionRead& read);

// The bytes of a name that a text may hold and a table may show.
constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DELETE_CHARACTER = 0x7F;

// The name with its control characters written as C escapes ("new\nline"), so that it stays on
// one line of a table or a log.
std::string Escaped(const std::string& name);

// The table 'list' prints: a heading, then one line per definition with its ten values.
std::vector<std::string> DefinitionTable(const std::vector<Definition>& definitions);

// Calls user_definition(index) once more; false when it answers 0 or raises.
bool ReadDefinition(PFN_USER_DEFINITION userDefinition, int32_t index, Definition* d);

// How brindlecast.dll loads a plug-in, and so how exthost loads every library.
using bc::rules::PLUGIN_LOAD_FLAGS;
// How a host loads brindlecast.dll: the standard search order, the executable's directory first.
constexpr DWORD HOST_LOAD_FLAGS = 0;

// A loaded plug-in; its DllMain runs again when it is freed, and a worker reports that step.
class PluginHandle : public ModuleHandle {
public:
    PluginHandle() = default;
    explicit PluginHandle(HMODULE module) : ModuleHandle(module) {}
    explicit PluginHandle(ModuleHandle module) : ModuleHandle(std::move(module)) {}
    ~PluginHandle();
    PluginHandle(PluginHandle&&) = default;
    PluginHandle& operator=(PluginHandle&&) = default;
};

// Loads the library at fullPath with PLUGIN_LOAD_FLAGS and the system's error boxes suppressed.
// On failure the handle is empty and *error holds the system's error code.
PluginHandle LoadAsPlugin(const std::wstring& fullPath, DWORD* error);

// A module loaded by full path with its entry points bound.
class Library {
public:
    // Loads path (made absolute) the way brindlecast.dll loads a plug-in, or, when it is a copy
    // of brindlecast.dll, the way a host loads it. On failure answers false and leaves the reason
    // in *error.
    bool Load(const std::wstring& path, std::string* error);

    const EntryPoints& Entry() const { return entry_; }
    HMODULE Module() const { return module_.Get(); }
    const std::wstring& Path() const { return path_; }

private:
    PluginHandle module_;
    EntryPoints entry_;
    std::wstring path_;
};

// What korbat_external finds in its result before it writes one: a NaN of a pattern no
// computation gives, so that an answer of success that wrote nothing shows.
void MarkUnwritten(double* result);
bool StillUnwritten(double result);
// The words for it.
constexpr const char* UNWRITTEN_RESULT =
    "korbat_external answered 1 but wrote no result; write the result through the second "
    "argument before answering success";

// korbat_external's inputs and result as a host passes them, each surrounded by guard bytes: a
// function that writes outside its result, or past or into its inputs, corrupts a host's memory.
class GuardedArguments {
public:
    explicit GuardedArguments(const std::vector<double>& inputs);
    GuardedArguments(const GuardedArguments&) = delete;
    GuardedArguments& operator=(const GuardedArguments&) = delete;

    const ExtInputs* Inputs() const { return &inputs_; }
    double* Result() { return &result_[GUARD_VALUES]; }
    // What changed outside the result: "8 bytes before its result", "input 1", ...; empty when
    // nothing did.
    std::vector<std::string> Trespasses() const;

private:
    // Guard doubles on each side: 64 bytes, more than an off-by-a-few write reaches.
    static constexpr std::size_t GUARD_VALUES = 8;

    std::vector<double> given_;
    std::vector<double> result_;
    std::vector<double> values_;
    ExtInputs inputs_;
};

// "korbat_external wrote outside its result and inputs, into ...: memory of the host's"
std::string TrespassText(const std::vector<std::string>& trespasses);

// The reference host's global record: sentinels, message callback, the rest zero.
HostGlobals MakeHostGlobals(EXTFUNC_MESSAGE_CALLBACK callback);

} // namespace exthost
