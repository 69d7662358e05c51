#include "textfile_readers.h"

#include "platform/assertion.h"
#include "blockmem.h"
#include "codepage_conversion.h"
#include "messages.h"
#include "textfile_io.h"
#include "textfile_kernels_shared.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

namespace {

constexpr std::uint16_t UNIT_LF = LINE_FEED;
constexpr std::uint16_t UNIT_CR = CARRIAGE_RETURN;
constexpr std::uint16_t SWAPPED_LF = UNIT_LF << 8;
constexpr std::uint16_t SWAPPED_CR = UNIT_CR << 8;
constexpr std::uint16_t SWAPPED_REPLACEMENT = 0xFDFF; // U+FFFD as a big-endian unit lies
constexpr int UNIT_BYTES = 2;
constexpr int BYTE_VALUES = 256;
constexpr int LATIN1_UPPER_FIRST = 0xA0; // from here on, code page 1252 is Latin-1

// The caller's block while a line is gathered into it, grown geometrically (see
// BlockReserve); counts are taken in 64 bits, so that no size computation here can wrap. When
// the block cannot grow (a line longer than the process's memory allows, say from a corrupt
// file), the line has failed: nothing more is put, the rest of the line is only passed over, and
// the reader reports it as a failed read.
struct GrowingLine {
    void* block;
    int capacity;
    int len = 0; // units put
    bool failed = false;
    long long wanted = 0; // the bytes that the block could not have

    explicit GrowingLine(void* caller) : block(caller), capacity(BlockCapacity(caller)) {}
    // Room for units of unitSize bytes; false once the block could not have it, which fails the
    // line unless final is false (the caller then asks for less).
    bool Room(long long units, int unitSize, bool final = true) {
        const long long bytes = units * unitSize;
        if (bytes <= capacity)
            return !failed;
        if (failed)
            return false;
        void* grown = BlockTryReserve(block, bytes);
        if (!grown) {
            failed = final;
            wanted = bytes;
            return false;
        }
        block = grown;
        capacity = BlockCapacity(grown);
        return true;
    }
    // The 0 unit behind the line and the block's length set to the line's; after a failure, to
    // what was put (every Room asked for the 0 unit too).
    template <typename Unit> void* Terminate() {
        constexpr int size = sizeof(Unit);
        Room(static_cast<long long>(len) + 1, size);
        if (block && (static_cast<long long>(len) + 1) * size <= capacity) {
            static_cast<Unit*>(block)[len] = 0;
            block = BlockResize(block, (len + 1) * size);
        }
        return block;
    }
};

// The sinks that look for the line feed do so a piece of this many units at a time, so that the
// block need not have room for a whole fill beyond a short line.
constexpr int LINE_PIECE = 512;

// Takes a line's bytes or units as they are.
template <typename Unit> struct CopySink : GrowingLine {
    const TextKernels& kernels;
    Unit lf; // as it lies in the buffer

    // The caller's block is made when there is none and a line comes; Finish gives it its
    // length.
    CopySink(void* caller, const TextKernels& kernels, Unit lf)
        : GrowingLine(caller), kernels(kernels), lf(lf) {}
    void Put(const unsigned char* units, int n) {
        if (!Room(static_cast<long long>(len) + n + 1, sizeof(Unit)))
            return;
        std::memcpy(static_cast<Unit*>(block) + len, units,
                    static_cast<std::size_t>(n) * sizeof(Unit));
        len += n;
    }
    // Puts the units in front of the first line feed among n and gives its index, n when there
    // is none: found while copied.
    int PutToLineFeed(const unsigned char* units, int n) {
        int done = 0;
        while (done < n) {
            const int piece = std::min(LINE_PIECE, n - done);
            const unsigned char* from = units + done * sizeof(Unit);
            if (!Room(static_cast<long long>(len) + piece + 1, sizeof(Unit)))
                return done + LineFeedIndex(from, n - done);
            unsigned char* out = static_cast<unsigned char*>(block) + len * sizeof(Unit);
            const int k = sizeof(Unit) == 1
                              ? kernels.copyToByte(from, piece, static_cast<unsigned char>(lf), out)
                              : kernels.copyToUnit(from, piece, lf, out);
            len += k;
            done += k;
            if (k < piece)
                return done;
        }
        return n;
    }
    int LineFeedIndex(const unsigned char* units, int n) const {
        const unsigned char* found =
            sizeof(Unit) == 1 ? kernels.findByte(units, n, static_cast<unsigned char>(lf))
                              : kernels.findUnit(units, n, lf);
        return found ? static_cast<int>(found - units) / static_cast<int>(sizeof(Unit)) : n;
    }
    // Takes back the carriage return that PutToLineFeed put last.
    void DropLast() {
        if (!failed)
            --len;
    }
    void* Finish() { return Terminate<Unit>(); }
};

// Widens an ANSI line through the byte table of its code page, straight from the fills, in the
// same pass that looks for the line feed. A 0 byte is U+0000 like any other byte.
struct TableSink : GrowingLine {
    const TextKernels& kernels;
    const wchar_t* table;
    bool latin1Upper;

