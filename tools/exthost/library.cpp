/*
 * Loads a library into this process, calls its entry points and turns what they answer into values
 * and text for the commands. Calls to entry points all pass through CallEntry, which names the
 * step to the worker and then runs the stack probe under the SEH guard, so an exception comes back
 * as fields of an EntryCall. Library::Load binds the entry points only once the module is loaded,
 * and ReadDefinitions then asks for one index after another and copies the texts out of the
 * plug-in's memory. GuardedArguments surrounds an evaluation's result and inputs with known bytes,
 * which are compared once the call has returned.
 */
#include "library.h"

#include "platform/error_mode.h"
#include "pluginrules/definition_walk.h"
#include "pluginrules/module_marker.h"
#include "platform/seh_guard.h"
#include "platform/stdcall_probe.h"
#include "worker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace exthost {

namespace {

// Carries a call through the guard's single context pointer. args points into the caller's vector,
// which must outlive the call.
struct GuardedCall {
    const void* entry;
    const int32_t* args;
    int argCount;
    bc::platform::ProbedCall outcome;
};

// Assigns outcome only when the entry point returns; an exception leaves it zeroed.
void RunProbed(void* context) {
    GuardedCall* call = static_cast<GuardedCall*>(context);
    call->outcome = bc::platform::CallProbingStack(call->entry, call->args, call->argCount);
}

} // namespace

// Each argument is one 32-bit stack slot, pointers included, so a __stdcall entry point pops 4
// bytes for each: user_definition with its eleven arguments pops 44, and a C one pops 0.
EntryCall CallEntry(const std::string& step, const void* entry, const std::vector<int32_t>& args,
                    bc::platform::GuardScope scope) {
    // Named before the call, so that the step is already known if the entry point ends the
    // process.
    worker::Step(step);
    GuardedCall call{entry, args.data(), static_cast<int>(args.size()), {}};
    const bc::platform::GuardOutcome guard =
        bc::platform::CallUnderSehGuard(RunProbed, &call, scope);
    EntryCall result;
    result.raised = guard.raised;
    result.fault = guard.fault;
    result.code = guard.code;
    // After an exception there is no answer and no stack count, so both fields keep their
    // defaults; callers must look at raised first.
    if (!guard.raised) {
        result.result = call.outcome.result;
        result.bytesPopped = call.outcome.bytesPopped;
    }
    return result;
}

// With no arguments both calling conventions pop 0 bytes, so bytesPopped says nothing about the
// convention here.
EntryCall CallVersionEntry(const char* name, const void* entry, bc::platform::GuardScope scope) {
    return CallEntry(name, entry, {}, scope);
}

std::string FaultKind(uint32_t code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return "an access violation";
    case EXCEPTION_STACK_OVERFLOW:
        return "a stack overflow";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return "an integer division by zero";
    default:
        return "the processor fault " + HexCode(code);
    }
}

// The default text claims a deliberate raise whatever the code is, which is why
// DefinitionReadProblem sends processor faults to FaultKind first.
std::string ExceptionKind(uint32_t code) {
    switch (code) {
    case bc::platform::MSVC_CPP_EXCEPTION_CODE:
        return "a C++ exception of an MSVC-built module";
    case bc::platform::DELPHI_EXCEPTION_CODE:
        return "a Delphi exception";
    case bc::platform::CPPBUILDER_EXCEPTION_CODE:
        return "a C++Builder exception";
    default:
        return "an exception raised through the system (RaiseException) with a code of the "
               "plug-in's own";
    }
}

// Pads to eight digits, so an access violation reads 0xC0000005; those ten characters and the
// terminator fit the buffer.
std::string HexCode(uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

namespace {

// Lossless only in a 32-bit process, where a pointer fills exactly one argument slot.
template <typename T> int32_t Address(T* pointer) {
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(pointer));
}

// One call of user_definition; the ten values land in d->values.
EntryCall
CallUserDefinition(PFN_USER_DEFINITION userDefinition, int32_t index, Definition* d,
                   bc::platform::GuardScope scope = bc::platform::GuardScope::RAISED_EXCEPTIONS) {
    FunctionDefinition& v = d->values;
    d->index = index;
    // The order is that of the interface's parameters: id is the sixth argument, between value4
    // and value6. The library writes through these addresses, so *d must stay in place until the
    // call returns.
    return CallEntry(std::string(EXTFUNC_NAME_USER_DEFINITION) + "(" + std::to_string(index) + ")",
                     reinterpret_cast<const void*>(userDefinition),
                     {index, Address(&v.name), Address(&v.value2), Address(&v.value3),
                      Address(&v.value4), Address(&v.id), Address(&v.value6), Address(&v.value7),
                      Address(&v.value8), Address(&v.value9), Address(&v.value10)},
                     scope);
}

// Copies both texts into strings of our own, so that later printing does not touch the plug-in's
// memory. Call it only after user_definition answered nonzero. The name gets a placeholder when it
// can't be read, so test nameReadable, not the text.
void ReadTexts(Definition* d) {
    d->nameReadable = ReadLibraryText(FUNCTIONDEFINITION_NAME(d->values), ANY_LENGTH, &d->name);
    if (!d->nameReadable)
        d->name = "(unreadable)";
    d->descriptionReadable =
        ReadLibraryText(FUNCTIONDEFINITION_DESCRIPTION(d->values), ANY_LENGTH, &d->description);
    if (!d->descriptionReadable)
        d->description.clear();
}

} // namespace

