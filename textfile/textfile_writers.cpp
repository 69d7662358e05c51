#include "textfile_writers.h"

#include "platform/assertion.h"
#include "platform/code_page.h"
#include "blockmem.h"
#include "codepage_conversion.h"
#include "messages.h"
#include "textfile_io.h"
#include "textfile_kernels.h"

#include <algorithm>
#include <cwchar>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr int UTF8_MAX_SEQUENCE = 4;

constexpr std::uint16_t NOT_BY_TABLE = TableNarrowing::NOT_BY_TABLE;
constexpr std::uint16_t TAKES_DEFAULT = TableNarrowing::TAKES_DEFAULT; // | the system's default
constexpr int UNIT_VALUES = 0x10000;
constexpr int LATIN1_UPPER_FIRST = 0xA0; // from here on to 0xFF, code page 1252 is Latin-1
constexpr int LATIN1_LAST = 0xFF;
constexpr wchar_t CRLF[] = {L'\r', L'\n'};
constexpr unsigned char CRLF_BYTES[] = {CARRIAGE_RETURN, LINE_FEED};

// For the code pages whose units convert one by one: for each unit, the byte that the system's
// conversion gives it; for the units that take the default character (those the code page lacks,
// look-alikes included: no best fit), TAKES_DEFAULT and the byte of the system's own default;
// for surrogates NOT_BY_TABLE, since a pair takes the default once. Asked of the system once per
// process and code page: the units for which two conversions with different default characters
// give different bytes are the ones that take the default character.
std::unique_ptr<std::uint16_t[]> BuildUnitTable(UINT codepage) {
    std::unique_ptr<wchar_t[]> units(new wchar_t[UNIT_VALUES]);
    for (int u = 0; u < UNIT_VALUES; ++u)
        units[u] = IsHighSurrogate(u) || IsLowSurrogate(u) ? L'?' : static_cast<wchar_t>(u);
    std::unique_ptr<char[]> systemDefault(new char[UNIT_VALUES]);
    std::unique_ptr<char[]> first(new char[UNIT_VALUES]);
    std::unique_ptr<char[]> second(new char[UNIT_VALUES]);
    for (auto [out, defaultChar] :
         {std::make_pair(systemDefault.get(), static_cast<const char*>(nullptr)),
          std::make_pair(first.get(), "?"), std::make_pair(second.get(), "*")}) {
        if (WideCharToMultiByte(codepage, WC_NO_BEST_FIT_CHARS, units.get(), UNIT_VALUES, out,
                                UNIT_VALUES, defaultChar, nullptr) != UNIT_VALUES)
            return nullptr;
    }
    std::unique_ptr<std::uint16_t[]> table(new std::uint16_t[UNIT_VALUES]);
    for (int u = 0; u < UNIT_VALUES; ++u) {
        const auto byte = static_cast<unsigned char>(systemDefault[u]);
        if (IsHighSurrogate(u) || IsLowSurrogate(u))
            table[u] = NOT_BY_TABLE;
        else if (first[u] != second[u])
            table[u] = TAKES_DEFAULT | byte;
        else
            table[u] = byte;
    }
    // The table is only used for code pages that keep ASCII as it is.
    for (int u = 0; u < 0x80; ++u) {
        if (table[u] != u)
            return nullptr;
    }
    return table;
}

// The longest run of units that all take the default character, as the same byte.
void FindDefaultRange(TableNarrowing& how) {
    how.defaultFirst = 1;
    how.defaultLast = 0;
    int best = 0;
    for (int u = 0; u < UNIT_VALUES;) {
        const std::uint16_t entry = how.table[u];
        int end = u + 1;
        while (end < UNIT_VALUES && how.table[end] == entry)
            ++end;
        if ((entry & TAKES_DEFAULT) && end - u > best) {
            best = end - u;
            how.defaultFirst = static_cast<std::uint16_t>(u);
            how.defaultLast = static_cast<std::uint16_t>(end - 1);
            how.defaultByte = static_cast<unsigned char>(entry);
        }
        u = end;
    }
}

