#pragma once
// Text files in four encodings: ANSI (a code page), UTF-16LE, UTF-16BE and UTF-8.
//
// A TextFile opens a file for reading, writing or appending and hands the encoding work to one
// reader or one writer made for the file's encoding. Writing adds what every encoding shares: the
// byte-order mark in front of the first text of a new file, and line feeds written as CR LF.
// Reading finds the encoding from the byte-order mark unless the caller names one.
//
// Results: 0 success, -1 end of input, -2 a failed open, read or write. After -2 the calling
// thread's GetLastErrorText() (last_error_text.h) explains what failed.

#include "classlib/object.h"
#include "platform/unique_handle.h"
#include "textfile_io.h"

#include <windows.h>

#include <cstdarg>
#include <memory>

// File modes.
constexpr int TF_READ = 1;   // an existing file, read from its start
constexpr int TF_WRITE = 2;  // created, or emptied when it exists
constexpr int TF_APPEND = 3; // opened or created, written behind its contents

// Encodings: the low byte of Open's flags word. 0 means "detect from the mark" when reading and
// TF_ANSI when writing.
constexpr int TF_ANSI = 1;
constexpr int TF_UTF16LE = 2;
constexpr int TF_UTF16BE = 3;
constexpr int TF_UTF8 = 4;

// Flag bits of Open's flags word.
constexpr unsigned TF_KEEPLF = 0x100;  // writing: a line feed stays a line feed
constexpr unsigned TF_KEEPBOM = 0x200; // reading with a named UTF encoding: the mark is text

class MarkProbe;
class TextFileReader;
class TextFileWriter;

class TextFile : public CObject, public TextFileReaderOwner {
public:
    TextFile();
    ~TextFile() override;
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // bufsize 0 means 4096 bytes. For reading with a UTF-16 encoding (or detection) it must be
    // even; a negative size gives a reader without a buffer.
    int Open(const wchar_t* name, int mode, unsigned flags, int bufsize);
    // Reads the input of a handle that is already open (a pipe, a console or a file) from where
    // it stands, as Open(TF_READ) reads a file: the TextFile reads through a duplicate of the
    // handle, which Close closes, and the caller's handle stays the caller's. name stands for the
    // input in messages (none: the empty name). 0, or -2 when the handle cannot be duplicated
    // (message 20003) or a read failed while the reader was being created.
    int OpenHandle(HANDLE handle, const wchar_t* name, unsigned flags, int bufsize);
    int Close();
    int Flush();

    int WriteString(BOOL* pUsedDefault, const wchar_t* text);
    int WriteChar(BOOL* pUsedDefault, int ch);
    int WriteFormatted(BOOL* pUsedDefault, LPCWSTR idOrFormat, ...);
    int WriteFormattedV(BOOL* pUsedDefault, LPCWSTR idOrFormat, va_list args);

    // *ppLine is a blockmem block owned by the caller: none on the first call, the same pointer
    // on every later one, BlockFree when done. It receives a 0-terminated UTF-16 line (narrow
    // bytes in raw-ANSI mode). Returns 0 for a line, -1 at end of input, -2 when a read failed:
    // the part of the line read before the failure is in the block, and the next call reads on.
    int ReadLine(BOOL* pUsedDefault, void** ppLine);
    // The next character (a UTF-16 unit, a byte of the ANSI file, or a whole UTF-8 sequence's
    // value); carriage returns are passed over. -1 at end of input, -2 when a read failed.
    int ReadChar();

    void SetDefaultChar(const char* text);
    void SetRawAnsi(bool on);
    // IsRawAnsi: TextFileReaderOwner's, which the reader asks.

    int CreateReader();
    void CreateWriter();

    // Read-only views for callers and tests.
    int GetMode() const { return filemode; }
    int GetEncoding() const { return encoding; }
    const wchar_t* GetFileName() const { return filename; }

private:
    int WritePendingBOM();
    int WriteTranslated(BOOL* pUsedDefault, const wchar_t* text);
    void Adopt(bc::FileHandle file, const wchar_t* name, int mode, int fileEncoding, unsigned flags,
               int bufsize);
    int StartReading();
    int StartReadingConsole(bc::FileHandle console, const wchar_t* name, unsigned flags,
                            int bufsize);
    int DetectAndCreateReader(MarkProbe& probe);
    int MakeReader(int readerEncoding);
    int MoveToEndIfNotEmpty();
    void GiveBackUnread();

    wchar_t* filename = nullptr;
    int filemode = 0;
    int encoding = 0;
    unsigned flags = 0;
    // rawansi is TextFileReaderOwner's.
    int bufsize = 0;
    bc::FileHandle hFile;
    std::unique_ptr<TextFileReader> reader;
    std::unique_ptr<TextFileWriter> writer;
    bool bompending = false;
    // The handle is a duplicate of a caller's (OpenHandle) and shares its file position.
    bool sharesPosition = false;
    // The code page of every ANSI conversion, both ways: the system's ANSI code page. Nothing
    // changes it.
    static constexpr UINT codepage = CP_ACP;
    char* defaultchar = nullptr;
};