// ask and keep share the one Definition d: keep must run after the ask that answered DEFINED and
// before the next ask, which resets d. An exception ends the walk, but the definitions kept before
// it stay in the result, with raisedAt telling where it stopped.
DefinitionRead ReadDefinitions(PFN_USER_DEFINITION userDefinition, bc::platform::GuardScope scope) {
    DefinitionRead read;
    Definition d;
    const auto ask = [&](int32_t index) {
        // Starts from fresh values, so that a field the library leaves unset does not show the
        // previous function's value. It also makes d usable again after keep has moved from it.
        d = Definition{};
        const EntryCall call = CallUserDefinition(userDefinition, index, &d, scope);
        if (call.raised) {
            read.raised = true;
            read.fault = call.fault;
            read.raisedAt = index;
            read.exceptionCode = call.code;
            return bc::rules::DefinitionAnswer::STOPPED;
        }
        // Index 0 is enough to show the convention, and it counts even when the answer is 0 and
        // the list is empty.
        if (index == 0)
            read.bytesPopped = call.bytesPopped;
        return call.result ? bc::rules::DefinitionAnswer::DEFINED
                           : bc::rules::DefinitionAnswer::END;
    };
    const auto keep = [&](int32_t) {
        ReadTexts(&d);
        read.definitions.push_back(std::move(d));
    };
    // As the module walks them, so that exthost keeps what the module keeps.
    read.capped = bc::rules::WalkDefinitions(ask, keep) == bc::rules::DefinitionsEnd::CAPPED;
    return read;
}

std::string DefinitionReadProblem(const DefinitionRead& read) {
    // A fault sets raised as well, so it has to be tested first. Empty text means that the walk
    // met neither an exception nor the cap.
    if (read.fault)
        return std::string(EXTFUNC_NAME_USER_DEFINITION) + "(" + std::to_string(read.raisedAt) +
               ") faulted: " + FaultKind(read.exceptionCode);
    if (read.raised)
        return std::string(EXTFUNC_NAME_USER_DEFINITION) + "(" + std::to_string(read.raisedAt) +
               ") raised " + HexCode(read.exceptionCode) + ", " + ExceptionKind(read.exceptionCode);
    if (read.capped)
        return std::string(EXTFUNC_NAME_USER_DEFINITION) + " never answered 0: stopped after " +
               std::to_string(MAX_FUNCTIONS) +
               " functions, the most one library may define (EXTFUNC_MAX_FUNCTIONS)";
    return {};
}