// The unit tables built so far, one per code page, shared by the whole process. At namespace
// scope, not in a function's statics: the runtime guards the first use of such a static with a
// lock of its own that an unloaded module never gives back.
struct SharedNarrowing {
    UINT codepage;
    std::unique_ptr<std::uint16_t[]> table;
    TableNarrowing narrowing;
};
std::mutex sharedNarrowingMutex;
std::vector<SharedNarrowing> sharedNarrowings;

// The shared entry of a code page, built at its first use; the caller holds the lock.
const SharedNarrowing& SharedNarrowingOf(UINT resolved) {
    for (const SharedNarrowing& entry : sharedNarrowings) {
        if (entry.codepage == resolved)
            return entry;
    }
    SharedNarrowing entry{resolved, BuildUnitTable(resolved), {}};
    TableNarrowing& how = entry.narrowing;
    how.table = entry.table.get();
    how.stopMask = NOT_BY_TABLE;
    how.latin1Upper = how.table != nullptr;
    for (int u = LATIN1_UPPER_FIRST; how.latin1Upper && u <= LATIN1_LAST; ++u)
        how.latin1Upper = how.table[u] == u;
    if (how.table)
        FindDefaultRange(how);
    sharedNarrowings.push_back(std::move(entry));
    return sharedNarrowings.back();
}

// The unit table of a code page with what the vector path needs to know of it, copied while the
// lock is held (another thread's first use of a code page moves the entries); an empty narrowing
// for code pages whose units do not convert one by one. The table itself never moves.
TableNarrowing NarrowingFor(UINT codepage) {
    if (!IsContextFreeSingleByte(codepage))
        return {};
    const std::lock_guard<std::mutex> lock(sharedNarrowingMutex);
    const SharedNarrowing& entry = SharedNarrowingOf(bc::ResolveCodePage(codepage));
    return entry.table ? entry.narrowing : TableNarrowing{};
}

// The code point that starts at units[*i], which is moved past its units: a surrogate pair is
// joined; a high surrogate without its low half is U+FFFD, and the unit behind it is left to be
// written in its own right.
int NextCodePoint(const std::uint16_t* units, int count, int* i) {
    const int u = units[(*i)++];
    if (!IsHighSurrogate(u))
        return u;
    const int v = *i < count ? units[*i] : 0;
    if (!IsLowSurrogate(v))
        return REPLACEMENT_CHARACTER;
    ++*i;
    return FIRST_SUPPLEMENTARY + ((u - HIGH_SURROGATE_FIRST) << 10) + (v - LOW_SURROGATE_FIRST);
}

// The UTF-16 units of a character given as a code point: itself up to U+FFFF (a surrogate as it
// is), a surrogate pair above, and U+FFFD for a value that is no code point. Gives the count.
int CodePointUnits(int ch, wchar_t units[2]) {
    if (ch < 0 || ch > MAX_CODE_POINT)
        ch = REPLACEMENT_CHARACTER;
    if (ch < FIRST_SUPPLEMENTARY) {
        units[0] = static_cast<wchar_t>(ch);
        return 1;
    }
    units[0] = static_cast<wchar_t>(HIGH_SURROGATE_FIRST + ((ch - FIRST_SUPPLEMENTARY) >> 10));
    units[1] = static_cast<wchar_t>(LOW_SURROGATE_FIRST + ((ch - FIRST_SUPPLEMENTARY) & 0x3FF));
    return 2;
}

// The code pages that hold characters beyond U+FFFF (UTF-8, UTF-7, GB18030): the system converts
// surrogate pairs there. Every other code page lacks them.
bool HoldsSupplementary(UINT codepage) {
    const UINT resolved = bc::ResolveCodePage(codepage);
    return resolved == CP_UTF8 || resolved == CP_UTF7 || resolved == bc::GB18030_CODE_PAGE;
}

// Longer texts are converted and put in pieces of at most this many units: a writer's conversion
// block stays small, and no byte count is ever formed for a whole text, whatever its length.
constexpr int PIECE_UNITS = 16384;

