#include "blockmem.h"

#include "assertion.h"
#include "messages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

BlockHeader* HeaderOf(const void* block) {
    BlockHeader* pb = reinterpret_cast<BlockHeader*>(static_cast<char*>(const_cast<void*>(block)) -
                                                     sizeof(BlockHeader));
    BC_ASSERT(pb->signature == DB_SIG);
    return pb;
}

void* DataOf(BlockHeader* pb) {
    return pb + 1;
}

// Only for lengths up to BLOCK_MAX_LENGTH: the sum then stays within INT_MAX.
int RoundUpToGranularity(int length) {
    return (length + BLOCK_GRANULARITY - 1) / BLOCK_GRANULARITY * BLOCK_GRANULARITY;
}

BlockReallocFunction g_blockRealloc = std::realloc;

// Reallocates to the header and capacity bytes, or fails (nullptr) when the block would be
// longer than its header can tell: such a length is never cut down to a shorter block.
BlockHeader* ReallocateBlock(BlockHeader* pb, std::int64_t length) {
    if (length > BLOCK_MAX_LENGTH)
        return nullptr;
    const int capacity = RoundUpToGranularity(static_cast<int>(length));
    auto* moved = static_cast<BlockHeader*>(g_blockRealloc(pb, sizeof(BlockHeader) + capacity));
    if (moved)
        moved->capacity = capacity;
    return moved;
}

void* ResizeBlock(void* block, std::int64_t length) {
    BlockHeader* pb = block ? HeaderOf(block) : nullptr;
    if (pb && length <= pb->capacity) {
        pb->length = static_cast<std::int32_t>(length);
        return block;
    }
    pb = ReallocateBlock(pb, length);
    BC_ASSERT(pb != nullptr);
    pb->signature = DB_SIG;
    pb->length = static_cast<std::int32_t>(length);
    return DataOf(pb);
}

// Code pages for which WideCharToMultiByte must get neither a default character nor a
// used-default pointer (it fails with ERROR_INVALID_PARAMETER on Windows otherwise).
bool HasNoDefaultChar(UINT codepage) {
    return codepage == CP_UTF8 || codepage == CP_UTF7;
}

UINT ThreadAnsiCodePage() {
    UINT codepage = 0;
    if (GetLocaleInfoW(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                       reinterpret_cast<LPWSTR>(&codepage),
                       sizeof(codepage) / sizeof(wchar_t)) == 0)
        return GetACP();
    return codepage == 0 ? GetACP() : codepage;
}

// The code page that the symbolic ones (CP_ACP and friends) stand for in this process.
UINT ResolveCodePage(UINT codepage) {
    switch (codepage) {
    case CP_ACP:
        return GetACP();
    case CP_OEMCP:
        return GetOEMCP();
    case CP_THREAD_ACP:
        return ThreadAnsiCodePage();
    default:
        return codepage;
    }
}

// Bytes per UTF-16 unit that are enough for every single-byte and double-byte code page, UTF-8
// (three) and GB18030 (four). Stateful encodings (UTF-7, ISO-2022) may need more and are measured.
constexpr int NARROW_BYTES_PER_UNIT = 4;

thread_local wchar_t* t_lastErrorText = nullptr;

} // namespace

void* BlockResize(void* block, int length) {
    BC_ASSERT(length >= 0);
    return ResizeBlock(block, length);
}

void* BlockResizeUnits(void* block, std::int64_t units, int unitBytes) {
    BC_ASSERT(units >= 0 && unitBytes > 0);
    // Beyond the longest block the product is not formed at all, so no count can overflow it.
    const std::int64_t length = units <= BLOCK_MAX_LENGTH / unitBytes
                                    ? units * unitBytes
                                    : std::int64_t{BLOCK_MAX_LENGTH} + 1;
    return ResizeBlock(block, length);
}

BlockReallocFunction SetBlockReallocForTesting(BlockReallocFunction realloc) {
    const BlockReallocFunction previous = g_blockRealloc;
    g_blockRealloc = realloc ? realloc : std::realloc;
    return previous;
}

void BlockFree(void* block) {
    if (!block)
        return;
    BlockHeader* pb = HeaderOf(block);
    pb->signature = 0; // a freed block no longer passes the signature check
    std::free(pb);
}

void* BlockDuplicate(const void* block) {
    BC_ASSERT(block != nullptr);
    const BlockHeader* pb = HeaderOf(block);
    const std::size_t size = sizeof(BlockHeader) + pb->capacity;
    auto* copy = static_cast<BlockHeader*>(g_blockRealloc(nullptr, size));
    BC_ASSERT(copy != nullptr);
    std::memcpy(copy, pb, size);
    return DataOf(copy);
}

void* BlockReserve(void* block, std::int64_t bytes) {
    BC_ASSERT(bytes >= 0);
    BlockHeader* pb = block ? HeaderOf(block) : nullptr;
    const std::int64_t capacity = pb ? pb->capacity : 0;
    if (pb && bytes <= capacity)
        return block;
    // At least double, up to the longest block; a size beyond that fails in ReallocateBlock.
    const std::int64_t doubled = std::min<std::int64_t>(capacity * 2, BLOCK_MAX_LENGTH);
    const std::int32_t length = pb ? pb->length : 0;
    pb = ReallocateBlock(pb, std::max(bytes, doubled));
    BC_ASSERT(pb != nullptr);
    pb->signature = DB_SIG;
    pb->length = length;
    return DataOf(pb);
}