    TableSink(void* caller, const TextKernels& kernels, const wchar_t* table, bool latin1Upper)
        : GrowingLine(caller), kernels(kernels), table(table), latin1Upper(latin1Upper) {}
    void Put(const unsigned char* bytes, int n) {
        if (!Room(static_cast<long long>(len) + n + 1, UNIT_BYTES))
            return;
        kernels.widenWithTable(bytes, n, table, static_cast<std::uint16_t*>(block) + len);
        len += n;
    }
    // Puts the bytes in front of the first line feed among n and gives its index, n when there
    // is none.
    int PutToLineFeed(const unsigned char* bytes, int n) {
        int done = 0;
        while (done < n) {
            const int piece = std::min(LINE_PIECE, n - done);
            if (!Room(static_cast<long long>(len) + piece + 1, UNIT_BYTES)) {
                const unsigned char* lf = kernels.findByte(bytes + done, n - done, LINE_FEED);
                return lf ? static_cast<int>(lf - bytes) : n;
            }
            const int k = kernels.widenToLineEnd(bytes + done, piece, table, latin1Upper,
                                                 static_cast<std::uint16_t*>(block) + len);
            len += k;
            done += k;
            if (k < piece)
                return done; // a line feed
        }
        return n;
    }
    // Takes back the carriage return that PutToLineFeed put last.
    void DropLast() {
        if (!failed)
            --len;
    }
    void* Finish() { return Terminate<std::uint16_t>(); }
};

template <typename Unit> Unit LoadAs(const unsigned char* p) {
    Unit u;
    std::memcpy(&u, p, sizeof u);
    return u;
}

std::unique_ptr<wchar_t[]> BuildByteTable(UINT codepage) {
    if (!IsContextFreeSingleByte(codepage))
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

namespace {

// One read from the handle; the end of the input gives true with no bytes, a failure sets the
// thread's error text and gives false.
bool ReadFromHandle(const wchar_t* filename, HANDLE hFile, void* into, DWORD count,
                    DWORD* bytesRead) {
    *bytesRead = 0;
    if (ReadFile(hFile, into, count, bytesRead, nullptr))
        return true;
    const DWORD code = GetLastError();
    // A message-mode pipe hands out a message longer than the read as ERROR_MORE_DATA with the
    // bytes that fitted: data like any other, and the next read gives the rest.
    if (code == ERROR_MORE_DATA)
        return true;
    // A pipe whose writer has closed its end reads as ERROR_BROKEN_PIPE, some handles report
    // their end as ERROR_HANDLE_EOF: both are the end of the input, not a failure.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) {
        *bytesRead = 0;
        return true;
    }
    ReportFileIoError(MSG_TF_READ_FAILED, code, filename);
    return false;
}

// One read of a console's input as the console gives it, UTF-16 units (ReadFile would give the
// bytes of the console's code page): room bytes hold room / 2 units. Ctrl+Z at the start of a
// read is the end of the input, as the system's own reading of a console takes it.
bool ReadFromConsole(const wchar_t* filename, HANDLE hConsole, void* into, int room,
                     DWORD* bytesRead) {
    constexpr wchar_t END_OF_INPUT = 0x1A; // Ctrl+Z
    DWORD units = 0;
    *bytesRead = 0;
    if (!ReadConsoleW(hConsole, into, static_cast<DWORD>(room / UNIT_BYTES), &units, nullptr)) {
        ReportFileIoError(MSG_TF_READ_FAILED, GetLastError(), filename);
        return false;
    }
    if (units > 0 && *static_cast<const wchar_t*>(into) != END_OF_INPUT)
        *bytesRead = units * UNIT_BYTES;
    return true;
}

} // namespace

bool IsConsoleInput(HANDLE handle) {
    DWORD events = 0;
    return GetFileType(handle) == FILE_TYPE_CHAR && GetNumberOfConsoleInputEvents(handle, &events);
}

int ReadFileByte(const wchar_t* filename, HANDLE hFile) {
    unsigned char b = 0;
    DWORD bytesRead = 0;
    if (!ReadFromHandle(filename, hFile, &b, 1, &bytesRead))
        return -2;
    return bytesRead == 0 ? -1 : b;
}

int MarkProbe::ByteAt(int index) {
    BC_ASSERT(index < MAX_BYTES);
    while (count <= index && !atEnd && !failed) {
        const int b = ReadFileByte(filename, hFile);
        if (b == -2)
            failed = true;
        else if (b == -1)
            atEnd = true;
        else
            bytes[count++] = static_cast<unsigned char>(b);
    }
    if (index < count)
        return bytes[index];
    return failed ? -2 : -1;
}

bool MarkProbe::StartsWith(const unsigned char* mark, int markLength) {
    for (int i = 0; i < markLength; ++i) {
        if (ByteAt(i) != mark[i])
            return false;
    }
    return true;
}

void MarkProbe::Consume(int n) {
    BC_ASSERT(n <= count - start);
    start += n;
}

bool SkipBOM(MarkProbe& probe, const unsigned char* mark, int markLength) {
    if (!probe.StartsWith(mark, markLength))
        return false;
    probe.Consume(markLength);
    return true;
}

// --- TextFileReader ---------------------------------------------------------------------------

TextFileReader::TextFileReader(const wchar_t* filename, HANDLE hFile, int bufsize)
    : filename(filename), hFile(hFile),
      bufsize(bufsize < 0 ? 0 : (bufsize == 0 ? TF_DEFAULT_BUFSIZE : bufsize)) {
    // A buffer that cannot be had fails the opening (see Ready), never the process.
    if (bufsize >= 0)
        buffer.reset(new (std::nothrow) unsigned char[this->bufsize]);
    bufferMissing = bufsize >= 0 && !buffer;
}

TextFileReader::~TextFileReader() = default;

void TextFileReader::PutBack(const MarkProbe& probe) {
    readaheadcount = probe.Left();
    std::memcpy(readahead, probe.Data(), static_cast<std::size_t>(readaheadcount));
    readaheadpos = 0;
}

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
    const int room = bufsize - offset;
    if (readaheadpos < readaheadcount) {
        // The bytes read while the mark was looked for come first, as a fill of their own: a
        // pipe is not asked for more before what it has already given is used.
        const int n = std::min(room, readaheadcount - readaheadpos);
        std::memcpy(buffer.get() + offset, readahead + readaheadpos, static_cast<std::size_t>(n));
        readaheadpos += n;
        bytesRead = static_cast<DWORD>(n);
    } else if (bufsize > 0 &&
               !(console ? ReadFromConsole(filename, hFile, buffer.get() + offset, room, &bytesRead)
                         : ReadFromHandle(filename, hFile, buffer.get() + offset,
                                          static_cast<DWORD>(room), &bytesRead))) {
        // A reader without a buffer reads nothing and so is at end of file; the system is not
        // asked to read into no buffer at all.
        return -2;
    }
    if (bytesRead == 0)
        eof = true;
    bufpos = 0;
    bufcount = eof ? 0 : offset + static_cast<int>(bytesRead);
    return eof ? -1 : 0;
}

