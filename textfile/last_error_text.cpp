#include "last_error_text.h"

#include "heap_string.h"

#include <cstdlib>

namespace {

thread_local wchar_t* t_lastErrorText = nullptr;

} // namespace

void SetLastErrorText(const wchar_t* text) {
    wchar_t* previous = t_lastErrorText;
    t_lastErrorText = DupString(text);
    std::free(previous);
}

const wchar_t* GetLastErrorText() {
    return t_lastErrorText;
}
