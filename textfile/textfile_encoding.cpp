/*
 * Says which code pages convert a byte at a time, passes the byte swap to the kernels in use, and
 * turns a failed file operation's error code into the message text.
 */
#include "textfile_encoding.h"

#include "message_text.h"
#include "platform/code_page.h"
#include "textfile_kernels.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <iterator>

bool IsContextFreeSingleByte(UINT codepage) {
    static const UINT pages[] = {1250, 1251, 1252, 1253, 1254, 1257, 28591};
    // CP_ACP is only an alias, so it is resolved before the search; a page outside the list gives
    // false.
    const UINT resolved = bc::ResolveCodePage(codepage);
    return std::find(std::begin(pages), std::end(pages), resolved) != std::end(pages);
}

void SwapBytes16(void* units, int count) {
    CurrentKernels().swapBytes16(units, count);
}

void ReportFileIoError(unsigned messageId, DWORD code, const wchar_t* filename,
                       const wchar_t* detail) {
    wchar_t* systemText = GetSystemErrorText(code);
    if (detail) {
        const std::wstring text = std::wstring(systemText) + detail;
        SetErrorMessage(MAKEINTRESOURCEW(messageId), static_cast<int>(code), filename,
                        text.c_str());
    } else {
        SetErrorMessage(MAKEINTRESOURCEW(messageId), static_cast<int>(code), filename, systemText);
    }
    // GetSystemErrorText's block is ours to free, but only once the message call has read it.
    std::free(systemText);
}

void ReportOpenError(unsigned messageId, const wchar_t* filename, DWORD code) {
    wchar_t* systemText = GetSystemErrorText(code);
    SetErrorMessage(MAKEINTRESOURCEW(messageId), filename, static_cast<int>(code), systemText);
    std::free(systemText);
}