int TextFileReader::BytesNotHandedOut() const {
    int unread = readaheadcount - readaheadpos;
    if (bufpos < bufcount)
        unread += bufcount - bufpos - (strayReplaced ? 1 : 0); // U+FFFD stands for one byte
    return unread;
}

int TextFileReader::FillBuffer() {
    if (bufpos < bufcount)
        return 0;
    return ReadFromFile(0);
}

// A read may end inside a unit (a pipe may deliver an odd number of bytes); the stray byte is
// moved to the front and completed by the next read. At end of file it belongs to no unit and is
// read as U+FFFD.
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
        if (result == -1) {
            std::memcpy(buffer.get(), &strayUnit, UNIT_BYTES);
            bufpos = 0;
            bufcount = UNIT_BYTES;
            strayReplaced = true;
            return 0;
        }
        if (result < 0)
            return result;
    }
}

// One line of bytes or of 16-bit units, handed to the sink in one run per fill. A CR directly
// before the line feed is dropped. A CR that ends a fill is held back until the next fill shows
// what follows it: a line feed (the CR is dropped), the end of the file (the end of the line, so
// the CR is dropped as well) or anything else (the CR is text and is kept), so that the lines
// never depend on where the fills happen to end.
template <typename Unit, typename Sink> int TextFileReader::ScanLine(Unit lf, Unit cr, Sink& sink) {
    constexpr int size = sizeof(Unit);
    unsigned char crUnit[size];
    std::memcpy(crUnit, &cr, size);
    int result = -1;
    bool heldCr = false;
    for (;;) {
        if (bufcount - bufpos < size) {
            const int fill = size == 1 ? FillBuffer() : FillUnits();
            if (fill < 0) {
                if (fill == -2) {
                    result = -2;
                    if (heldCr)
                        sink.Put(crUnit, 1); // part of what was read before the failure
                }
                break;
            }
        }
        result = 0;
        const unsigned char* start = buffer.get() + bufpos;
        const int avail = (bufcount - bufpos) / size;
        if (heldCr) {
            heldCr = false;
            if (LoadAs<Unit>(start) != lf)
                sink.Put(crUnit, 1);
        }
        const int k = sink.PutToLineFeed(start, avail);
        const bool lineFeed = k < avail;
        if (k > 0 && LoadAs<Unit>(start + (k - 1) * size) == cr) {
            sink.DropLast();
            heldCr = !lineFeed;
        }
        bufpos += (lineFeed ? k + 1 : k) * size;
        if (lineFeed)
            break;
    }
    return result;
}

