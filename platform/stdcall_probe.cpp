#include "platform/stdcall_probe.h"

namespace bc::platform {

ProbedCall CallProbingStack(const void*, const std::int32_t*, int argCount)
{
    // Placeholder until the measuring thunk exists: reports a stdcall callee without calling.
    ProbedCall call;
    call.bytesPopped = 4 * argCount;
    return call;
}

} // namespace bc::platform
