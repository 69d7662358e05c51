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

    HANDLE handle = CreateFileW(name, access, FILE_SHARE_READ, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        ReportOpenError(failureMessage, name, GetLastError());
        return -2;
    }

    filename = DupString(name);
    filemode = mode;
    encoding = fileEncoding;
    this->flags = flags;
    rawansi = false;
    this->bufsize = bufsize;
    hFile.Reset(handle);

    if (reading) {
        // A file without a reader is of no use to the caller, and reading it would call through
        // a missing reader: close it again.
        const int result = CreateReader();
        if (result < 0)
            Close();
        return result;
    }

    bompending = true;
    if (mode == TF_APPEND && MoveToEndIfNotEmpty() < 0) {
        Close();
        return -2;
    }
    CreateWriter();
    return 0;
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
    const int result = Flush();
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

int TextFile::CreateReader() {
    const wchar_t* name = filename;
    HANDLE handle = hFile.Get();
    const bool skipMark = (flags & TF_KEEPBOM) == 0;
    switch (encoding) {
    case TF_ANSI:
        reader = std::make_unique<ANSI_TextFileReader>(this, name, handle, bufsize);
        return 0;
    case TF_UTF16LE:
        if (skipMark)
            SkipBOM(name, handle, MARK_UTF16LE, sizeof MARK_UTF16LE);
        reader = std::make_unique<UTF16LE_TextFileReader>(name, handle, bufsize);
        return 0;
    case TF_UTF16BE:
        if (skipMark)
            SkipBOM(name, handle, MARK_UTF16BE, sizeof MARK_UTF16BE);
        reader = std::make_unique<UTF16BE_TextFileReader>(name, handle, bufsize);
        return 0;
    case TF_UTF8:
        if (skipMark)
            SkipBOM(name, handle, MARK_UTF8, sizeof MARK_UTF8);
        reader = std::make_unique<UTF8_TextFileReader>(name, handle, bufsize);
        return 0;
    default:
        return DetectAndCreateReader();
    }
}

// The encoding comes from the byte-order mark; a file without one is ANSI from its first byte.
int TextFile::DetectAndCreateReader() {
    const wchar_t* name = filename;
    HANDLE handle = hFile.Get();
    const int first = ReadFileByte(name, handle);
    if (first == -2)
        return -2;
    if (first == -1) {
        // An empty file: a reader without a buffer, at end of input at once.
        reader = std::make_unique<TextFileReader>(name, handle, -1);
        return 0;
    }
    int detected = TF_ANSI;
    const int second = first == MARK_UTF16LE[0] || first == MARK_UTF16BE[0] || first == MARK_UTF8[0]
                           ? ReadFileByte(name, handle)
                           : -1;
    if (second == -2)
        return -2;
    if (first == MARK_UTF16LE[0] && second == MARK_UTF16LE[1]) {
        detected = TF_UTF16LE;
    } else if (first == MARK_UTF16BE[0] && second == MARK_UTF16BE[1]) {
        detected = TF_UTF16BE;
    } else if (first == MARK_UTF8[0] && second == MARK_UTF8[1]) {
        const int third = ReadFileByte(name, handle);
        if (third == -2)
            return -2;
        if (third == MARK_UTF8[2])
            detected = TF_UTF8;
    }

    switch (detected) {
    case TF_UTF16LE:
        reader = std::make_unique<UTF16LE_TextFileReader>(name, handle, bufsize);
        break;
    case TF_UTF16BE:
        reader = std::make_unique<UTF16BE_TextFileReader>(name, handle, bufsize);
        break;
    case TF_UTF8:
        reader = std::make_unique<UTF8_TextFileReader>(name, handle, bufsize);
        break;
    default: {
        const LARGE_INTEGER start = {};
        SetFilePointerEx(handle, start, nullptr, FILE_BEGIN);
        reader = std::make_unique<ANSI_TextFileReader>(this, name, handle, bufsize);
        break;
    }
    }
    encoding = detected;
    return 0;
}