// A line that the caller's block cannot hold is a failed read: message 20001 for
// ERROR_NOT_ENOUGH_MEMORY, its system text followed by the size that could not be had.
int TextFileReader::ReportLineTooLong(long long bytes) const {
    const std::wstring size = L" (" + std::to_wstring(bytes) + L" bytes for one line)";
    ReportFileIoError(MSG_TF_READ_FAILED, ERROR_NOT_ENOUGH_MEMORY, filename, size.c_str());
    return -2;
}

int TextFileReader::UnreadBytes(const unsigned char** bytes, int* count) {
    const int fill = FillBuffer();
    if (fill < 0)
        return fill;
    *bytes = buffer.get() + bufpos;
    *count = bufcount - bufpos;
    return 0;
}

void TextFileReader::Consume(int count) {
    bufpos += count;
}

// The common case, without the general scan's bookkeeping: the line feed lies in the unread data
// of this fill and the caller's block has room for the line. put(units, count, out) puts the
// units (Unit, as they lie in the buffer) in front of the first line feed among count into out
// (OutUnit, one for each) and gives the line feed's index, or count when it has none. Gives false
// otherwise; what it may have put into the block is then simply put again.
template <typename Unit, typename OutUnit, typename Put>
bool TextFileReader::LineInFill(void** ppLine, Unit cr, int* pLength, Put put) {
    constexpr int size = sizeof(Unit);
    void* block = *ppLine;
    const int avail = (bufcount - bufpos) / size;
    if (!block || avail == 0)
        return false;
    BlockHeader* const header = BlockHeaderOf(block);
    const int piece = std::min(avail, header->capacity / static_cast<int>(sizeof(OutUnit)) - 1);
    if (piece <= 0) // and the 0 unit
        return false;
    const unsigned char* start = buffer.get() + bufpos;
    auto* out = static_cast<OutUnit*>(block);
    const int k = put(start, piece, out);
    if (k == piece)
        return false;
    const int n = k > 0 && LoadAs<Unit>(start + (k - 1) * size) == cr ? k - 1 : k;
    out[n] = 0;
    header->length = (n + 1) * static_cast<int>(sizeof(OutUnit)); // within the capacity
    bufpos += (k + 1) * size;
    if (pLength)
        *pLength = n;
    return true;
}

