#pragma once
// The reading half of the text-file library: one reader per encoding turns the file's bytes into
// UTF-16 lines or characters, through a byte buffer that is refilled one buffer's size at a time.

#include "textfile_encoding.h"
#include "textfile_kernels.h"

#include <windows.h>

#include <cstdint>
#include <memory>

class TextFileReaderOwner;

// One byte read straight from the file: 0 to 255, -1 at end of input, -2 when the read failed.
// A pipe whose writer has closed (ERROR_BROKEN_PIPE) and ERROR_HANDLE_EOF are the end of input.
int ReadFileByte(const wchar_t* filename, HANDLE hFile);
// Whether handle is a console's input.
bool IsConsoleInput(HANDLE handle);

// The first bytes of a file, read one at a time while a byte-order mark is looked for and kept
// for the reader (TextFileReader::PutBack), which reads them before anything else: the handle is
// never moved back, so pipes and other handles that cannot seek read as files do.
class MarkProbe {
public:
    static constexpr int MAX_BYTES = 3; // the longest mark

    MarkProbe(const wchar_t* filename, HANDLE hFile) : filename(filename), hFile(hFile) {}

    // The byte at index (below MAX_BYTES) from the start, read when first asked for: 0 to 255,
    // -1 beyond the end of input, -2 when a read failed (and every later call, without reading).
    int ByteAt(int index);
    // Whether the input starts with the mark; reads only as far as the first byte that differs.
    // A failed read is a mismatch (Failed() tells it apart).
    bool StartsWith(const unsigned char* mark, int markLength);
    bool Failed() const { return failed; }
    // Drops n bytes (a mark) from the front of those read.
    void Consume(int n);
    const unsigned char* Data() const { return bytes + start; }
    int Left() const { return count - start; }

private:
    const wchar_t* filename;
    HANDLE hFile;
    unsigned char bytes[MAX_BYTES] = {};
    int count = 0; // bytes read
    int start = 0; // bytes consumed as a mark
    bool atEnd = false;
    bool failed = false;
};

// Skips the mark when the input starts with it; gives whether it did. A failed read counts as a
// missing mark (its error text is set).
bool SkipBOM(MarkProbe& probe, const unsigned char* mark, int markLength);

class TextFileReader {
public:
    // filename and hFile are borrowed from the owning TextFile. bufsize 0 means 4096 bytes; a
    // negative size gives a reader without a buffer, which is at end of input at once.
    TextFileReader(const wchar_t* filename, HANDLE hFile, int bufsize);
    virtual ~TextFileReader();
    TextFileReader(const TextFileReader&) = delete;
    TextFileReader& operator=(const TextFileReader&) = delete;

    // The next character, -1 at end of input, -2 when a read failed.
    virtual int ReadChar();
    // 0: a line is in *ppLine (a blockmem block, created when *ppLine is none); -1: end of input;
    // -2: a read failed, *ppLine holds the part of the line read before the failure, and the
    // next call reads again.
    virtual int ReadLine(void** ppLine, UINT codepage, const char* defaultChar, BOOL* pUsedDefault);

