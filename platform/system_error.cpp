#include "platform/system_error.h"

#include "platform/unique_handle.h"

namespace bc {

std::wstring SystemErrorText(DWORD code) {
    LocalMemory buffer;
    // No arguments are passed, so inserts must not be expanded: the system would read them from
    // nowhere.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(buffer.Put()), 0, nullptr);
    if (length == 0 || !buffer)
        return std::wstring();
    std::wstring text(static_cast<const wchar_t*>(buffer.Get()), length);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return text;
}

} // namespace bc
