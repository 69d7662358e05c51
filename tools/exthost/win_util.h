#pragma once
// The owners of Windows resources exthost uses, and the text conversions it prints with.

#include "platform/code_page.h"
#include "platform/unique_handle.h"

#include <windows.h>

#include <string>
#include <vector>

namespace exthost {

using bc::FileHandle;
using bc::LocalMemory;
using bc::MappedView;
using bc::ModuleHandle;
using bc::ObjectHandle;

// Wide text in the ANSI code page, for printing.
inline std::string ToAnsi(const std::wstring& text) {
    return bc::Narrow(text, CP_ACP);
}
inline std::wstring FromAnsi(const std::string& text) {
    return bc::Widen(text, CP_ACP);
}

// The system's text for an error code (bc::SystemErrorText) in the ANSI code page, for printing;
// "unknown error" when there is none.
std::string SystemErrorText(DWORD code);

// The lines of a text, each without its line feed and a CR before it; a last line without a line
// feed counts too.
std::vector<std::string> SplitLines(const std::string& text);

// The lines of a text file that another process may still be writing (brindlecast.dll's log),
// split as SplitLines does; none when the file cannot be opened.
std::vector<std::string> ReadLogLines(const std::wstring& path);

// The full path of a file name as given on the command line; empty when it has none.
std::wstring FullPath(const std::wstring& path);

// A NUL-terminated narrow text at an address a library reported, read only as far as the memory
// is committed and readable. Answers false for a null or unreadable address, or when no NUL
// comes within maxLength bytes.
bool ReadLibraryText(const char* text, std::size_t maxLength, std::string* out);

} // namespace exthost
