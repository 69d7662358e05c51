#include "codepage_conversion.h"

#include "blockmem.h"
#include "platform/code_page.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

namespace {

// Bytes per UTF-16 unit that are enough for every single-byte and double-byte code page, UTF-8
// (three) and GB18030 (four). Stateful encodings (UTF-7, ISO-2022) may need more and are measured.
constexpr int NARROW_BYTES_PER_UNIT = 4;

// The code pages whose conversion takes no flags (it fails with ERROR_INVALID_FLAGS otherwise):
// the stateful ones and those that hold every character, which have nothing to map to a
// look-alike.
bool TakesNoFlags(UINT resolved) {
    return resolved == 42 || (resolved >= 50220 && resolved <= 50229) || resolved == 52936 ||
           resolved == bc::GB18030_CODE_PAGE || (resolved >= 57002 && resolved <= 57011) ||
           resolved == CP_UTF7 || resolved == CP_UTF8;
}

} // namespace

int WideToNarrow(const wchar_t* text, int count, void** block, UINT codepage,
                 const char* defaultChar, BOOL* pUsedDefault) {
    // A length is taken whole: one that an int cannot hold is far beyond the longest block.
    const std::int64_t units = count < 0 ? static_cast<std::int64_t>(std::wcslen(text)) : count;
    const UINT resolved = bc::ResolveCodePage(codepage);
    const bool noDefault = bc::HasNoDefaultChar(resolved);
    if (noDefault) {
        defaultChar = nullptr;
        if (pUsedDefault)
            *pUsedDefault = FALSE;
    }
    BOOL* usedDefault = noDefault ? nullptr : pUsedDefault;
    // A character that the code page lacks becomes the default character, never a look-alike
    // (the system's best fit would write U+0100 as A and tell nobody).
    const DWORD flags = TakesNoFlags(resolved) ? 0 : WC_NO_BEST_FIT_CHARS;

    // Room for the longest result of every code page but the stateful ones, and a 0 byte.
    *block = BlockResizeUnits(*block, units * NARROW_BYTES_PER_UNIT + 1, 1);
    count = static_cast<int>(units); // a quarter of the block's length at most
    int nbytes = BlockLength(*block) - 1;
    int written = 0;
    if (count > 0) {
        written = WideCharToMultiByte(codepage, flags, text, count, static_cast<char*>(*block),
                                      nbytes, defaultChar, usedDefault);
        if (written == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
            nbytes =
                WideCharToMultiByte(codepage, flags, text, count, nullptr, 0, defaultChar, nullptr);
            *block = BlockResizeUnits(*block, std::int64_t{nbytes} + 1, 1);
            written = WideCharToMultiByte(codepage, flags, text, count, static_cast<char*>(*block),
                                          nbytes, defaultChar, usedDefault);
        }
    }
    static_cast<char*>(*block)[written] = '\0';
    return written;
}

int NarrowToWide(const char* text, int count, void** block, UINT codepage, const char*, BOOL*) {
    const std::int64_t bytes = count < 0 ? static_cast<std::int64_t>(std::strlen(text)) : count;
    *block = BlockResizeUnits(*block, bytes + 1, sizeof(wchar_t));
    count = static_cast<int>(bytes); // half the block's length at most
    wchar_t* out = static_cast<wchar_t*>(*block);
    int written = 0;
    if (count > 0)
        written = MultiByteToWideChar(codepage, 0, text, count, out, count);
    out[written] = L'\0';
    return written;
}
