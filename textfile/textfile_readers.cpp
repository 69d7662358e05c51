#include "textfile_readers.h"

#include "assertion.h"
#include "blockmem.h"
#include "messages.h"
#include "textfile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace {

constexpr std::uint16_t UNIT_LF = LINE_FEED;
constexpr std::uint16_t UNIT_CR = CARRIAGE_RETURN;
constexpr std::uint16_t SWAPPED_LF = UNIT_LF << 8;
constexpr std::uint16_t SWAPPED_CR = UNIT_CR << 8;
constexpr int UNIT_BYTES = 2;
constexpr int BYTE_VALUES = 256;

// The line readers search the buffered data a 32-bit word at a time: a word holds the value
// sought exactly when the word XORed with it has a zero byte (or zero 16-bit half).
constexpr std::uint32_t BYTES_LOW = 0x01010101u;
constexpr std::uint32_t BYTES_HIGH = 0x80808080u;
constexpr std::uint32_t HALVES_LOW = 0x00010001u;
constexpr std::uint32_t HALVES_HIGH = 0x80008000u;

std::uint32_t LoadWord(const unsigned char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

std::uint16_t LoadUnit(const unsigned char* p) {
    std::uint16_t u;
    std::memcpy(&u, p, sizeof u);
    return u;
}

const unsigned char* FindByte(const unsigned char* p, int count, unsigned char value) {
    const unsigned char* end = p + count;
    const std::uint32_t pattern = BYTES_LOW * value;
    while (end - p >= 4) {
        const std::uint32_t x = LoadWord(p) ^ pattern;
        if ((x - BYTES_LOW) & ~x & BYTES_HIGH)
            break;
        p += 4;
    }
    for (; p < end; ++p) {
        if (*p == value)
            return p;
    }
    return nullptr;
}

// Searches count whole units; p is unit-aligned within the buffer.
const unsigned char* FindUnit(const unsigned char* p, int count, std::uint16_t value) {
    const unsigned char* end = p + count * UNIT_BYTES;
    const std::uint32_t pattern = HALVES_LOW * value;
    while (end - p >= 4) {
        const std::uint32_t x = LoadWord(p) ^ pattern;
        if ((x - HALVES_LOW) & ~x & HALVES_HIGH)
            break;
        p += 4;
    }
    for (; p < end; p += UNIT_BYTES) {
        if (LoadUnit(p) == value)
            return p;
    }
    return nullptr;
}

// True when none of the four bytes is 0 or above 0x7F: they are ASCII characters of the line.
bool IsAsciiWord(std::uint32_t w) {
    return ((w | (w - BYTES_LOW)) & BYTES_HIGH) == 0;
}

// The four bytes of a little-endian word as four units, from the register rather than memory,
// so that the stores need not be ordered against the loads.
void WidenAsciiWord(std::uint32_t w, std::uint16_t* out) {
    const std::uint32_t low = (w & 0xFFu) | ((w & 0xFF00u) << 8);
    const std::uint32_t high = ((w >> 16) & 0xFFu) | ((w >> 8) & 0xFF0000u);
    std::memcpy(out, &low, sizeof low);
    std::memcpy(out + 2, &high, sizeof high);
}

constexpr int HIGH_SURROGATE_BASE = HIGH_SURROGATE_FIRST - (FIRST_SUPPLEMENTARY >> 10);

// Decodes the 0-terminated narrow line into *ppLine as 0-terminated UTF-16. The line never
// gives more units than it has bytes, so the block is sized once.
void DecodeUTF8Line(const unsigned char* s, int length, void** ppLine) {
    void* block = BlockResize(*ppLine, (length + 1) * UNIT_BYTES);
    auto* out = static_cast<std::uint16_t*>(block);
    const unsigned char* const end = s + length;
    int n = 0;
    for (;;) {
        while (end - s >= 4) {
            const std::uint32_t w = LoadWord(s);
            if (!IsAsciiWord(w))
                break;
            WidenAsciiWord(w, out + n);
            n += 4;
            s += 4;
        }
        const int b = *s;
        if (b == 0)
            break;
        ++s;
        if (b < 0x80) {
            out[n++] = static_cast<std::uint16_t>(b);
            continue;
        }
        int cp = REPLACEMENT_CHARACTER;
        bool cutShort = false;
        if (b < 0xF8) {
            const int following = b < 0xE0 ? 1 : (b < 0xF0 ? 2 : 3);
            cp = b & (following == 1 ? 0x1F : (following == 2 ? 0x0F : 0x07));
            for (int k = 0; k < following; ++k) {
                if (*s == 0) {
                    cutShort = true;
                    break;
                }
                cp = (cp << 6) | (*s++ & 0x3F);
            }
            if (cutShort)
                cp = REPLACEMENT_CHARACTER;
        }
        if (cp < FIRST_SUPPLEMENTARY) {
            out[n++] = static_cast<std::uint16_t>(cp);
        } else {
            if (cp > MAX_CODE_POINT)
                cp = MAX_CODE_POINT;
            out[n++] = static_cast<std::uint16_t>(HIGH_SURROGATE_BASE + (cp >> 10));
            out[n++] = static_cast<std::uint16_t>(LOW_SURROGATE_FIRST + (cp & 0x3FF));
        }
        if (cutShort)
            break;
    }
    block = BlockResize(block, (n + 1) * UNIT_BYTES);
    static_cast<std::uint16_t*>(block)[n] = 0;
    *ppLine = block;
}

// Single-byte code pages whose bytes convert one by one, without any state or composition.
bool IsContextFreeSingleByte(UINT codepage) {
    static const UINT pages[] = {1250, 1251, 1252, 1253, 1254, 1257, 28591};
    return std::find(std::begin(pages), std::end(pages), codepage) != std::end(pages);
}

std::unique_ptr<wchar_t[]> BuildByteTable(UINT codepage) {
    const UINT resolved = codepage == CP_ACP ? GetACP() : codepage;
    if (!IsContextFreeSingleByte(resolved))
        return nullptr;
    std::unique_ptr<wchar_t[]> table(new wchar_t[BYTE_VALUES]);
    table[0] = L'\0';
    for (int b = 1; b < BYTE_VALUES; ++b) {
        const char byte = static_cast<char>(b);
        if (MultiByteToWideChar(codepage, 0, &byte, 1, &table[b], 1) != 1)
            return nullptr;
    }
    return table;
}

} // namespace