    // 0: unread bytes are available; -1: end of file; -2: the read failed (state unchanged).
    int FillBuffer();
    // The bytes that the probe read and did not consume are read before the file's.
    void PutBack(const MarkProbe& probe);
    // False when the buffer could not be had.
    bool Ready() const { return !bufferMissing; }
    // The bytes read from the handle and not yet handed out: what a caller sharing the handle's
    // position must be moved back over.
    int BytesNotHandedOut() const;
    // The handle is a console's input: it is read as UTF-16 units with ReadConsoleW.
    void ReadAsConsole() { console = true; }

protected:
    int ReadLineBytes(void** ppLine, int* pLength = nullptr);
    int ReadLineUnits(void** ppLine, bool swapped, int* pLength = nullptr);
    // Where the line does not lie whole in this fill or the block lacks room: kept out of the
    // per-line path above, which then needs only a few registers.
    int ReadLineBytesAcrossFills(void** ppLine, int* pLength);
    int ReadLineUnitsAcrossFills(void** ppLine, bool swapped, int* pLength);
    // Hands the line's data to sink.PutToLineFeed(units, count), one run per fill, which puts the
    // units before the first line feed and gives their count; a carriage return held back from
    // the fill before goes through sink.Put. Gives 0, -1 or -2 as ReadLine does.
    template <typename Unit, typename Sink> int ScanLine(Unit lf, Unit cr, Sink& sink);
    // The unread bytes of the buffer, filled first when it is used up: 0 (*count > 0), or -1 or
    // -2 as FillBuffer gives them. Consume(n) takes n of them.
    int UnreadBytes(const unsigned char** bytes, int* count);
    void Consume(int count);
    template <typename Unit>
    bool ReadLineInFill(void** ppLine, Unit lf, Unit cr, const TextKernels& kernels, int* pLength);
    template <typename Unit, typename OutUnit, typename Put>
    bool LineInFill(void** ppLine, Unit cr, int* pLength, Put put);
    int ReadByteSkipping(int skip);
    // The next byte that is not skip, left unread (the skipped ones are consumed); -1, -2 as
    // ReadByteSkipping. SkipPeekedByte then consumes it.
    int PeekByteSkipping(int skip);
    void SkipPeekedByte();
    int ReadUnitSkipping(int skip);
    // Reports a line for which the caller's block could not have bytes; gives -2.
    int ReportLineTooLong(long long bytes) const;

    // U+FFFD as it lies in the buffer, for a stray last byte of UTF-16 input.
    std::uint16_t strayUnit = 0xFFFD;

private:
    int ReadFromFile(int offset);
    int FillUnits();

    const wchar_t* filename;
    HANDLE hFile;
    int bufsize;
    std::unique_ptr<unsigned char[]> buffer;
    int bufpos = 0;
    int bufcount = 0;
    bool eof = false;
    unsigned char readahead[MarkProbe::MAX_BYTES] = {};
    int readaheadcount = 0;
    int readaheadpos = 0;
    bool strayReplaced = false; // the buffer's last unit stands for one stray byte
    bool bufferMissing = false;
    bool console = false;
};

class ANSI_TextFileReader : public TextFileReader {
public:
    ANSI_TextFileReader(const TextFileReaderOwner* owner, const wchar_t* filename, HANDLE hFile,
                        int bufsize);
    ~ANSI_TextFileReader() override;
    int ReadChar() override;
    int ReadLine(void** ppLine, UINT codepage, const char* defaultChar,
                 BOOL* pUsedDefault) override;

private:
    const wchar_t* ByteTableFor(UINT codepage);
    const wchar_t* ChangeByteTable(UINT codepage);

    const TextFileReaderOwner* owner;
    void* line = nullptr; // block
    // For code pages in which every byte stands for one fixed unit, the units of all 256 bytes,
    // asked of the system once; a line is then converted by table lookups.
    UINT tableCodepage = 0;
    bool tableChecked = false;
    std::unique_ptr<wchar_t[]> byteTable;
    bool byteTableLatin1Upper = false; // bytes 0xA0 to 0xFF are the units of the same value
};

class UTF16LE_TextFileReader : public TextFileReader {
public:
    UTF16LE_TextFileReader(const wchar_t* filename, HANDLE hFile, int bufsize);
    int ReadChar() override;
    int ReadLine(void** ppLine, UINT codepage, const char* defaultChar,
                 BOOL* pUsedDefault) override;
};

class UTF16BE_TextFileReader : public TextFileReader {
public:
    UTF16BE_TextFileReader(const wchar_t* filename, HANDLE hFile, int bufsize);
    int ReadChar() override;
    int ReadLine(void** ppLine, UINT codepage, const char* defaultChar,
                 BOOL* pUsedDefault) override;
};

// Lenient UTF-8: malformed input is never an error. ReadChar gives each sequence's value whole
// (above 0xFFFF and even above 0x10FFFF); ReadLine gives surrogate pairs.
class UTF8_TextFileReader : public TextFileReader {
public:
    UTF8_TextFileReader(const wchar_t* filename, HANDLE hFile, int bufsize);
    int ReadChar() override;
    int ReadLine(void** ppLine, UINT codepage, const char* defaultChar,
                 BOOL* pUsedDefault) override;
};
