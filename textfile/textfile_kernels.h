#pragma once
// The inner loops of the readers and writers, in two builds: plain i686 code that works a 32-bit
// word at a time, and SSE2 code that works 16 bytes at a time. The SSE2 build is chosen once per
// process when the processor has SSE2 (every x86 processor of the last twenty years); the module
// still loads and works on one without it. Both builds give the same results for every input.
//
// Setting the environment variable BRINDLECAST_TEXTFILE_SCALAR to anything but 0 before the first
// text file is read or written keeps the process on the plain build.

#include <atomic>
#include <cstdint>

// Where a UTF-8 line's decoding stands between two pieces of the line: a sequence cut by the end
// of one fill is carried into the next.
struct Utf8LineState {
    int codePoint = 0; // the bits gathered so far of a sequence that still lacks following bytes
    int pending = 0;   // following bytes it still lacks
};

// How the ANSI writer narrows units through the unit table of a code page (see
// narrowWithTable).
struct TableNarrowing {
    // Per unit: the byte it becomes, with TAKES_DEFAULT when that is the default character, or
    // NOT_BY_TABLE when the table cannot tell.
    const std::uint16_t* table;
    std::uint16_t stopMask; // entries with any of these bits end the run
    bool latin1Upper;       // every unit from 0xA0 to 0xFF becomes the byte of the same value
    // Every unit from defaultFirst to defaultLast (none when defaultLast < defaultFirst) has
    // the entry TAKES_DEFAULT | defaultByte: a vector of them is narrowed at once, when
    // stopMask lets such units through.
    std::uint16_t defaultFirst;
    std::uint16_t defaultLast;
    unsigned char defaultByte;
    static constexpr std::uint16_t NOT_BY_TABLE = 0x100;
    static constexpr std::uint16_t TAKES_DEFAULT = 0x200;
};

struct TextKernels {
    const char* name;
    // The first byte equal to value among count bytes at p, or nullptr.
    const unsigned char* (*findByte)(const unsigned char* p, int count, unsigned char value);
    // The first 16-bit unit equal to value among count units at p, or nullptr.
    const unsigned char* (*findUnit)(const unsigned char* p, int count, std::uint16_t value);
    // Copies the bytes (or 16-bit units) in front of the first one equal to value among count
    // into out, and gives its index (count when there is none): the search and the copy in one
    // pass. Any of the count elements of out may be written.
    int (*copyToByte)(const unsigned char* s, int count, unsigned char value, unsigned char* out);
    int (*copyToUnit)(const unsigned char* s, int count, std::uint16_t value, unsigned char* out);
    // copyToUnit with each unit's two bytes exchanged as it is copied (value as the units lie at
    // s): a big-endian line found and put into the machine's order in one pass.
    int (*copySwappedToUnit)(const unsigned char* s, int count, std::uint16_t value,
                             unsigned char* out);
    // Decodes the UTF-8 bytes of a line, up to the first line feed among count bytes, into out
    // and gives the number of units written: at most count + 1 (a carried sequence may complete
    // as a surrogate pair), and out must have room for count + 1 units. *taken becomes the index
    // of the line feed, or count when there is none. A sequence cut by the end of the bytes is
    // carried in state; the line feed ends one that it cuts (U+FFFD). A 0 byte is U+0000 like any
    // other ASCII byte. The search for the line feed is part of the decoding pass.
    int (*decodeUtf8Line)(Utf8LineState* state, const unsigned char* s, int count,
                          std::uint16_t* out, int* taken);
    // Widens count bytes through table (the units of all 256 bytes of a single-byte code page
    // that keeps ASCII as it is, the 0 byte included) into out, which must have room for count
    // units.
    void (*widenWithTable)(const unsigned char* s, int count, const wchar_t* table,
                           std::uint16_t* out);
    // Widens bytes through table as widenWithTable does, up to the first line feed among count
    // bytes, and gives its index (count when there is none). latin1Upper: the table
    // gives every byte from 0xA0 up as the unit of the same value. Any of the count units of out
    // may be written.
    int (*widenToLineEnd)(const unsigned char* s, int count, const wchar_t* table, bool latin1Upper,
                          std::uint16_t* out);
    // Narrows the leading units through how.table into out, at most count units and room
    // bytes, up to the first unit that ends the run (see TableNarrowing); gives the number of
    // units narrowed, one byte each. Sets *usedDefault when one of them took the default
    // character.
    int (*narrowWithTable)(const std::uint16_t* units, int count, const TableNarrowing& how,
                           unsigned char* out, int room, bool* usedDefault);
    // Copies the leading units below 0x80 (at most count) as bytes and gives how many; any of
    // the count bytes of out may be written.
    int (*narrowAscii)(const std::uint16_t* units, int count, unsigned char* out);
    // Encodes count units as UTF-8 into out, as many whole sequences as fit into room bytes, and
    // gives the number of bytes written; *taken becomes the number of units consumed, less than
    // count only when the next sequence does not fit. A surrogate pair is joined; a high
    // surrogate that no low one follows is U+FFFD, and the unit behind it is encoded in its own
    // right; a lone low surrogate takes its three-byte form. Only the room bytes of out are
    // written.
    int (*encodeUtf8)(const std::uint16_t* units, int count, unsigned char* out, int room,
                      int* taken);
    // Exchanges the two bytes of each of count units in place.
    void (*swapBytes16)(void* units, int count);
    // The first line feed or the terminating 0 unit of a 0-terminated text. The SSE2 build reads
    // whole aligned 16-byte blocks, which never reach beyond the text's memory page.
    const wchar_t* (*findLineFeedOrEnd)(const wchar_t* text);
};

namespace text_kernels_detail {
// The build in use, null until it is first asked for.
extern std::atomic<const TextKernels*> current;
const TextKernels& ChooseAtFirstUse();
} // namespace text_kernels_detail

// The build in use. Inline: the readers and writers ask for it on every line.
inline const TextKernels& CurrentKernels() {
    const TextKernels* k = text_kernels_detail::current.load(std::memory_order_acquire);
    return k ? *k : text_kernels_detail::ChooseAtFirstUse();
}

// For tests and benchmarks: whether this processor can run the SSE2 build, and a switch between
// the builds (true: the plain build; false: the one chosen at start). Not for use while another
// thread reads or writes text files.
bool TextKernelsSse2Available();
void ForceScalarTextKernels(bool scalar);
