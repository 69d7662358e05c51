/*
 * Turns Windows results and raw text into strings exthost can print or search. The functions share
 * no state and need no order of calls. A failed Windows call comes back as an empty result, a
 * fixed text or false, so callers test the value. ReadLogLines hands its bytes to SplitLines, and
 * ReadLibraryText asks IsReadable about each region before touching it.
 */
#include "win_util.h"

#include "platform/system_error.h"

#include <vector>

namespace exthost {

namespace {

bool IsReadable(const MEMORY_BASIC_INFORMATION& info) {
    constexpr DWORD READABLE = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                               PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    // Touching a guard page raises an exception and uses up the guard, so such pages count as
    // unreadable.
    return info.State == MEM_COMMIT && (info.Protect & READABLE) != 0 &&
           (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

} // namespace

std::string SystemErrorText(DWORD code) {
    const std::wstring text = bc::SystemErrorText(code);
    return text.empty() ? "unknown error" : ToAnsi(text);
}

std::wstring FullPath(const std::wstring& path) {
    const DWORD units = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (units == 0)
        return {};
    std::vector<wchar_t> buffer(units);
    const DWORD written = GetFullPathNameW(path.c_str(), units, buffer.data(), nullptr);
    // The first call counts the NUL, the second does not: for C:\a.dll units is 9 and written 8. A
    // written of units or more means the path outgrew the buffer.
    return written > 0 && written < units ? std::wstring(buffer.data(), written) : std::wstring();
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        // For "a\r\nb" start goes 0, 3, 5, giving "a" and "b"; a final line feed adds no empty
        // line.
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> ReadLogLines(const std::wstring& path) {
    const FileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid())
        return {};
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file.Get(), chunk, sizeof chunk, &got, nullptr) && got > 0)
        text.append(chunk, got);
    return SplitLines(text);
}

bool ReadLibraryText(const char* text, std::size_t maxLength, std::string* out) {
    out->clear();
    const char* at = text;
    while (at && out->size() < maxLength) {
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery(at, &info, sizeof info) != sizeof info || !IsReadable(info))
            return false;
        const char* regionEnd = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
        for (; at < regionEnd && out->size() < maxLength; ++at) {
            if (*at == '\0')
                return true;
            out->push_back(*at);
        }
    }
    // A text of exactly maxLength characters ends here too, since its NUL is not looked at; out
    // keeps what was read.
    return false;
}

} // namespace exthost