namespace {

// Longer text is returned whole, never cut; the test also keeps the unsigned subtraction from
// wrapping.
std::string Padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string RightAligned(long long value, std::size_t width) {
    const std::string text = std::to_string(value);
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

} // namespace

namespace {

std::string Hex2(unsigned char c) {
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02X", c);
    return text;
}

} // namespace

// The bytes are taken as unsigned, so those from 0x80 up do not count as below FIRST_PRINTABLE and
// pass through unchanged. A backslash is not doubled, so the text is for reading and can't be
// turned back into the name with certainty.
std::string Escaped(const std::string& name) {
    std::string text;
    for (unsigned char c : name) {
        if (c == '\n')
            text += "\\n";
        else if (c == '\r')
            text += "\\r";
        else if (c == '\t')
            text += "\\t";
        else if (c < FIRST_PRINTABLE || c == DELETE_CHARACTER)
            text += Hex2(c);
        else
            text += static_cast<char>(c);
    }
    return text;
}

std::vector<std::string> DefinitionTable(const std::vector<Definition>& definitions) {
    // Wide enough for the heading "name" itself. The names are measured as escaped, since that is
    // how they are printed: a tab takes two columns.
    std::size_t nameWidth = 4;
    for (const Definition& d : definitions)
        nameWidth = std::max(nameWidth, Escaped(d.name).size());
    std::vector<std::string> lines;
    // The heading's spacing matches the rows below: 5 for index, 7 for id, two spaces, the name,
    // then 6 for each value. Change the widths in both places.
    lines.push_back("index     id  " + Padded("name", nameWidth) +
                    "    v2    v3    v4    v7    v8    v9   v10  v6 (description)");
    for (const Definition& d : definitions) {
        const FunctionDefinition& v = d.values;
        std::string line = RightAligned(d.index, 5) + RightAligned(v.id, 7) + "  " +
                           Padded(Escaped(d.name), nameWidth);
        for (int32_t value :
             {v.value2, v.value3, v.value4, v.value7, v.value8, v.value9, v.value10})
            line += RightAligned(value, 6);
        // A null value6 prints as 0, while a description that is there but unreadable prints as
        // nothing, because ReadTexts cleared it.
        line += "  " + (v.value6 == 0 ? std::string("0") : d.description);
        lines.push_back(line);
    }
    return lines;
}

// Answers false both for an exception and for an answer of 0. *d is overwritten either way, and
// its texts are filled in only on success.
bool ReadDefinition(PFN_USER_DEFINITION userDefinition, int32_t index, Definition* d) {
    *d = Definition{};
    const EntryCall call = CallUserDefinition(userDefinition, index, d);
    if (call.raised || !call.result)
        return false;
    ReadTexts(d);
    return true;
}

// A destructor's body runs before its bases and members are destroyed, so the step is named before
// they release the module. An empty handle has nothing to free and names no step.
PluginHandle::~PluginHandle() {
    if (*this)
        worker::Step("DllMain (DLL_PROCESS_DETACH, as the plug-in is freed)");
}

namespace {

// A host's load of brindlecast.dll, with the standard search order.
PluginHandle LoadAsHost(const std::wstring& fullPath, DWORD* error) {
    bc::ThreadErrorModeScope quiet;
    worker::Step("DllMain");
    // The error code must be fetched right after the load, since later system calls may replace
    // it.
    PluginHandle module(LoadLibraryExW(fullPath.c_str(), nullptr, HOST_LOAD_FLAGS));
    *error = module ? 0 : GetLastError();
    return module;
}

} // namespace

PluginHandle LoadAsPlugin(const std::wstring& fullPath, DWORD* error) {
    worker::Step("DllMain");
    PluginHandle module(bc::rules::LoadPluginModule(fullPath));
    *error = module ? 0 : GetLastError();
    return module;
}

// On false *error holds the text to show and entry_ is not bound; path_ has already changed by
// then.
bool Library::Load(const std::wstring& path, std::string* error) {
    path_ = FullPath(path);
    if (path_.empty()) {
        *error = "not a usable file name";
        return false;
    }
    // LoadLibrary reports a file that is not there as a missing module (126), which reads like a
    // missing dependency; say what it is.
    const DWORD attributes = GetFileAttributesW(path_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // For a directory the attributes were read without error, so GetLastError would tell
        // nothing; code 0 selects the fixed text.
        const DWORD code = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
        *error = code ? SystemErrorText(code) : "it is a directory";
        return false;
    }
    DWORD code = 0;
    // A host loads brindlecast.dll itself with the standard search order, which finds the
    // runtime DLLs of its shared-unwinder build beside the host's executable.
    module_ = bc::rules::CarriesMultiplexerMarker(path_) ? LoadAsHost(path_, &code)
                                                         : LoadAsPlugin(path_, &code);
    if (!module_) {
        // The fixed text takes 32 characters and an unsigned long at most 10 digits, so the prefix
        // fits. An ordinary code such as 126 gets only the system's text; the exception codes
        // tested below add what left DllMain.
        char prefix[64];
        std::snprintf(prefix, sizeof prefix,
                      "LoadLibrary failed with error %lu: ", static_cast<unsigned long>(code));
        *error = prefix + SystemErrorText(code);
        // Wine's loader fails the load with the code of an exception that left DllMain.
        if (code >= 0x80000000u || code == bc::platform::DELPHI_EXCEPTION_CODE ||
            code == bc::platform::CPPBUILDER_EXCEPTION_CODE)
            *error +=
                " (" + HexCode(code) + ": " + ExceptionKind(code) + " left the library's DllMain)";
        return false;
    }
    // These addresses point into the module, so they hold only as long as module_ keeps it loaded.
    entry_ = BindEntryPoints(module_.Get());
    return true;
}

namespace {

// A quiet NaN: the x87 unit would change a signalling one on its way through.
constexpr uint64_t UNWRITTEN_RESULT_BITS = 0x7FF8DEADBEEF0BADull;

} // namespace

void MarkUnwritten(double* result) {
    std::memcpy(result, &UNWRITTEN_RESULT_BITS, sizeof *result);
}

// A NaN is unequal even to itself, so the bits are compared. A NaN that the function computed
// counts as written unless it has this very pattern.
bool StillUnwritten(double result) {
    uint64_t bits;
    std::memcpy(&bits, &result, sizeof bits);
    return bits == UNWRITTEN_RESULT_BITS;
}

namespace {

constexpr unsigned char GUARD_BYTE = 0xA5;

// How far the changed bytes of a guard reach from the guarded values: 0 when none changed.
// fromEnd: the guard lies before them, so its last byte is the nearest.
std::size_t ChangedExtent(const double* guard, std::size_t count, bool fromEnd) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(guard);
    const std::size_t size = count * sizeof(double);
    // Goes from the farthest byte inwards, so the first changed byte gives the extent, and
    // unchanged bytes nearer than it are included. In a guard of 32 bytes, a change to bytes 0 to
    // 7 gives 8 after the values; before them it is bytes 24 to 31 that give 8.
    for (std::size_t reach = size; reach > 0; --reach) {
        const std::size_t at = fromEnd ? size - reach : reach - 1;
        if (bytes[at] != GUARD_BYTE)
            return reach;
    }
    return 0;
}

std::string Bytes(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

} // namespace

// Both arrays are laid out as guard, values, guard; three inputs make values_ 2 * GUARD_VALUES + 3
// long. The fill comes first, because it covers the middle too and would erase the mark and the
// inputs. inputs_ keeps a pointer into values_, which must therefore not be resized.
GuardedArguments::GuardedArguments(const std::vector<double>& inputs)
    : given_(inputs), result_(2 * GUARD_VALUES + 1), values_(2 * GUARD_VALUES + inputs.size()) {
    std::memset(result_.data(), GUARD_BYTE, result_.size() * sizeof(double));
    std::memset(values_.data(), GUARD_BYTE, values_.size() * sizeof(double));
    MarkUnwritten(Result());
    std::copy(inputs.begin(), inputs.end(), values_.begin() + GUARD_VALUES);
    // With no inputs the pointer still points between the guards: a read or write of a first
    // input lands in the guard after them.
    inputs_ = ExtInputs{static_cast<int32_t>(inputs.size()), &values_[GUARD_VALUES]};
}

// Call it after the evaluation; an empty list means no difference was found. A whole double
// written just past the result reads "the 8 bytes after its result", and inputs are numbered from
// 1.
std::vector<std::string> GuardedArguments::Trespasses() const {
    std::vector<std::string> found;
    const auto side = [&found](const double* guard, bool before, const char* what) {
        if (const std::size_t extent = ChangedExtent(guard, GUARD_VALUES, before))
            found.push_back("the " + Bytes(extent) + (before ? " before " : " after ") + what);
    };
    side(&result_[0], true, "its result");
    side(&result_[GUARD_VALUES + 1], false, "its result");
    side(&values_[0], true, "its inputs");
    side(&values_[GUARD_VALUES + given_.size()], false, "its inputs");
    for (std::size_t i = 0; i < given_.size(); ++i)
        // The bits are compared, not the values: an input written over, even with a NaN or -0, is
        // changed. NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
        if (std::memcmp(&values_[GUARD_VALUES + i], &given_[i], sizeof(double)) != 0)
            found.push_back("input " + std::to_string(i + 1));
    return found;
}

// Joins three parts as "a, b and c". The list must not be empty, or the sentence names no place;
// CheckEvaluated tests that first.
std::string TrespassText(const std::vector<std::string>& trespasses) {
    std::string text = "korbat_external wrote outside its result: into ";
    for (std::size_t i = 0; i < trespasses.size(); ++i)
        text += (i == 0 ? "" : i + 1 == trespasses.size() ? " and " : ", ") + trespasses[i];
    return text + ", memory of the host's that the function must leave as it is (only the double "
                  "its second argument points to is its to write)";
}

// Fields not set here are zero. The library is given the address of the caller's copy, so that
// copy has to live through the whole run, as it does in CheckRun.
HostGlobals MakeHostGlobals(EXTFUNC_MESSAGE_CALLBACK callback) {
    HostGlobals g{};
    g.startSentinel = HOSTGLOBALS_START_SENTINEL;
    g.messageCallback = callback;
    g.endSentinel = HOSTGLOBALS_END_SENTINEL;
    return g;
}

} // namespace exthost