// The length of the next piece of a text of count units; a surrogate pair stays in one piece.
int PieceLength(const wchar_t* text, int count) {
    if (count <= PIECE_UNITS)
        return count;
    return IsHighSurrogate(static_cast<unsigned short>(text[PIECE_UNITS - 1])) ? PIECE_UNITS - 1
                                                                               : PIECE_UNITS;
}

// Calls writePiece(piece, units) for each piece of a text in turn; the first failure ends it.
template <typename WritePiece>
int WriteInPieces(const wchar_t* text, int count, WritePiece writePiece) {
    while (count > 0) {
        const int n = PieceLength(text, count);
        const int result = writePiece(text, n);
        if (result < 0)
            return result;
        text += n;
        count -= n;
    }
    return 0;
}

// The system puts one byte in place of each character that the code page lacks. Two
// conversions with two different such bytes differ exactly in those places.
constexpr char PROBE_DEFAULT[] = "?";
constexpr char PROBE_OTHER[] = "!";

bool IsOneByte(const char* text) {
    return text[0] != '\0' && text[1] == '\0';
}

} // namespace

// --- TextFileWriter ---------------------------------------------------------------------------

TextFileWriter::TextFileWriter(const wchar_t* filename, HANDLE hFile, int bufsize)
    : filename(filename), hFile(hFile), bufsize(bufsize == 0 ? TF_DEFAULT_BUFSIZE : bufsize) {
    BC_ASSERT(this->bufsize > 0);
    // A buffer that cannot be had fails the opening (see Ready), never the process.
    buffer.reset(new (std::nothrow) unsigned char[this->bufsize]);
}

TextFileWriter::~TextFileWriter() = default;

int TextFileWriter::WriteChar(int ch, UINT codepage, const char* defaultChar, BOOL* pUsedDefault) {
    wchar_t units[2];
    const int count = CodePointUnits(ch, units);
    return WriteChars(units, count, codepage, defaultChar, pUsedDefault);
}

int TextFileWriter::WriteChars(const wchar_t*, int, UINT, const char*, BOOL*) {
    BC_ASSERT(!"WriteChars on a writer without an encoding");
    return -2;
}

int TextFileWriter::WriteBOM() {
    return 0;
}

int TextFileWriter::Finish(UINT, const char*) {
    return 0;
}

int TextFileWriter::WriteText(const wchar_t* text, bool crlf, UINT codepage,
                              const char* defaultChar, BOOL* pUsedDefault) {
    // Each call's own used-default flag is folded into the caller's.
    auto writeRun = [&](const wchar_t* run, int count) {
        BOOL usedDefault = FALSE;
        const int result = WriteChars(run, count, codepage, defaultChar, &usedDefault);
        if (usedDefault && pUsedDefault)
            *pUsedDefault = TRUE;
        return result;
    };
    if (!crlf)
        return writeRun(text, static_cast<int>(std::wcslen(text)));
    const TextKernels& kernels = CurrentKernels();
    for (;;) {
        const wchar_t* lf = kernels.findLineFeedOrEnd(text);
        int result = writeRun(text, static_cast<int>(lf - text));
        if (result < 0 || *lf == L'\0')
            return result;
        result = writeRun(CRLF, 2);
        if (result < 0)
            return result;
        text = lf + 1;
        if (*text == L'\0')
            return 0;
    }
}

int TextFileWriter::PutBytes(const void* bytes, int count) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        const int take = std::min(count, bufsize - bufcount);
        std::memcpy(buffer.get() + bufcount, p, take);
        bufcount += take;
        count -= take;
        if (count == 0)
            break; // a full buffer waits for the next byte or for Flush
        const int result = Flush();
        if (result < 0)
            return result;
        p += take;
    }
    return 0;
}