template <typename Unit>
bool TextFileReader::ReadLineInFill(void** ppLine, Unit lf, Unit cr, const TextKernels& kernels,
                                    int* pLength) {
    return LineInFill<Unit, Unit>(
        ppLine, cr, pLength, [&](const unsigned char* units, int count, Unit* out) {
            auto* bytes = reinterpret_cast<unsigned char*>(out);
            return sizeof(Unit) == 1
                       ? kernels.copyToByte(units, count, static_cast<unsigned char>(lf), bytes)
                       : kernels.copyToUnit(units, count, static_cast<std::uint16_t>(lf), bytes);
        });
}

// Inline: each reader's ReadLine then holds the whole per-line path of the common case.
inline int TextFileReader::ReadLineBytes(void** ppLine, int* pLength) {
    const TextKernels& kernels = CurrentKernels();
    if (ReadLineInFill<unsigned char>(ppLine, LINE_FEED, CARRIAGE_RETURN, kernels, pLength))
        return 0;
    return ReadLineBytesAcrossFills(ppLine, pLength);
}

int TextFileReader::ReadLineBytesAcrossFills(void** ppLine, int* pLength) {
    const TextKernels& kernels = CurrentKernels();
    CopySink<unsigned char> sink(*ppLine, kernels, LINE_FEED);
    const int result = ScanLine<unsigned char>(LINE_FEED, CARRIAGE_RETURN, sink);
    if (result == -1)
        return result; // the caller's block is left as it was
    *ppLine = sink.Finish();
    if (pLength)
        *pLength = sink.len;
    return sink.failed ? ReportLineTooLong(sink.wanted) : result;
}

inline int TextFileReader::ReadLineUnits(void** ppLine, bool swapped, int* pLength) {
    const TextKernels& kernels = CurrentKernels();
    const std::uint16_t lf = swapped ? SWAPPED_LF : UNIT_LF;
    const std::uint16_t cr = swapped ? SWAPPED_CR : UNIT_CR;
    if (ReadLineInFill<std::uint16_t>(ppLine, lf, cr, kernels, pLength))
        return 0;
    return ReadLineUnitsAcrossFills(ppLine, swapped, pLength);
}

int TextFileReader::ReadLineUnitsAcrossFills(void** ppLine, bool swapped, int* pLength) {
    const TextKernels& kernels = CurrentKernels();
    const std::uint16_t lf = swapped ? SWAPPED_LF : UNIT_LF;
    const std::uint16_t cr = swapped ? SWAPPED_CR : UNIT_CR;
    CopySink<std::uint16_t> sink(*ppLine, kernels, lf);
    const int result = ScanLine<std::uint16_t>(lf, cr, sink);
    if (result == -1)
        return result; // the caller's block is left as it was
    *ppLine = sink.Finish();
    if (pLength)
        *pLength = sink.len;
    return sink.failed ? ReportLineTooLong(sink.wanted) : result;
}

int TextFileReader::ReadByteSkipping(int skip) {
    const int b = PeekByteSkipping(skip);
    if (b >= 0)
        SkipPeekedByte();
    return b;
}

