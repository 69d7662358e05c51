#pragma once
// Sized memory blocks, code-page conversions into blocks, heap string copies, and the thread's
// last error text with its numbered messages.
//
// A block is one heap allocation: a 12-byte header (signature, capacity, length) followed by the
// data. Block pointers point at the data. Capacity grows in whole KiB and never shrinks, so a
// buffer that is handed back in on every call reallocates only when a longer text arrives.
// A null block pointer stands for an empty block without an allocation.
//
// Heap strings returned here are allocated with malloc; the receiver releases them with free().

#include <windows.h>

#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// The header in front of every block's data. The signature lies in memory as "BDSG".
constexpr std::uint32_t DB_SIG = 0x47534442;
constexpr int BLOCK_GRANULARITY = 1024;

struct BlockHeader {
    std::uint32_t signature;
    std::int32_t capacity;
    std::int32_t length;
};
static_assert(sizeof(BlockHeader) == 12, "the block header is three 32-bit fields");

// The longest block: the largest multiple of 1024 that the header's 32-bit capacity can hold.
constexpr int BLOCK_MAX_LENGTH = INT_MAX / BLOCK_GRANULARITY * BLOCK_GRANULARITY;

// Sets the block's length, growing its capacity to the next multiple of 1024 when needed.
// Returns the block, which may have moved; contents up to the old capacity are kept.
// A length beyond BLOCK_MAX_LENGTH fails exactly as an allocation that the heap refuses; a block
// is never shorter than the length it reports.
void* BlockResize(void* block, int length);
// BlockResize to units * unitBytes bytes, the product taken in 64 bits so that it cannot wrap
// round: callers that size a block for a count of units and a terminator add the terminator
// to the 64-bit count, and a size beyond BLOCK_MAX_LENGTH fails as above.
void* BlockResizeUnits(void* block, std::int64_t units, int unitBytes);
void BlockFree(void* block);
// A new block with the same capacity, length and all capacity bytes of data.
void* BlockDuplicate(const void* block);
int BlockLength(const void* block);
int BlockCapacity(const void* block);

// Makes room for at least `bytes` bytes of data without changing the block's length, for a buffer
// that grows while it is filled: the capacity at least doubles on each move (up to
// BLOCK_MAX_LENGTH), so filling it a piece at a time copies every byte a bounded number of times.
// `bytes` is taken in 64 bits so that callers need not check their size computations; a size
// beyond BLOCK_MAX_LENGTH fails exactly as an allocation that the heap refuses. Returns the
// block, which may have moved.
void* BlockReserve(void* block, std::int64_t bytes);

// Converts count UTF-16 units (negative: up to the terminating 0 unit) into *block, which is
// resized and NUL-terminated. Returns the number of bytes written, without the 0 byte. The block
// is always large enough for the whole result; it is sized for four bytes a unit, so a count
// above (BLOCK_MAX_LENGTH - 1) / 4 fails as a refused allocation (writers convert in pieces).
// *pUsedDefault (when given) tells whether a character had no equivalent and became the default
// character; for the UTF-8 and UTF-7 code pages, which have no default character, it is always
// false.
int WideToNarrow(const wchar_t* text, int count, void** block, UINT codepage,
                 const char* defaultChar, BOOL* pUsedDefault);
// Converts count bytes (negative: up to the terminating 0 byte) into *block as UTF-16, resized and
// terminated by a 0 unit. Returns the number of units written, without the 0 unit. The last two
// arguments are accepted for symmetry with WideToNarrow and not used. A count above
// BLOCK_MAX_LENGTH / 2 - 1 fails as a refused allocation.
int NarrowToWide(const char* text, int count, void** block, UINT codepage,
                 const char* defaultChar = nullptr, BOOL* pUsedDefault = nullptr);

// Heap copies; DupString(nullptr) gives the empty string.
wchar_t* DupString(const wchar_t* text);
char* DupStringA(const char* text);

// The calling thread's last error text: a copy owned by the library, replaced by every
// SetLastErrorText. GetLastErrorText gives nullptr on a thread that has never set one.
void SetLastErrorText(const wchar_t* text);
const wchar_t* GetLastErrorText();

// The system's message text for an error code, without its trailing CR LF; "" when there is none.
wchar_t* GetSystemErrorText(DWORD code);

// idOrFormat is either a wide format string or, below 0x10000 (MAKEINTRESOURCEW(id)), the id of a
// string resource of the process's main module (read whole, whatever its length), which is then
// the format. "%s" takes a wide string. The result is the whole text, whatever its length; a text
// that the heap cannot hold fails as a refused allocation does ("Assertion failed: text !=
// nullptr"), never as a shorter text.
wchar_t* FormatMessageText(LPCWSTR idOrFormat, ...);
wchar_t* FormatMessageTextV(LPCWSTR idOrFormat, va_list args);

// Formats as above into the thread's last error text; the system's last error code is left as it
// was found.
void SetErrorMessage(LPCWSTR idOrFormat, ...);
void SetErrorMessageV(LPCWSTR idOrFormat, va_list args);

// For tests: the function that allocates, grows and moves every block (std::realloc until
// replaced; nullptr puts it back). A replacement either fails (nullptr) or hands the request on
// to std::realloc, since blocks are released with std::free. Returns the previous function.
using BlockReallocFunction = void* (*)(void* allocation, std::size_t bytes);
BlockReallocFunction SetBlockReallocForTesting(BlockReallocFunction realloc);
