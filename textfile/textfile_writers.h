#pragma once
// The writing half of the text-file library: one writer per encoding turns UTF-16 text into the
// encoding's bytes and collects them in a buffer that goes to the file in large writes. The
// TextFile that owns a writer adds the byte-order mark and the line-feed translation.

#include <windows.h>

#include "textfile_encoding.h"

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
    virtual int WriteChar(int ch, UINT codepage, const char* defaultChar, BOOL* pUsedDefault);
    virtual int WriteChars(const wchar_t* text, int count, UINT codepage, const char* defaultChar,
                           BOOL* pUsedDefault);
    virtual int WriteBOM();

    int PutBytes(const void* bytes, int count);
    int Flush();

    int BufferSize() const { return bufsize; }
    int BufferedCount() const { return bufcount; }

protected:
    // The ASCII fast path of the narrow writers: puts the leading units of text below 0x80 (at
    // most count) as bytes, straight into the buffer. *taken is how many were put. 0, or -2 when
    // a write to the file failed.
    int PutAsciiPrefix(const wchar_t* text, int count, int* taken);

    const wchar_t* filename;
    HANDLE hFile;
    int bufsize;
    std::unique_ptr<unsigned char[]> buffer;
    int bufcount = 0;
};

// A character that the code page lacks becomes the default text: the system's own default
// character when there is none, and otherwise the whole text, which may be empty or longer than
// one byte.
class ANSI_TextFileWriter : public TextFileWriter {
public:
    using TextFileWriter::TextFileWriter;
    ~ANSI_TextFileWriter() override;
    int WriteChar(int ch, UINT codepage, const char* defaultChar, BOOL* pUsedDefault) override;
    int WriteChars(const wchar_t* text, int count, UINT codepage, const char* defaultChar,
                   BOOL* pUsedDefault) override;

private:
    // One piece of a text; pUsedDefault is the piece's own flag and always given.
    int WritePiece(const wchar_t* text, int count, UINT codepage, const char* defaultChar,
                   BOOL* pUsedDefault);
    int WriteByTable(const wchar_t* text, int count, const std::uint16_t* table, UINT codepage,
                     const char* defaultChar, BOOL* pUsedDefault);
    const std::uint16_t* UnitTable(UINT codepage);
    int PutMappedPrefix(const wchar_t* text, int count, const std::uint16_t* table,
                        bool systemDefault, BOOL* usedDefault, int* taken);
    int ConvertPiece(const wchar_t* text, int count, UINT codepage, const char* defaultChar,
                     BOOL* pUsedDefault);
    int WriteWithDefaultText(const wchar_t* text, int count, UINT codepage, const char* defaultText,
                             BOOL* pUsedDefault);

    void* scratch = nullptr; // block
    void* probe = nullptr;   // block: a second conversion that finds the replaced characters
    // For the code pages whose units convert one by one: the byte of each unit, shared by the
    // whole process (see UnitTable).
    const std::uint16_t* unitTable = nullptr;
    UINT unitTableCodepage = 0;
    bool unitTableChecked = false;
};

class UTF16LE_TextFileWriter : public TextFileWriter {
public:
    using TextFileWriter::TextFileWriter;
    int WriteChar(int ch, UINT codepage, const char* defaultChar, BOOL* pUsedDefault) override;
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

class UTF8_TextFileWriter : public TextFileWriter {
public:
    using TextFileWriter::TextFileWriter;
    // Any value outside 0 to 0x10FFFF is written as U+FFFD, so the file stays UTF-8.
    int WriteChar(int ch, UINT codepage, const char* defaultChar, BOOL* pUsedDefault) override;
    int WriteChars(const wchar_t* text, int count, UINT codepage, const char* defaultChar,
                   BOOL* pUsedDefault) override;
    int WriteBOM() override;
};
