#pragma once
// The writing half of the text-file library: one writer per encoding turns UTF-16 text into the
// encoding's bytes and collects them in a buffer that goes to the file in large writes. The
// TextFile that owns a writer adds the byte-order mark and the line-feed translation.

#include <windows.h>

#include "textfile_encoding.h"
#include "textfile_kernels.h"

#include <cstdint>
#include <memory>

class TextFileWriter {
public:
    // filename and hFile are borrowed from the owning TextFile. bufsize 0 means 4096 bytes.
    TextFileWriter(const wchar_t* filename, HANDLE hFile, int bufsize);
    virtual ~TextFileWriter();
    TextFileWriter(const TextFileWriter&) = delete;
    TextFileWriter& operator=(const TextFileWriter&) = delete;

    // Results: 0, or -2 when a write to the file failed (the thread's error text says why).
    // Here a character is its UTF-16 units (U+FFFD for a value that is no code point), written
    // by WriteChars.
    virtual int WriteChar(int ch, UINT codepage, const char* defaultChar, BOOL* pUsedDefault);
    virtual int WriteChars(const wchar_t* text, int count, UINT codepage, const char* defaultChar,
                           BOOL* pUsedDefault);
    virtual int WriteBOM();
    // Writes a 0-terminated text, each line feed as CR LF when crlf is set. *pUsedDefault (when
    // given) becomes true when a character took the default character and is left alone
    // otherwise. Here the text is cut at its line feeds, and each run and each CR LF goes to
    // WriteChars.
    virtual int WriteText(const wchar_t* text, bool crlf, UINT codepage, const char* defaultChar,
                          BOOL* pUsedDefault);
    // Writes what the writer still holds back: a high surrogate that ended the last write, whose
    // low half never came. The TextFile calls it when it closes the file, before the last Flush.
    virtual int Finish(UINT codepage, const char* defaultChar);

    int PutBytes(const void* bytes, int count);
    int Flush();

    // False when the buffer could not be had.
    bool Ready() const { return buffer != nullptr; }
    int BufferSize() const { return bufsize; }
    int BufferedCount() const { return bufcount; }

protected:
    // A high surrogate that ends a write can be held back until the next write shows whether its
    // low half follows (the writers whose encodings join a pair into one character). TakeHeld
    // gives the units of what was held, with the low half that starts the count units at *text
    // (moved past it) when one does: the character to write first; 0 when nothing was held.
    // Inline: every write asks.
    int TakeHeld(const wchar_t** text, int* count, wchar_t units[2]) {
        if (!heldHigh)
            return 0;
        units[0] = heldHigh;
        heldHigh = 0;
        if (*count == 0 || !IsLowSurrogate(static_cast<unsigned short>(**text)))
            return 1;
        units[1] = *(*text)++;
        --*count;
        return 2;
    }
    // Holds back a high surrogate that ends the count units at text: *count drops by one.
    void HoldTrailingHigh(const wchar_t* text, int* count) {
        if (*count > 0 && IsHighSurrogate(static_cast<unsigned short>(text[*count - 1])))
            heldHigh = text[--*count];
    }

    const wchar_t* filename;
    HANDLE hFile;
    int bufsize;
    std::unique_ptr<unsigned char[]> buffer;
    int bufcount = 0;

private:
    wchar_t heldHigh = 0; // a high surrogate that ended the last write, or 0
};