int TextFileReader::PeekByteSkipping(int skip) {
    for (;;) {
        if (bufpos >= bufcount) {
            const int fill = FillBuffer();
            if (fill < 0)
                return fill;
        }
        const int b = buffer[bufpos];
        if (b != skip)
            return b;
        ++bufpos;
    }
}

void TextFileReader::SkipPeekedByte() {
    ++bufpos;
}

int TextFileReader::ReadUnitSkipping(int skip) {
    for (;;) {
        if (bufcount - bufpos < UNIT_BYTES) {
            const int fill = FillUnits();
            if (fill < 0)
                return fill;
        }
        const int u = kernels::LoadUnit(buffer.get() + bufpos);
        bufpos += UNIT_BYTES;
        if (u != skip)
            return u;
    }
}

// --- ANSI_TextFileReader ----------------------------------------------------------------------

ANSI_TextFileReader::ANSI_TextFileReader(const TextFileReaderOwner* owner, const wchar_t* filename,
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
    if (const wchar_t* table = ByteTableFor(codepage)) {
        const TextKernels& kernels = CurrentKernels();
        const bool latin1Upper = byteTableLatin1Upper;
        const auto widen = [&](const unsigned char* bytes, int count, std::uint16_t* out) {
            return kernels.widenToLineEnd(bytes, count, table, latin1Upper, out);
        };
        if (LineInFill<unsigned char, std::uint16_t>(ppLine, CARRIAGE_RETURN, nullptr, widen))
            return 0;
        TableSink sink(*ppLine, kernels, table, latin1Upper);
        const int result = ScanLine<unsigned char>(LINE_FEED, CARRIAGE_RETURN, sink);
        if (result == -1)
            return result;
        *ppLine = sink.Finish();
        return sink.failed ? ReportLineTooLong(sink.wanted) : result;
    }
    // The whole line, 0 bytes included, and a block as long as the units it gave: in double-byte
    // code pages and UTF-8 a line has fewer units than bytes.
    int length = 0;
    int result = ReadLineBytes(&line, &length);
    if (result == -1)
        return result;
    const long long room = (static_cast<long long>(length) + 1) * UNIT_BYTES;
    if (void* wide = BlockTryReserve(*ppLine, room)) {
        *ppLine = wide; // the conversion needs no more room than this
        const int units = NarrowToWide(static_cast<const char*>(line), length, ppLine, codepage,
                                       defaultChar, pUsedDefault);
        *ppLine = BlockResize(*ppLine, (units + 1) * UNIT_BYTES);
    } else if (result == 0) {
        result = ReportLineTooLong(room);
    }
    return result;
}

// For the code pages where the system's conversion gives a fixed unit per byte: the units of all
// 256 bytes, asked of the system once. Null for every other code page. Inline: asked on every
// line.
inline const wchar_t* ANSI_TextFileReader::ByteTableFor(UINT codepage) {
    if (tableChecked && tableCodepage == codepage)
        return byteTable.get();
    return ChangeByteTable(codepage);
}

const wchar_t* ANSI_TextFileReader::ChangeByteTable(UINT codepage) {
    tableChecked = true;
    tableCodepage = codepage;
    byteTable = BuildByteTable(codepage);
    byteTableLatin1Upper = byteTable != nullptr;
    for (int b = LATIN1_UPPER_FIRST; byteTableLatin1Upper && b < BYTE_VALUES; ++b)
        byteTableLatin1Upper = byteTable[b] == b;
    return byteTable.get();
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
    strayUnit = SWAPPED_REPLACEMENT;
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
    const TextKernels& kernels = CurrentKernels();
    int length = 0;
    // The common case: the line found and swapped in one pass, straight into the caller's block.
    const auto copySwapped = [&](const unsigned char* units, int count, std::uint16_t* out) {
        return kernels.copySwappedToUnit(units, count, SWAPPED_LF,
                                         reinterpret_cast<unsigned char*>(out));
    };
    if (LineInFill<std::uint16_t, std::uint16_t>(ppLine, SWAPPED_CR, &length, copySwapped))
        return 0;
    const int result = ReadLineUnitsAcrossFills(ppLine, true, &length);
    if (result != -1)
        kernels.swapBytes16(*ppLine, length);
    return result;
}