// --- single bytes straight from the file ------------------------------------------------------

int ReadFileByte(const wchar_t* filename, HANDLE hFile) {
    unsigned char b = 0;
    DWORD bytesRead = 0;
    if (!ReadFile(hFile, &b, 1, &bytesRead, nullptr)) {
        ReportFileIoError(MSG_TF_READ_FAILED, GetLastError(), filename);
        return -2;
    }
    return bytesRead == 0 ? -1 : b;
}

bool SkipBOM(const wchar_t* filename, HANDLE hFile, const unsigned char* mark, int markLength) {
    for (int i = 0; i < markLength; ++i) {
        if (ReadFileByte(filename, hFile) != mark[i]) {
            const LARGE_INTEGER start = {};
            SetFilePointerEx(hFile, start, nullptr, FILE_BEGIN);
            return false;
        }
    }
    return true;
}

// --- TextFileReader ---------------------------------------------------------------------------

TextFileReader::TextFileReader(const wchar_t* filename, HANDLE hFile, int bufsize)
    : filename(filename), hFile(hFile),
      bufsize(bufsize < 0 ? 0 : (bufsize == 0 ? TF_DEFAULT_BUFSIZE : bufsize)) {
    if (bufsize >= 0)
        buffer.reset(new unsigned char[this->bufsize]);
}

TextFileReader::~TextFileReader() = default;

int TextFileReader::ReadChar() {
    return -1;
}

int TextFileReader::ReadLine(void**, UINT, const char*, BOOL*) {
    return -1;
}

// Reads into the buffer behind its first offset bytes, which are kept. A failed read changes
// nothing, so the next call reads again.
int TextFileReader::ReadFromFile(int offset) {
    if (eof)
        return -1;
    DWORD bytesRead = 0;
    // A reader without a buffer reads nothing and so is at end of file; the system is not asked
    // to read into no buffer at all.
    if (bufsize > 0 && !ReadFile(hFile, buffer.get() + offset, static_cast<DWORD>(bufsize - offset),
                                 &bytesRead, nullptr)) {
        ReportFileIoError(MSG_TF_READ_FAILED, GetLastError(), filename);
        return -2;
    }
    if (bytesRead == 0)
        eof = true;
    bufpos = 0;
    bufcount = eof ? 0 : offset + static_cast<int>(bytesRead);
    return eof ? -1 : 0;
}

int TextFileReader::FillBuffer() {
    if (bufpos < bufcount)
        return 0;
    return ReadFromFile(0);
}

// A read may end inside a unit (a pipe may deliver an odd number of bytes); the stray byte is
// moved to the front and completed by the next read. At end of file it belongs to no unit and is
// dropped.
int TextFileReader::FillUnits() {
    for (;;) {
        const int left = bufcount - bufpos;
        if (left >= UNIT_BYTES)
            return 0;
        if (left == 0) {
            const int result = ReadFromFile(0);
            if (result < 0)
                return result;
            continue;
        }
        const unsigned char first = buffer[0];
        buffer[0] = buffer[bufpos];
        const int result = ReadFromFile(left);
        if (result == -2)
            buffer[0] = first; // leave the buffer as it was for the next try
        if (result < 0)
            return result;
    }
}