// A character that the code page lacks becomes the default text: the system's own default
// character when there is none, and otherwise the whole text, which may be empty or longer than
// one byte. No character becomes a look-alike. A character beyond U+FFFF takes the default text
// once (in code pages that cannot hold it), and a high surrogate that ends a write is held back
// until the next write shows whether its low half follows.
class ANSI_TextFileWriter : public TextFileWriter {
public:
    using TextFileWriter::TextFileWriter;
    ~ANSI_TextFileWriter() override;
    int WriteChars(const wchar_t* text, int count, UINT codepage, const char* defaultChar,
                   BOOL* pUsedDefault) override;
    int WriteText(const wchar_t* text, bool crlf, UINT codepage, const char* defaultChar,
                  BOOL* pUsedDefault) override;
    int Finish(UINT codepage, const char* defaultChar) override;

private:
    // Joins a held high surrogate with the low half that starts the text (moved past it), or
    // writes it alone.
    int WriteHeld(const wchar_t** text, int* count, UINT codepage, const char* defaultChar,
                  bool* usedDefault);
    int WriteUnits(const wchar_t* text, int count, UINT codepage, const char* defaultChar,
                   bool* usedDefault);
    // The default text in place of one character: the caller's, or the code page's own.
    int PutDefault(UINT codepage, const char* defaultChar);
    // The unit table's narrowing for the code page and the default character, or none when the
    // code page's units do not convert one by one.
    const TableNarrowing* Narrowing(UINT codepage, const char* defaultChar);
    int WriteByTable(const TextKernels& kernels, const wchar_t* text, int count,
                     const TableNarrowing& how, UINT codepage, const char* defaultChar,
                     bool* usedDefault);
    int ConvertPiece(const wchar_t* text, int count, UINT codepage, const char* defaultChar,
                     BOOL* pUsedDefault);
    int ConvertRun(const wchar_t* text, int count, UINT codepage, const char* defaultChar,
                   BOOL* pUsedDefault);
    int WriteWithDefaultText(const wchar_t* text, int count, UINT codepage, const char* defaultText,
                             BOOL* pUsedDefault);

    void* scratch = nullptr; // block
    void* probe = nullptr;   // block: a second conversion that finds the replaced characters
    // For the code pages whose units convert one by one: the byte of each unit, shared by the
    // whole process (see NarrowingFor).
    TableNarrowing narrowing = {};
    UINT unitTableCodepage = 0;
    bool unitTableChecked = false;
    // The code page's own default character, as bytes, for the code page it was asked for.
    char systemDefault[MAX_DEFAULTCHAR + 1] = {};
    UINT systemDefaultCodepage = 0;
    bool systemDefaultKnown = false;
};

class UTF16LE_TextFileWriter : public TextFileWriter {
public:
    using TextFileWriter::TextFileWriter;
    int WriteChars(const wchar_t* text, int count, UINT codepage, const char* defaultChar,
                   BOOL* pUsedDefault) override;
    int WriteBOM() override;
};

class UTF16BE_TextFileWriter : public TextFileWriter {
public:
    using TextFileWriter::TextFileWriter;
    ~UTF16BE_TextFileWriter() override;
    int WriteChar(int ch, UINT codepage, const char* defaultChar, BOOL* pUsedDefault) override;
    int WriteChars(const wchar_t* text, int count, UINT codepage, const char* defaultChar,
                   BOOL* pUsedDefault) override;
    int WriteBOM() override;

private:
    void* scratch = nullptr; // block
};

// A high surrogate that ends a write is held back until the next write: followed by its low half
// there, the two are one character, as in the UTF-16 writers; otherwise, and at the close, it is
// written as U+FFFD.
class UTF8_TextFileWriter : public TextFileWriter {
public:
    using TextFileWriter::TextFileWriter;
    // WriteChar is TextFileWriter's: any value outside 0 to 0x10FFFF is written as U+FFFD, so the
    // file stays UTF-8, and a high surrogate is held as at the end of a text.
    int WriteChars(const wchar_t* text, int count, UINT codepage, const char* defaultChar,
                   BOOL* pUsedDefault) override;
    int WriteText(const wchar_t* text, bool crlf, UINT codepage, const char* defaultChar,
                  BOOL* pUsedDefault) override;
    int WriteBOM() override;
    int Finish(UINT codepage, const char* defaultChar) override;

private:
    // The units after what is held: a held high surrogate first (joined with a low half that
    // starts them), and a high surrogate that ends them held back when mayHold is set.
    int PutUnits(const wchar_t* text, int count, bool mayHold);
    int PutEncoded(const wchar_t* text, int count);
};
