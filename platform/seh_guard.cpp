#include "platform/seh_guard.h"

namespace bc::platform {

GuardOutcome CallUnderSehGuard(void (*fn)(void* context), void* context)
{
    fn(context);
    return {};
}

} // namespace bc::platform