int BlockLength(const void* block) {
    return block ? HeaderOf(block)->length : 0;
}

int BlockCapacity(const void* block) {
    return block ? HeaderOf(block)->capacity : 0;
}

int WideToNarrow(const wchar_t* text, int count, void** block, UINT codepage,
                 const char* defaultChar, BOOL* pUsedDefault) {
    // A length is taken whole: one that an int cannot hold is far beyond the longest block.
    const std::int64_t units = count < 0 ? static_cast<std::int64_t>(std::wcslen(text)) : count;
    const UINT resolved = ResolveCodePage(codepage);
    const bool noDefault = HasNoDefaultChar(resolved);
    if (noDefault) {
        defaultChar = nullptr;
        if (pUsedDefault)
            *pUsedDefault = FALSE;
    }
    BOOL* usedDefault = noDefault ? nullptr : pUsedDefault;

    // Room for the longest result of every code page but the stateful ones, and a 0 byte.
    *block = BlockResizeUnits(*block, units * NARROW_BYTES_PER_UNIT + 1, 1);
    count = static_cast<int>(units); // a quarter of the block's length at most
    int nbytes = BlockLength(*block) - 1;
    int written = 0;
    if (count > 0) {
        written = WideCharToMultiByte(codepage, 0, text, count, static_cast<char*>(*block), nbytes,
                                      defaultChar, usedDefault);
        if (written == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
            nbytes =
                WideCharToMultiByte(codepage, 0, text, count, nullptr, 0, defaultChar, nullptr);
            *block = BlockResizeUnits(*block, std::int64_t{nbytes} + 1, 1);
            written = WideCharToMultiByte(codepage, 0, text, count, static_cast<char*>(*block),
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

wchar_t* DupString(const wchar_t* text) {
    if (!text)
        text = L"";
    const std::size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(std::malloc(bytes));
    BC_ASSERT(copy != nullptr);
    std::memcpy(copy, text, bytes);
    return copy;
}

char* DupStringA(const char* text) {
    BC_ASSERT(text != nullptr);
    const std::size_t bytes = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(bytes));
    BC_ASSERT(copy != nullptr);
    std::memcpy(copy, text, bytes);
    return copy;
}

void SetLastErrorText(const wchar_t* text) {
    wchar_t* previous = t_lastErrorText;
    t_lastErrorText = DupString(text);
    std::free(previous);
}

const wchar_t* GetLastErrorText() {
    return t_lastErrorText;
}

wchar_t* GetSystemErrorText(DWORD code) {
    wchar_t* buf = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
                       0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
    if (length == 0 || !buf) {
        if (buf)
            LocalFree(buf);
        return DupString(L"");
    }
    if (length >= 2)
        buf[length - 2] = L'\0'; // the system's texts end with CR LF
    wchar_t* text = DupString(buf);
    LocalFree(buf);
    return text;
}

// The text is measured first and formatted whole into a string of its length: it is never cut.
// A text that cannot be had, one too long for the heap or for an int to count, fails as a
// refused allocation does.
wchar_t* FormatMessageTextV(LPCWSTR idOrFormat, va_list args) {
    wchar_t* loaded = nullptr;
    const wchar_t* fmt = idOrFormat;
    if (IS_INTRESOURCE(idOrFormat)) {
        loaded = MessageFormat(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(idOrFormat)));
        fmt = loaded;
    }
    va_list measured;
    va_copy(measured, args);
    const int units = _vscwprintf(fmt, measured);
    va_end(measured);
    BC_ASSERT(units >= 0);
    const std::size_t size = static_cast<std::size_t>(units) + 1;
    auto* text = size <= SIZE_MAX / sizeof(wchar_t)
                     ? static_cast<wchar_t*>(std::malloc(size * sizeof(wchar_t)))
                     : nullptr;
    BC_ASSERT(text != nullptr);
    _vsnwprintf_s(text, size, _TRUNCATE, fmt, args);
    std::free(loaded);
    return text;
}

wchar_t* FormatMessageText(LPCWSTR idOrFormat, ...) {
    va_list args;
    va_start(args, idOrFormat);
    wchar_t* text = FormatMessageTextV(idOrFormat, args);
    va_end(args);
    return text;
}

void SetErrorMessageV(LPCWSTR idOrFormat, va_list args) {
    const DWORD lastError = GetLastError();
    wchar_t* text = FormatMessageTextV(idOrFormat, args);
    SetLastErrorText(text);
    std::free(text);
    SetLastError(lastError);
}

void SetErrorMessage(LPCWSTR idOrFormat, ...) {
    va_list args;
    va_start(args, idOrFormat);
    SetErrorMessageV(idOrFormat, args);
    va_end(args);
}