// WriteFile may write fewer bytes than asked (pipes, some network and device files), so the
// buffer is written until it is empty. Whatever could not be written stays at the front of the
// buffer for the next Flush.
int TextFileWriter::Flush() {
    BC_ASSERT(this->hFile != INVALID_HANDLE_VALUE);
    int done = 0;
    while (done < bufcount) {
        DWORD written = 0;
        const BOOL ok = WriteFile(hFile, buffer.get() + done, static_cast<DWORD>(bufcount - done),
                                  &written, nullptr);
        if (!ok || written == 0) {
            // A write that succeeds without progress would loop for ever; report it as a fault.
            const DWORD code = ok ? ERROR_WRITE_FAULT : GetLastError();
            std::memmove(buffer.get(), buffer.get() + done, bufcount - done);
            bufcount -= done;
            ReportFileIoError(MSG_TF_WRITE_FAILED, code, filename);
            return -2;
        }
        done += static_cast<int>(written);
    }
    bufcount = 0;
    return 0;
}

// --- ANSI_TextFileWriter ----------------------------------------------------------------------

ANSI_TextFileWriter::~ANSI_TextFileWriter() {
    BlockFree(probe);
    BlockFree(scratch);
}

int ANSI_TextFileWriter::WriteChars(const wchar_t* text, int count, UINT codepage,
                                    const char* defaultChar, BOOL* pUsedDefault) {
    if (pUsedDefault)
        *pUsedDefault = FALSE;
    if (count == 0)
        return 0; // nothing shows whether a held high surrogate is followed by its low half
    bool usedDefault = false;
    int result = WriteHeld(&text, &count, codepage, defaultChar, &usedDefault);
    if (result == 0) {
        HoldTrailingHigh(text, &count);
        result = WriteUnits(text, count, codepage, defaultChar, &usedDefault);
    }
    if (usedDefault && pUsedDefault)
        *pUsedDefault = TRUE;
    return result;
}

int ANSI_TextFileWriter::Finish(UINT codepage, const char* defaultChar) {
    const wchar_t* none = nullptr;
    int count = 0;
    bool usedDefault = false;
    return WriteHeld(&none, &count, codepage, defaultChar, &usedDefault);
}

int ANSI_TextFileWriter::WriteHeld(const wchar_t** text, int* count, UINT codepage,
                                   const char* defaultChar, bool* usedDefault) {
    wchar_t units[2];
    const int n = TakeHeld(text, count, units);
    return n > 0 ? WriteUnits(units, n, codepage, defaultChar, usedDefault) : 0;
}

int ANSI_TextFileWriter::WriteUnits(const wchar_t* text, int count, UINT codepage,
                                    const char* defaultChar, bool* usedDefault) {
    if (const TableNarrowing* how = Narrowing(codepage, defaultChar))
        return WriteByTable(CurrentKernels(), text, count, *how, codepage, defaultChar,
                            usedDefault);
    return WriteInPieces(text, count, [&](const wchar_t* piece, int n) {
        BOOL pieceUsedDefault = FALSE;
        const int result = ConvertPiece(piece, n, codepage, defaultChar, &pieceUsedDefault);
        if (pieceUsedDefault)
            *usedDefault = true;
        return result;
    });
}

