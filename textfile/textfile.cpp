#include "textfile.h"

#include "platform/assertion.h"
#include "heap_string.h"
#include "message_text.h"
#include "messages.h"
#include "textfile_encoding.h"
#include "textfile_kernels.h"
#include "textfile_readers.h"
#include "textfile_writers.h"

#include <cstdlib>
#include <cwchar>
#include <utility>

namespace {

constexpr unsigned ENCODING_MASK = 0xFF;

} // namespace

TextFile::TextFile() = default;

TextFile::~TextFile() {
    Close();
    std::free(defaultchar);
}

int TextFile::Open(const wchar_t* name, int mode, unsigned flags, int bufsize) {
    BC_ASSERT(this->filemode == 0);
    BC_ASSERT(mode == TF_READ || mode == TF_WRITE || mode == TF_APPEND);
    int fileEncoding = static_cast<int>(flags & ENCODING_MASK);
    const bool reading = mode == TF_READ;
    if (!reading) {
        BC_ASSERT(fileEncoding <= TF_UTF8);
        BC_ASSERT(bufsize >= 0);
        if (fileEncoding == 0)
            fileEncoding = TF_ANSI;
    }
    const DWORD access = reading ? GENERIC_READ : GENERIC_WRITE;
    const DWORD disposition =
        reading ? OPEN_EXISTING : (mode == TF_WRITE ? CREATE_ALWAYS : OPEN_ALWAYS);
    const unsigned failureMessage = reading ? MSG_TF_OPEN_READ_FAILED : MSG_TF_OPEN_WRITE_FAILED;

    bc::FileHandle file(CreateFileW(name, access, FILE_SHARE_READ, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        ReportOpenError(failureMessage, name, GetLastError());
        return -2;
    }

    Adopt(std::move(file), name, mode, fileEncoding, flags, bufsize);
    if (reading)
        return StartReading();

    bompending = true;
    if (mode == TF_APPEND && MoveToEndIfNotEmpty() < 0) {
        Close();
        return -2;
    }
    CreateWriter();
    if (!writer->Ready()) {
        ReportOpenError(MSG_TF_OPEN_WRITE_FAILED, name, ERROR_NOT_ENOUGH_MEMORY);
        writer.reset();
        Close();
        return -2;
    }
    return 0;
}

int TextFile::OpenHandle(HANDLE handle, const wchar_t* name, unsigned flags, int bufsize) {
    BC_ASSERT(this->filemode == 0);
    if (!name)
        name = L"";
    bc::FileHandle own;
    const HANDLE process = GetCurrentProcess();
    // INVALID_HANDLE_VALUE is also the value of the process's own pseudo-handle, which the
    // system would duplicate: it is refused like any handle that is not open.
    if (handle == INVALID_HANDLE_VALUE) {
        ReportOpenError(MSG_TF_OPEN_READ_FAILED, name, ERROR_INVALID_HANDLE);
        return -2;
    }
    if (!DuplicateHandle(process, handle, process, own.Put(), 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        ReportOpenError(MSG_TF_OPEN_READ_FAILED, name, GetLastError());
        return -2;
    }
    if (IsConsoleInput(own.Get()))
        return StartReadingConsole(std::move(own), name, flags, bufsize);
    Adopt(std::move(own), name, TF_READ, static_cast<int>(flags & ENCODING_MASK), flags, bufsize);
    sharesPosition = true;
    return StartReading();
}

// A console's input is read as the console gives it, UTF-16 (ReadFile would give the bytes of
// the console's input code page, which is seldom the ANSI one), whatever encoding was named; it
// has no mark. The buffer holds whole units.
int TextFile::StartReadingConsole(bc::FileHandle console, const wchar_t* name, unsigned flags,
                                  int bufsize) {
    if (bufsize > 0 && (bufsize & 1) != 0)
        bufsize = bufsize == 1 ? 2 : bufsize - 1;
    Adopt(std::move(console), name, TF_READ, TF_UTF16LE, flags, bufsize);
    const int result = MakeReader(TF_UTF16LE);
    if (result < 0) {
        Close();
        return result;
    }
    reader->ReadAsConsole();
    return 0;
}

void TextFile::Adopt(bc::FileHandle file, const wchar_t* name, int mode, int fileEncoding,
                     unsigned flags, int bufsize) {
    filename = DupString(name);
    filemode = mode;
    encoding = fileEncoding;
    this->flags = flags;
    rawansi = false;
    this->bufsize = bufsize;
    hFile = std::move(file);
    sharesPosition = false;
}

// A duplicated handle shares the file position with the caller's: on a file, it is moved back
// over what was read ahead and not handed out, so that the caller's next read starts right after
// the last byte that this TextFile took (the mark, the lines and characters it gave). Pipes and
// consoles cannot be moved and have nothing to give back.
void TextFile::GiveBackUnread() {
    if (!sharesPosition || !reader || GetFileType(hFile.Get()) != FILE_TYPE_DISK)
        return;
    LARGE_INTEGER back;
    back.QuadPart = -static_cast<LONGLONG>(reader->BytesNotHandedOut());
    if (back.QuadPart != 0)
        SetFilePointerEx(hFile.Get(), back, nullptr, FILE_CURRENT);
}

int TextFile::StartReading() {
    // A file without a reader is of no use to the caller, and reading it would call through a
    // missing reader: close it again.
    const int result = CreateReader();
    if (result < 0)
        Close();
    return result;
}

// Text appended to an existing file gets no second mark, even when the file holds none. The size
// is taken whole: a 32-bit size would call a file of exactly 4 GiB empty.
int TextFile::MoveToEndIfNotEmpty() {
    LARGE_INTEGER size;
    const LARGE_INTEGER zero = {};
    if (!GetFileSizeEx(hFile.Get(), &size) ||
        (size.QuadPart != 0 && !SetFilePointerEx(hFile.Get(), zero, nullptr, FILE_END))) {
        ReportOpenError(MSG_TF_OPEN_WRITE_FAILED, filename, GetLastError());
        return -2;
    }
    if (size.QuadPart != 0)
        bompending = false;
    return 0;
}

int TextFile::Close() {
    if (!hFile.IsValid())
        return 0;
    // What the writer still holds back (a high surrogate without its low half) goes out first.
    int result = writer ? writer->Finish(codepage, defaultchar) : 0;
    const int flushed = Flush();
    if (result == 0)
        result = flushed;
    GiveBackUnread();
    hFile.Reset();
    filemode = 0;
    reader.reset();
    writer.reset();
    std::free(filename);
    filename = nullptr;
    bompending = false;
    return result;
}

int TextFile::Flush() {
    if (filemode == TF_READ || !writer)
        return 0;
    return writer->Flush();
}

void TextFile::CreateWriter() {
    const wchar_t* name = filename;
    HANDLE handle = hFile.Get();
    switch (encoding) {
    case TF_ANSI:
        writer = std::make_unique<ANSI_TextFileWriter>(name, handle, bufsize);
        break;
    case TF_UTF16LE:
        writer = std::make_unique<UTF16LE_TextFileWriter>(name, handle, bufsize);
        break;
    case TF_UTF16BE:
        writer = std::make_unique<UTF16BE_TextFileWriter>(name, handle, bufsize);
        break;
    case TF_UTF8:
        writer = std::make_unique<UTF8_TextFileWriter>(name, handle, bufsize);
        break;
    default:
        BC_ASSERT(!"no writer for this encoding");
    }
}

int TextFile::WritePendingBOM() {
    if (!bompending)
        return 0;
    const int result = writer->WriteBOM();
    if (result < 0)
        return result;
    bompending = false;
    return 0;
}

int TextFile::WriteTranslated(BOOL* pUsedDefault, const wchar_t* text) {
    return writer->WriteText(text, !(flags & TF_KEEPLF), codepage, defaultchar, pUsedDefault);
}

int TextFile::WriteString(BOOL* pUsedDefault, const wchar_t* text) {
    BC_ASSERT(this->filemode > TF_READ);
    if (pUsedDefault)
        *pUsedDefault = FALSE;
    const int result = WritePendingBOM();
    if (result < 0)
        return result;
    return WriteTranslated(pUsedDefault, text);
}

int TextFile::WriteChar(BOOL* pUsedDefault, int ch) {
    BC_ASSERT(this->filemode > TF_READ);
    if (pUsedDefault)
        *pUsedDefault = FALSE;
    const int result = WritePendingBOM();
    if (result < 0)
        return result;
    if (ch == L'\n')
        return WriteTranslated(pUsedDefault, L"\n");
    return writer->WriteChar(ch, codepage, defaultchar, pUsedDefault);
}

// NOLINTNEXTLINE(cert-dcl50-cpp): the library's printf-style interface, as its callers use it
int TextFile::WriteFormatted(BOOL* pUsedDefault, LPCWSTR idOrFormat, ...) {
    va_list args;
    va_start(args, idOrFormat);
    const int result = WriteFormattedV(pUsedDefault, idOrFormat, args);
    va_end(args);
    return result;
}

int TextFile::WriteFormattedV(BOOL* pUsedDefault, LPCWSTR idOrFormat, va_list args) {
    wchar_t* text = FormatMessageTextV(idOrFormat, args);
    const int result = WriteString(pUsedDefault, text);
    std::free(text);
    return result;
}

int TextFile::ReadLine(BOOL* pUsedDefault, void** ppLine) {
    BC_ASSERT(this->filemode == TF_READ);
    if (pUsedDefault)
        *pUsedDefault = FALSE;
    return reader->ReadLine(ppLine, codepage, defaultchar, pUsedDefault);
}

int TextFile::ReadChar() {
    BC_ASSERT(this->filemode == TF_READ);
    return reader->ReadChar();
}

void TextFile::SetDefaultChar(const char* text) {
    std::free(defaultchar);
    defaultchar = text ? DupStringA(text) : nullptr;
}

void TextFile::SetRawAnsi(bool on) {
    BC_ASSERT(this->filemode == TF_READ);
    if (on)
        BC_ASSERT(this->encoding == TF_ANSI);
    rawansi = on;
}

namespace {

struct KnownMark {
    int encoding;
    const unsigned char* bytes;
    int length;
};

// In the order detection tries them.
const KnownMark KNOWN_MARKS[] = {{TF_UTF16LE, MARK_UTF16LE, sizeof MARK_UTF16LE},
                                 {TF_UTF16BE, MARK_UTF16BE, sizeof MARK_UTF16BE},
                                 {TF_UTF8, MARK_UTF8, sizeof MARK_UTF8}};

const KnownMark* MarkOf(int encoding) {
    for (const KnownMark& mark : KNOWN_MARKS)
        if (mark.encoding == encoding)
            return &mark;
    return nullptr;
}

} // namespace

int TextFile::CreateReader() {
    MarkProbe probe(filename, hFile.Get());
    if (encoding == TF_ANSI) {
        // No mark is looked for; a mark at the start of an ANSI file is text.
        return MakeReader(TF_ANSI);
    }
    const KnownMark* mark = MarkOf(encoding);
    if (!mark)
        return DetectAndCreateReader(probe);
    // A read that fails while the mark is looked for fails the opening, as in detection.
    if ((flags & TF_KEEPBOM) == 0 && !SkipBOM(probe, mark->bytes, mark->length) && probe.Failed())
        return -2;
    if (MakeReader(encoding) < 0)
        return -2;
    reader->PutBack(probe);
    return 0;
}

// The encoding comes from the byte-order mark; a file without one is ANSI from its first byte.
int TextFile::DetectAndCreateReader(MarkProbe& probe) {
    const int first = probe.ByteAt(0);
    if (first == -2)
        return -2;
    if (first == -1) {
        // An empty file: a reader without a buffer, at end of input at once.
        reader = std::make_unique<TextFileReader>(filename, hFile.Get(), -1);
        return 0;
    }
    int detected = TF_ANSI;
    for (const KnownMark& mark : KNOWN_MARKS) {
        if (SkipBOM(probe, mark.bytes, mark.length)) {
            detected = mark.encoding;
            break;
        }
        if (probe.Failed())
            return -2;
    }
    if (MakeReader(detected) < 0)
        return -2;
    reader->PutBack(probe);
    encoding = detected;
    return 0;
}

// The reader, or -2 (message 20003) when its buffer cannot be had.
int TextFile::MakeReader(int readerEncoding) {
    const wchar_t* name = filename;
    HANDLE handle = hFile.Get();
    switch (readerEncoding) {
    case TF_ANSI:
        reader = std::make_unique<ANSI_TextFileReader>(this, name, handle, bufsize);
        break;
    case TF_UTF16LE:
        reader = std::make_unique<UTF16LE_TextFileReader>(name, handle, bufsize);
        break;
    case TF_UTF16BE:
        reader = std::make_unique<UTF16BE_TextFileReader>(name, handle, bufsize);
        break;
    default:
        reader = std::make_unique<UTF8_TextFileReader>(name, handle, bufsize);
        break;
    }
    if (!reader->Ready()) {
        ReportOpenError(MSG_TF_OPEN_READ_FAILED, filename, ERROR_NOT_ENOUGH_MEMORY);
        reader.reset();
        return -2;
    }
    return 0;
}
