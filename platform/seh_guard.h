// Running a call under a structured-exception frame.
#pragma once

#include <cstdint>

namespace bc::platform {

// How a guarded call ended.
struct GuardOutcome {
    bool raised = false;         // a structured exception ended the call
    std::uint32_t code = 0;      // its exception code, when raised
};

// Calls fn(context). An exception raised on purpose through the system (RaiseException: other
// compilers' C++ exceptions, Delphi's, any code of a plug-in's own) that nothing inside the call
// handles is caught here after the frames between have been unwound. Processor faults and fatal
// conditions are not caught: they go on to the handlers above.
GuardOutcome CallUnderSehGuard(void (*fn)(void* context), void* context);

} // namespace bc::platform