// With a unit table, the runs between line feeds are narrowed straight into the buffer and each
// line feed is put as CR LF in the same loop.
int ANSI_TextFileWriter::WriteText(const wchar_t* text, bool crlf, UINT codepage,
                                   const char* defaultChar, BOOL* pUsedDefault) {
    const TableNarrowing* how = Narrowing(codepage, defaultChar);
    if (!how)
        return TextFileWriter::WriteText(text, crlf, codepage, defaultChar, pUsedDefault);
    const TextKernels& kernels = CurrentKernels();
    bool usedDefault = false;
    int result = 0;
    for (;;) {
        const wchar_t* end = crlf ? kernels.findLineFeedOrEnd(text) : text + std::wcslen(text);
        int count = static_cast<int>(end - text);
        if (count > 0 || *end != L'\0')
            result = WriteHeld(&text, &count, codepage, defaultChar, &usedDefault);
        if (result < 0)
            break;
        // A high surrogate that ends the text waits for the next write (only the last run's:
        // a line feed follows any other).
        if (*end == L'\0')
            HoldTrailingHigh(text, &count);
        if (count > 0 && count <= bufsize - bufcount) {
            // The run fits the buffer: one pass, unless a unit needs the system's conversion.
            const int n =
                kernels.narrowWithTable(reinterpret_cast<const std::uint16_t*>(text), count, *how,
                                        buffer.get() + bufcount, count, &usedDefault);
            bufcount += n;
            text += n;
            count -= n;
        }
        result = count > 0
                     ? WriteByTable(kernels, text, count, *how, codepage, defaultChar, &usedDefault)
                     : 0;
        if (result < 0 || *end == L'\0')
            break;
        if (bufsize - bufcount >= static_cast<int>(sizeof CRLF_BYTES)) {
            std::memcpy(buffer.get() + bufcount, CRLF_BYTES, sizeof CRLF_BYTES);
            bufcount += sizeof CRLF_BYTES;
        } else {
            result = PutBytes(CRLF_BYTES, sizeof CRLF_BYTES);
        }
        text = end + 1;
        if (result < 0 || *text == L'\0')
            break;
    }
    if (usedDefault && pUsedDefault)
        *pUsedDefault = TRUE;
    return result;
}

const TableNarrowing* ANSI_TextFileWriter::Narrowing(UINT codepage, const char* defaultChar) {
    if (!unitTableChecked || unitTableCodepage != codepage) {
        unitTableChecked = true;
        unitTableCodepage = codepage;
        narrowing = NarrowingFor(codepage);
    }
    if (!narrowing.table)
        return nullptr;
    // With a default text of the caller's, the units that take the default go to the system.
    narrowing.stopMask = defaultChar ? NOT_BY_TABLE | TAKES_DEFAULT : NOT_BY_TABLE;
    return &narrowing;
}

// The units that the table gives are narrowed straight into the buffer; the others (surrogates,
// and the units that take the default character when the caller gave a default text) go to the
// system's conversion, a run at a time.
int ANSI_TextFileWriter::WriteByTable(const TextKernels& kernels, const wchar_t* text, int count,
                                      const TableNarrowing& how, UINT codepage,
                                      const char* defaultChar, bool* usedDefault) {
    const auto* units = reinterpret_cast<const std::uint16_t*>(text);
    auto byTable = [&](int i) { return (how.table[units[i]] & how.stopMask) == 0; };
    int i = 0;
    while (i < count) {
        if (byTable(i)) {
            // A full buffer is written when another byte arrives, as PutBytes does.
            if (bufcount == bufsize && Flush() < 0)
                return -2;
            const int n =
                kernels.narrowWithTable(units + i, count - i, how, buffer.get() + bufcount,
                                        bufsize - bufcount, usedDefault);
            bufcount += n;
            i += n;
            continue;
        }
        int run = 1;
        while (i + run < count && run <= PIECE_UNITS && !byTable(i + run))
            ++run;
        run = PieceLength(text + i, run);
        BOOL runUsedDefault = FALSE;
        const int result = ConvertPiece(text + i, run, codepage, defaultChar, &runUsedDefault);
        if (runUsedDefault)
            *usedDefault = true;
        if (result < 0)
            return result;
        i += run;
    }
    return 0;
}