// --- UTF8_TextFileReader ----------------------------------------------------------------------

UTF8_TextFileReader::UTF8_TextFileReader(const wchar_t* filename, HANDLE hFile, int bufsize)
    : TextFileReader(filename, hFile, bufsize) {}

// A following byte that is not a continuation byte ends the sequence with U+FFFD and is left
// unread, to lead the next character; the carriage returns passed over on the way stay passed
// over.
int UTF8_TextFileReader::ReadChar() {
    const int b = ReadByteSkipping(CARRIAGE_RETURN);
    if (b < 0x80)
        return b; // also -1 and -2
    if (b >= 0xF8)
        return REPLACEMENT_CHARACTER;
    const int following = b < 0xE0 ? 1 : (b < 0xF0 ? 2 : 3);
    int cp = b & (following == 1 ? 0x1F : (following == 2 ? 0x0F : 0x07));
    for (int k = 0; k < following; ++k) {
        const int c = PeekByteSkipping(CARRIAGE_RETURN);
        if (c < 0)
            return c;
        if (!IsContinuationByte(c))
            return REPLACEMENT_CHARACTER;
        SkipPeekedByte();
        cp = (cp << 6) | (c & 0x3F);
    }
    return cp;
}

// Decoded in one pass, from the fills straight into the caller's block, the search for the line
// feed included. A CR byte always decodes to one unit of its own (it never follows a lead), so a
// CR directly before the line feed, or at the end of the input, is dropped by taking its unit
// back off the line.
int UTF8_TextFileReader::ReadLine(void** ppLine, UINT, const char*, BOOL*) {
    const TextKernels& kernels = CurrentKernels();
    GrowingLine line(*ppLine);
    Utf8LineState state;
    int result = -1;
    bool endsInCr = false; // the line's last unit is the unit of a CR byte
    for (;;) {
        const unsigned char* bytes = nullptr;
        int n = 0;
        const int fill = UnreadBytes(&bytes, &n);
        if (fill < 0) {
            if (fill == -2)
                result = -2; // the CR is part of what was read before the failure
            else if (endsInCr)
                --line.len;
            break;
        }
        result = 0;
        // A carried sequence may complete as a surrogate pair: span + 1 units, and the 0 unit.
        // Where the block would have to grow for the whole fill, only the line's part of it is
        // decoded, so that a short line never needs room for a long fill.
        int span = n;
        if (!line.Room(static_cast<long long>(line.len) + n + 2, UNIT_BYTES, false)) {
            const unsigned char* lf = kernels.findByte(bytes, n, LINE_FEED);
            span = lf ? static_cast<int>(lf - bytes) + 1 : n;
        }
        if (!line.Room(static_cast<long long>(line.len) + span + 2, UNIT_BYTES)) {
            // The line cannot be had: the rest of it is passed over.
            const unsigned char* lf = kernels.findByte(bytes, n, LINE_FEED);
            Consume(lf ? static_cast<int>(lf - bytes) + 1 : n);
            if (lf)
                break;
            continue;
        }
        int taken = 0;
        line.len += kernels.decodeUtf8Line(
            &state, bytes, span, static_cast<std::uint16_t*>(line.block) + line.len, &taken);
        if (taken > 0)
            endsInCr = bytes[taken - 1] == CARRIAGE_RETURN;
        if (taken < span) { // a line feed
            if (endsInCr)
                --line.len;
            Consume(taken + 1);
            break;
        }
        Consume(n);
    }
    if (result == -1)
        return result; // the caller's block is left as it was
    // A sequence cut short by the end of the line.
    if (state.pending > 0 && line.Room(static_cast<long long>(line.len) + 2, UNIT_BYTES))
        static_cast<std::uint16_t*>(line.block)[line.len++] = REPLACEMENT_CHARACTER;
    *ppLine = line.Terminate<std::uint16_t>();
    return line.failed ? ReportLineTooLong(line.wanted) : result;
}