// One line of bytes or of 16-bit units into the caller's block, copied in one run per fill.
// A CR directly before the line feed is dropped. A CR that ends a fill is held back until the
// next fill shows what follows it: a line feed (the CR is dropped), the end of the file (the end
// of the line, so the CR is dropped as well) or anything else (the CR is text and is kept), so
// that the lines never depend on where the fills happen to end.
template <typename Unit>
int TextFileReader::ReadLineOf(void** ppLine, Unit lf, Unit cr, int* pLength) {
    constexpr int size = sizeof(Unit);
    void* block = BlockResize(*ppLine, size);
    static_cast<Unit*>(block)[0] = 0;
    int len = 0;
    auto append = [&](const void* units, int n) {
        block = BlockResizeUnits(block, std::int64_t{len} + n + 1, size);
        Unit* out = static_cast<Unit*>(block);
        std::memcpy(out + len, units, n * size);
        len += n;
        out[len] = 0;
    };
    int result = -1;
    bool heldCr = false;
    for (;;) {
        if (bufcount - bufpos < size) {
            const int fill = size == 1 ? FillBuffer() : FillUnits();
            if (fill < 0) {
                if (fill == -2) {
                    result = -2;
                    if (heldCr)
                        append(&cr, 1); // part of what was read before the failure
                }
                break;
            }
        }
        result = 0;
        const unsigned char* start = buffer.get() + bufpos;
        int avail = (bufcount - bufpos) / size;
        const unsigned char* found = size == 1
                                         ? FindByte(start, avail, static_cast<unsigned char>(lf))
                                         : FindUnit(start, avail, static_cast<std::uint16_t>(lf));
        if (found)
            avail = static_cast<int>(found - start) / size;
        if (heldCr) {
            heldCr = false;
            if (!found || avail > 0)
                append(&cr, 1);
        }
        int n = avail;
        Unit last = 0;
        if (n > 0)
            std::memcpy(&last, start + (n - 1) * size, size);
        if (n > 0 && last == cr) {
            --n;
            heldCr = !found;
        }
        append(start, n);
        bufpos += avail * size;
        if (found) {
            bufpos += size;
            break;
        }
    }
    *ppLine = block;
    if (pLength)
        *pLength = len;
    return result;
}

int TextFileReader::ReadLineBytes(void** ppLine, int* pLength) {
    return ReadLineOf<unsigned char>(ppLine, LINE_FEED, CARRIAGE_RETURN, pLength);
}

int TextFileReader::ReadLineUnits(void** ppLine, bool swapped) {
    return ReadLineOf<std::uint16_t>(ppLine, swapped ? SWAPPED_LF : UNIT_LF,
                                     swapped ? SWAPPED_CR : UNIT_CR, nullptr);
}

int TextFileReader::ReadByteSkipping(int skip) {
    for (;;) {
        if (bufpos >= bufcount) {
            const int fill = FillBuffer();
            if (fill < 0)
                return fill;
        }
        const int b = buffer[bufpos++];
        if (b != skip)
            return b;
    }
}

int TextFileReader::ReadUnitSkipping(int skip) {
    for (;;) {
        if (bufcount - bufpos < UNIT_BYTES) {
            const int fill = FillUnits();
            if (fill < 0)
                return fill;
        }
        const int u = LoadUnit(buffer.get() + bufpos);
        bufpos += UNIT_BYTES;
        if (u != skip)
            return u;
    }
}

// --- ANSI_TextFileReader ----------------------------------------------------------------------

ANSI_TextFileReader::ANSI_TextFileReader(const TextFile* owner, const wchar_t* filename,
                                         HANDLE hFile, int bufsize)
    : TextFileReader(filename, hFile, bufsize), owner(owner) {}

ANSI_TextFileReader::~ANSI_TextFileReader() {
    BlockFree(line);
}

int ANSI_TextFileReader::ReadChar() {
    return ReadByteSkipping(CARRIAGE_RETURN);
}

int ANSI_TextFileReader::ReadLine(void** ppLine, UINT codepage, const char* defaultChar,
                                  BOOL* pUsedDefault) {
    // Asked on every call, so that the caller can switch between lines.
    if (owner->IsRawAnsi())
        return ReadLineBytes(ppLine);
    int length = 0;
    const int result = ReadLineBytes(&line, &length);
    if (result != -1 && !WidenWithByteTable(codepage, length, ppLine))
        NarrowToWide(static_cast<const char*>(line), -1, ppLine, codepage, defaultChar,
                     pUsedDefault);
    return result;
}