// The system's conversion of a piece, with the caller's default character or text. In code pages
// that lack characters beyond U+FFFF, a surrogate pair takes the default once (the system would
// give one a unit), and so does a surrogate alone.
int ANSI_TextFileWriter::ConvertPiece(const wchar_t* text, int count, UINT codepage,
                                      const char* defaultChar, BOOL* pUsedDefault) {
    if (HoldsSupplementary(codepage))
        return ConvertRun(text, count, codepage, defaultChar, pUsedDefault);
    auto isSurrogate = [](wchar_t u) {
        return IsHighSurrogate(static_cast<unsigned short>(u)) ||
               IsLowSurrogate(static_cast<unsigned short>(u));
    };
    int i = 0;
    while (i < count) {
        int end = i;
        while (end < count && !isSurrogate(text[end]))
            ++end;
        if (end > i) {
            BOOL runUsedDefault = FALSE;
            const int result =
                ConvertRun(text + i, end - i, codepage, defaultChar, &runUsedDefault);
            if (runUsedDefault)
                *pUsedDefault = TRUE;
            if (result < 0)
                return result;
        }
        if (end == count)
            break;
        const bool pair = IsHighSurrogate(static_cast<unsigned short>(text[end])) &&
                          end + 1 < count &&
                          IsLowSurrogate(static_cast<unsigned short>(text[end + 1]));
        *pUsedDefault = TRUE;
        const int result = PutDefault(codepage, defaultChar);
        if (result < 0)
            return result;
        i = end + (pair ? 2 : 1);
    }
    return 0;
}

int ANSI_TextFileWriter::ConvertRun(const wchar_t* text, int count, UINT codepage,
                                    const char* defaultChar, BOOL* pUsedDefault) {
    if (defaultChar && !IsOneByte(defaultChar))
        return WriteWithDefaultText(text, count, codepage, defaultChar, pUsedDefault);
    const int nbytes = WideToNarrow(text, count, &scratch, codepage, defaultChar, pUsedDefault);
    return PutBytes(scratch, nbytes);
}

int ANSI_TextFileWriter::PutDefault(UINT codepage, const char* defaultChar) {
    if (defaultChar)
        return PutBytes(defaultChar, static_cast<int>(std::strlen(defaultChar)));
    if (!systemDefaultKnown || systemDefaultCodepage != codepage) {
        systemDefaultKnown = true;
        systemDefaultCodepage = codepage;
        CPINFO info;
        std::memset(systemDefault, 0, sizeof systemDefault);
        if (GetCPInfo(codepage, &info))
            std::memcpy(systemDefault, info.DefaultChar, MAX_DEFAULTCHAR);
        else
            systemDefault[0] = '?';
    }
    return PutBytes(systemDefault, static_cast<int>(std::strlen(systemDefault)));
}

int ANSI_TextFileWriter::WriteWithDefaultText(const wchar_t* text, int count, UINT codepage,
                                              const char* defaultText, BOOL* pUsedDefault) {
    const int nbytes = WideToNarrow(text, count, &scratch, codepage, PROBE_DEFAULT, pUsedDefault);
    if (!*pUsedDefault)
        return PutBytes(scratch, nbytes);
    // The system's conversions differ in nothing but the byte given; should they ever differ in
    // length, the piece keeps the question marks of the first.
    if (WideToNarrow(text, count, &probe, codepage, PROBE_OTHER, nullptr) != nbytes)
        return PutBytes(scratch, nbytes);
    const auto* bytes = static_cast<const unsigned char*>(scratch);
    const auto* other = static_cast<const unsigned char*>(probe);
    const int textLength = static_cast<int>(std::strlen(defaultText));
    int start = 0;
    for (int i = 0; i < nbytes; ++i) {
        if (bytes[i] == other[i])
            continue;
        int result = PutBytes(bytes + start, i - start);
        if (result == 0)
            result = PutBytes(defaultText, textLength);
        if (result < 0)
            return result;
        start = i + 1;
    }
    return PutBytes(bytes + start, nbytes - start);
}

// --- UTF16LE_TextFileWriter -------------------------------------------------------------------

int UTF16LE_TextFileWriter::WriteBOM() {
    return PutBytes(MARK_UTF16LE, sizeof MARK_UTF16LE);
}

int UTF16LE_TextFileWriter::WriteChars(const wchar_t* text, int count, UINT, const char*, BOOL*) {
    return WriteInPieces(text, count,
                         [this](const wchar_t* piece, int n) { return PutBytes(piece, n * 2); });
}

// --- UTF16BE_TextFileWriter -------------------------------------------------------------------

