/*
 * Hands a heap copy to per-thread storage, so callers may free theirs.
 */
#include "last_error_text.h"

#include "heap_string.h"
#include "platform/thread_text.h"

void SetLastErrorText(const wchar_t* text) {
    bc::platform::SetThreadText(DupString(text));
}

const wchar_t* GetLastErrorText() {
    return bc::platform::ThreadText();
}