// Gives the same units as the system's conversion of the line up to its first 0 byte, for the
// code pages where that conversion is a fixed unit per byte.
bool ANSI_TextFileReader::WidenWithByteTable(UINT codepage, int length, void** ppLine) {
    if (!tableChecked || tableCodepage != codepage) {
        tableChecked = true;
        tableCodepage = codepage;
        byteTable = BuildByteTable(codepage);
    }
    if (!byteTable)
        return false;
    const auto* bytes = static_cast<const unsigned char*>(line);
    void* block = BlockResize(*ppLine, length * UNIT_BYTES + UNIT_BYTES);
    auto* out = static_cast<std::uint16_t*>(block);
    const wchar_t* table = byteTable.get();
    // These code pages keep ASCII as it is, so runs of it are widened a word at a time; the line
    // ends at its first 0 byte, as the system's conversion of a 0-terminated text would.
    int n = 0;
    for (;;) {
        while (length - n >= 4) {
            const std::uint32_t w = LoadWord(bytes + n);
            if (!IsAsciiWord(w))
                break;
            WidenAsciiWord(w, out + n);
            n += 4;
        }
        if (n == length || bytes[n] == 0)
            break;
        out[n] = table[bytes[n]];
        ++n;
    }
    block = BlockResize(block, n * UNIT_BYTES + UNIT_BYTES);
    static_cast<std::uint16_t*>(block)[n] = 0;
    *ppLine = block;
    return true;
}

// --- UTF16LE_TextFileReader -------------------------------------------------------------------

UTF16LE_TextFileReader::UTF16LE_TextFileReader(const wchar_t* filename, HANDLE hFile, int bufsize)
    : TextFileReader(filename, hFile, bufsize) {
    BC_ASSERT((bufsize & 1) == 0);
}

int UTF16LE_TextFileReader::ReadChar() {
    return ReadUnitSkipping(UNIT_CR);
}

int UTF16LE_TextFileReader::ReadLine(void** ppLine, UINT, const char*, BOOL*) {
    return ReadLineUnits(ppLine, false);
}

// --- UTF16BE_TextFileReader -------------------------------------------------------------------

UTF16BE_TextFileReader::UTF16BE_TextFileReader(const wchar_t* filename, HANDLE hFile, int bufsize)
    : TextFileReader(filename, hFile, bufsize) {
    BC_ASSERT((bufsize & 1) == 0);
}

int UTF16BE_TextFileReader::ReadChar() {
    const int result = ReadUnitSkipping(SWAPPED_CR);
    if (result < 0)
        return result;
    std::uint16_t w = static_cast<std::uint16_t>(result);
    SwapBytes16(&w, 1);
    return w;
}

int UTF16BE_TextFileReader::ReadLine(void** ppLine, UINT, const char*, BOOL*) {
    const int result = ReadLineUnits(ppLine, true);
    if (result != -1) {
        auto* units = static_cast<std::uint16_t*>(*ppLine);
        int count = 0;
        while (units[count] != 0)
            ++count;
        SwapBytes16(units, count);
    }
    return result;
}

// --- UTF8_TextFileReader ----------------------------------------------------------------------

UTF8_TextFileReader::UTF8_TextFileReader(const wchar_t* filename, HANDLE hFile, int bufsize)
    : TextFileReader(filename, hFile, bufsize) {}

UTF8_TextFileReader::~UTF8_TextFileReader() {
    BlockFree(line);
}

int UTF8_TextFileReader::ReadChar() {
    const int b = ReadByteSkipping(CARRIAGE_RETURN);
    if (b < 0x80)
        return b; // also -1 and -2
    if (b >= 0xF8)
        return REPLACEMENT_CHARACTER;
    const int following = b < 0xE0 ? 1 : (b < 0xF0 ? 2 : 3);
    int cp = b & (following == 1 ? 0x1F : (following == 2 ? 0x0F : 0x07));
    for (int k = 0; k < following; ++k) {
        const int c = ReadByteSkipping(CARRIAGE_RETURN);
        if (c < 0)
            return c;
        cp = (cp << 6) | (c & 0x3F);
    }
    return cp;
}

int UTF8_TextFileReader::ReadLine(void** ppLine, UINT, const char*, BOOL*) {
    int length = 0;
    const int result = ReadLineBytes(&line, &length);
    if (result == -1)
        return result;
    DecodeUTF8Line(static_cast<const unsigned char*>(line), length, ppLine);
    return result;
}
