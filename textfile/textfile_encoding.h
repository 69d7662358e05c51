#pragma once
// What the writers and readers share: the byte-order marks, the byte swap of 16-bit units, and
// the reports of failed file operations; the code points and units are in textfile_unicode.h.

#include "textfile_unicode.h"

#include <windows.h>

#include <cstdint>

// The byte-order marks, as the writers put them out and the readers look for them.
inline constexpr unsigned char MARK_UTF16LE[] = {0xFF, 0xFE};
inline constexpr unsigned char MARK_UTF16BE[] = {0xFE, 0xFF};
inline constexpr unsigned char MARK_UTF8[] = {0xEF, 0xBB, 0xBF};

// True for the single-byte code pages (CP_ACP resolved) whose bytes convert one by one, without
// any state or composition, and which keep ASCII as it is: text in them can be converted a byte
// or a unit at a time, and runs of ASCII by copying.
bool IsContextFreeSingleByte(UINT codepage);

// Exchanges the two bytes of each of count 16-bit units in place.
void SwapBytes16(void* units, int count);

// Sets the thread's error text for a failed read (20001) or write (20002) of filename:
// arguments code, name, system text.
// A detail, when given, follows the system's text.
void ReportFileIoError(unsigned messageId, DWORD code, const wchar_t* filename,
                       const wchar_t* detail = nullptr);
// The same for a failed opening (20003, 20004): arguments name, code, system text.
void ReportOpenError(unsigned messageId, const wchar_t* filename, DWORD code);
