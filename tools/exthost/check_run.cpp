// The versions, the calling convention and one simulation run, played as a host plays them.

#include "check_parts.h"
#include "win_util.h"

namespace exthost {

namespace {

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

} // namespace

bool Raised(const std::string& call, uint32_t code, const char* consequence, Findings& out) {
    out.Fail(call + " raised " + HexCode(code) + ", " + ExceptionKind(code) + consequence +
             CATCH_EVERYTHING);
    return false;
}

bool CheckVersions(const EntryPoints& entry, Findings& out) {
    if (entry.versionInfo) {
        const EntryCall call = CallVersionEntry(EXTFUNC_NAME_VERSION_INFO,
                                                reinterpret_cast<const void*>(entry.versionInfo));
        if (call.raised)
            return Raised(EXTFUNC_NAME_VERSION_INFO, call.code, FAILED_TO_LOAD, out);
        if (call.result == EXTFUNC_VERSION)
            out.Ok("version_info answers " + Number(call.result) + ", the interface version");
        else
            out.Fail("version_info answers " + Number(call.result) + ", not " +
                     Number(EXTFUNC_VERSION) +
                     "; brindlecast.dll logs \"Version mismatch - not loading\" and drops it");
    }
    if (entry.funcVersionInfo) {
        const EntryCall call = CallVersionEntry(
            EXTFUNC_NAME_FUNCVERSION_INFO, reinterpret_cast<const void*>(entry.funcVersionInfo));
        if (call.raised)
            return Raised(EXTFUNC_NAME_FUNCVERSION_INFO, call.code, FAILED_TO_LOAD, out);
        out.Ok("funcversion_info answers " + Number(call.result));
    }
    return true;
}

bool CheckConvention(const std::string& name, int32_t popped, int32_t expected, Findings& out) {
    if (popped == expected)
        return true;
    if (popped == 0)
        out.Fail(name + " uses the C calling convention (it leaves its arguments on the stack, "
                        "which unbalances the host's): declare it EXTFUNC_CALL / __stdcall");
    else
        out.Fail(name + " removes " + Number(popped) + " bytes of arguments from the stack, not " +
                 Number(expected) + ": declare it exactly as extfunc.h does (EXTFUNC_CALL)");
    return false;
}

namespace {

// The most inputs the second evaluation passes; a function that needs more is asked with none only.
constexpr int32_t MAX_CHECKED_INPUTS = 64;
// What each of those inputs is: inside the domain of most functions.
constexpr double CHECKED_INPUT = 1;

std::string InputsText(std::size_t count) {
    return count == 0 ? "no inputs"
                      : std::to_string(count) + (count == 1 ? " input" : " inputs") + " of " +
                            std::to_string(static_cast<int>(CHECKED_INPUT));
}

// What an exception raised by an entry point of the run meets.
const char UNCAUGHT_IN_RUN[] =
    "; brindlecast.dll does not catch an exception there: it reaches the host, which may end";

// What an evaluation that returned left behind: writes outside its result, or a success
// without one.
void CheckEvaluated(const EntryCall& call, GuardedArguments& args, std::size_t inputs,
                    Findings& out) {
    const std::vector<std::string> trespasses = args.Trespasses();
    if (!trespasses.empty())
        out.Fail("asked with " + InputsText(inputs) + ", " + TrespassText(trespasses));
    if (call.result == EXTFUNC_RESULT_OK && StillUnwritten(*args.Result()))
        out.Fail("asked with " + InputsText(inputs) + ", " + UNWRITTEN_RESULT);
}

// One more evaluation of the first function, with as many inputs as it takes at least, so that
// a function that refuses no inputs runs too; both look for writes outside the result.
void CheckEvaluation(const EntryPoints& entry, int32_t id, const std::vector<double>& inputs,
                     Findings& out) {
    GuardedArguments args(inputs);
    const EntryCall call =
        CallEntry(std::string(EXTFUNC_NAME_KORBAT_EXTERNAL) + "(" + std::to_string(id) + ")",
                  reinterpret_cast<const void*>(entry.korbatExternal),
                  {Address(args.Inputs()), Address(args.Result()), id});
    if (call.raised) {
        Raised(EXTFUNC_NAME_KORBAT_EXTERNAL, call.code, UNCAUGHT_IN_RUN, out);
        return;
    }
    CheckEvaluated(call, args, inputs.size(), out);
}

} // namespace

// Each entry point that takes arguments shows its calling convention here.
bool CheckRun(const EntryPoints& entry, const std::vector<Definition>& definitions, Findings& out) {
    ReceivedMessages().clear();
    HostGlobals globals = MakeHostGlobals(CollectHostMessage);
    const int32_t id = definitions.empty() ? 0 : definitions.front().values.id;
    const int32_t least = definitions.empty() ? 0 : definitions.front().values.value2;
    GuardedArguments none({});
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
         {Address(none.Inputs()), Address(none.Result()), id}},
        {EXTFUNC_NAME_SIMULATION_SHUTDOWN,
         reinterpret_cast<const void*>(entry.simulationShutdown),
         {EXTHOST_FIRST_RUN}},
    };
    bool conventionsHold = true;
    for (const auto& c : calls) {
        if (!c.address)
            continue;
        const bool evaluation = c.address == reinterpret_cast<const void*>(entry.korbatExternal);
        const EntryCall call = CallEntry(c.name, c.address, c.args);
        if (call.raised) {
            Raised(c.name, call.code, UNCAUGHT_IN_RUN, out);
            continue;
        }
        conventionsHold &=
            CheckConvention(c.name, call.bytesPopped, static_cast<int32_t>(4 * c.args.size()), out);
        if (!evaluation)
            continue;
        CheckEvaluated(call, none, 0, out);
        // Within the run, as a host evaluates: after set-up, before shut-down; for a function
        // that refused no inputs.
        if (call.result != EXTFUNC_RESULT_OK && !definitions.empty() && least > 0 &&
            least <= MAX_CHECKED_INPUTS)
            CheckEvaluation(entry, id, std::vector<double>(least, CHECKED_INPUT), out);
    }
    for (const std::string& message : ReceivedMessages())
        out.Note("the library sent host message " + message);
    return conventionsHold;
}

} // namespace exthost
