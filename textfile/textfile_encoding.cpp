#include "textfile_encoding.h"

#include "message_text.h"
#include "textfile_kernels.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

int EncodeUTF8(int cp, unsigned char out[4]) {
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 + (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 + (cp & 0x3F));
        return 2;
    }
    if (cp < FIRST_SUPPLEMENTARY) {
        out[0] = static_cast<unsigned char>(0xE0 + (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 + ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 + (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 + (cp >> 18));
    out[1] = static_cast<unsigned char>(0x80 + ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 + ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 + (cp & 0x3F));
    return 4;
}

bool IsContextFreeSingleByte(UINT codepage) {
    static const UINT pages[] = {1250, 1251, 1252, 1253, 1254, 1257, 28591};
    const UINT resolved = codepage == CP_ACP ? GetACP() : codepage;
    return std::find(std::begin(pages), std::end(pages), resolved) != std::end(pages);
}

void SwapBytes16(void* units, int count) {
    CurrentKernels().swapBytes16(units, count);
}

void ReportFileIoError(unsigned messageId, DWORD code, const wchar_t* filename) {
    wchar_t* systemText = GetSystemErrorText(code);
    SetErrorMessage(MAKEINTRESOURCEW(messageId), static_cast<int>(code), filename, systemText);
    std::free(systemText);
}

void ReportOpenError(unsigned messageId, const wchar_t* filename, DWORD code) {
    wchar_t* systemText = GetSystemErrorText(code);
    SetErrorMessage(MAKEINTRESOURCEW(messageId), filename, static_cast<int>(code), systemText);
    std::free(systemText);
}
