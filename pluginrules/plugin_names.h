#pragma once
// The names of plug-ins and of their functions as the module treats them: a library's short
// name, the case-insensitive key under which function names clash, and the new name of a
// function that clashes.

#include <string>
#include <string_view>

namespace bc::rules {

// Plug-in names are narrow text in the calling thread's ANSI code page; a null name reads as "".
std::wstring WidenName(const char* name);
std::string NarrowName(const std::wstring& name);
// WidenName(name) appended to text.
void AppendWidenedName(std::wstring& text, const char* name);

// File names and function names compare ignoring case by the system's ordinal table.
bool EqualIgnoringCase(const wchar_t* a, const wchar_t* b);

// The case-insensitive key of a name: equal keys exactly when CompareStringOrdinal, ignoring case,
// finds the names equal.
std::wstring OrdinalCaseKey(const std::wstring& name);
// OrdinalCaseKey(name) appended to text, which must not hold name.
void AppendOrdinalCaseKey(std::wstring& text, std::wstring_view name);
// The key of a plug-in's own (narrow) function name.
inline std::wstring NameKey(const char* name) {
    return OrdinalCaseKey(WidenName(name));
}

// Reduces a path to a library's short name: the file name up to its first ".dll" in any case; a
// path without a backslash stays as it is.
void ExtractLibraryName(std::wstring& path);

// The name a function gets when its own name clashes: the library's short name, a blank, and the
// function's own name, as narrow text.
std::string RenamedName(const std::wstring& libraryName, const char* ownName);

} // namespace bc::rules