UTF16BE_TextFileWriter::~UTF16BE_TextFileWriter() {
    BlockFree(scratch);
}

int UTF16BE_TextFileWriter::WriteBOM() {
    return PutBytes(MARK_UTF16BE, sizeof MARK_UTF16BE);
}

int UTF16BE_TextFileWriter::WriteChars(const wchar_t* text, int count, UINT, const char*, BOOL*) {
    return WriteInPieces(text, count, [this](const wchar_t* piece, int n) {
        scratch = BlockResizeUnits(scratch, n, 2);
        std::memcpy(scratch, piece, n * 2);
        SwapBytes16(scratch, n);
        return PutBytes(scratch, n * 2);
    });
}

int UTF16BE_TextFileWriter::WriteChar(int ch, UINT, const char*, BOOL*) {
    wchar_t units[2];
    const int count = CodePointUnits(ch, units);
    unsigned char b[4];
    for (int k = 0; k < count; ++k) {
        b[2 * k] = static_cast<unsigned char>(units[k] >> 8);
        b[2 * k + 1] = static_cast<unsigned char>(units[k] & 0xFF);
    }
    return PutBytes(b, 2 * count);
}

// --- UTF8_TextFileWriter ----------------------------------------------------------------------

int UTF8_TextFileWriter::WriteBOM() {
    return PutBytes(MARK_UTF8, sizeof MARK_UTF8);
}

int UTF8_TextFileWriter::WriteChars(const wchar_t* text, int count, UINT, const char*, BOOL*) {
    return PutUnits(text, count, true);
}

// One pass a line: the line is encoded straight into the buffer and its CR LF put behind it.
int UTF8_TextFileWriter::WriteText(const wchar_t* text, bool crlf, UINT, const char*, BOOL*) {
    if (!crlf)
        return PutUnits(text, static_cast<int>(std::wcslen(text)), true);
    const TextKernels& kernels = CurrentKernels();
    for (;;) {
        const wchar_t* lf = kernels.findLineFeedOrEnd(text);
        int result = PutUnits(text, static_cast<int>(lf - text), *lf == L'\0');
        if (result < 0 || *lf == L'\0')
            return result;
        result = PutBytes(CRLF_BYTES, sizeof CRLF_BYTES);
        text = lf + 1;
        if (result < 0 || *text == L'\0')
            return result;
    }
}

int UTF8_TextFileWriter::Finish(UINT, const char*) {
    return PutUnits(nullptr, 0, false);
}

int UTF8_TextFileWriter::PutUnits(const wchar_t* text, int count, bool mayHold) {
    if (count == 0 && mayHold)
        return 0; // nothing shows whether a held high surrogate is followed by its low half
    wchar_t held[2];
    if (const int n = TakeHeld(&text, &count, held)) {
        const int result = PutEncoded(held, n); // the pair's character, or U+FFFD
        if (result < 0)
            return result;
    }
    if (mayHold)
        HoldTrailingHigh(text, &count);
    return PutEncoded(text, count);
}

// The units are encoded straight into the buffer's free room. A sequence that does not fit goes
// through PutBytes, and a full buffer is written out when the next byte comes, so the file is
// written exactly when PutBytes would write it.
int UTF8_TextFileWriter::PutEncoded(const wchar_t* text, int count) {
    const auto* units = reinterpret_cast<const std::uint16_t*>(text);
    const TextKernels& kernels = CurrentKernels();
    int i = 0;
    while (i < count) {
        if (bufcount == bufsize) {
            const int result = Flush();
            if (result < 0)
                return result;
        }
        int taken = 0;
        bufcount += kernels.encodeUtf8(units + i, count - i, buffer.get() + bufcount,
                                       bufsize - bufcount, &taken);
        i += taken;
        if (taken == 0) {
            unsigned char b[UTF8_MAX_SEQUENCE];
            const int length = EncodeUTF8(NextCodePoint(units, count, &i), b);
            const int result = PutBytes(b, length);
            if (result < 0)
                return result;
        }
    }
    return 0;
}
