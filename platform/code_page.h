#pragma once
// Conversions between UTF-16 and the narrow text of a code page, into standard strings, and the
// facts about code pages that the conversions into blocks rest on.

#include <windows.h>

#include <string>

namespace bc {

// count bytes of text (negative: up to its terminating 0 byte) as UTF-16; empty for none, for
// no text and when the conversion fails.
std::wstring Widen(const char* text, int count, UINT codepage);
inline std::wstring Widen(const std::string& text, UINT codepage) {
    return Widen(text.data(), static_cast<int>(text.size()), codepage);
}

// The whole of text in the code page, with the system's default character for what it lacks;
// empty when the conversion fails.
std::string Narrow(const std::wstring& text, UINT codepage);

// GB18030, which holds every character, those beyond U+FFFF included (the system has no CP_ name
// for it).
constexpr UINT GB18030_CODE_PAGE = 54936;

// The code page that the symbolic ones (CP_ACP, CP_OEMCP, CP_THREAD_ACP) stand for in this
// process and thread; any other is its own.
UINT ResolveCodePage(UINT codepage);

// Code pages for which WideCharToMultiByte must get neither a default character nor a
// used-default pointer (it fails with ERROR_INVALID_PARAMETER on Windows otherwise).
bool HasNoDefaultChar(UINT codepage);

} // namespace bc
