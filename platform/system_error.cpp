#include "platform/system_error.h"

namespace bc {

std::wstring SystemErrorText(DWORD code) {
    wchar_t* buf = nullptr;
    // No arguments are passed, so inserts must not be expanded: the system would read them from
    // nowhere.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
    std::wstring text = length != 0 && buf ? std::wstring(buf, length) : std::wstring();
    if (buf)
        LocalFree(buf);
    return text;
}

} // namespace bc
