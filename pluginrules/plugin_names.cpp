#include "pluginrules/plugin_names.h"

#include "platform/code_page.h"

#include <windows.h>

#include <algorithm>

namespace bc::rules {

namespace {

const wchar_t LIBRARY_EXTENSION[] = L".dll";

} // namespace

std::wstring WidenName(const char* name) {
    return bc::Widen(name, -1, CP_THREAD_ACP);
}

std::string NarrowName(const std::wstring& name) {
    return bc::Narrow(name, CP_THREAD_ACP);
}

bool EqualIgnoringCase(const wchar_t* a, const wchar_t* b) {
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

std::wstring OrdinalCaseKey(const std::wstring& name) {
    if (name.empty())
        return name;
    // Most names are ASCII, whose upper case is the same in every table.
    if (std::all_of(name.begin(), name.end(), [](wchar_t ch) { return ch < 0x80; })) {
        std::wstring key = name;
        for (wchar_t& ch : key)
            if (ch >= L'a' && ch <= L'z')
                ch = static_cast<wchar_t>(ch - L'a' + L'A');
        return key;
    }
    // Upper casing by the system's (file-system) table, one unit for one unit: the table that
    // CompareStringOrdinal uses when it ignores case.
    std::wstring key(name.size(), L'\0');
    const int size = static_cast<int>(name.size());
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(), size, &key[0], size,
                      nullptr, nullptr, 0) != size)
        return name;
    return key;
}

void ExtractLibraryName(std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos)
        return;
    path.erase(0, slash + 1);
    // Lower-cased without regard to the user's locale: ".DLL" must match under any of them.
    std::wstring lower = path;
    const int size = static_cast<int>(path.size());
    if (size > 0)
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, path.data(), size, &lower[0], size,
                      nullptr, nullptr, 0);
    const size_t dll = lower.find(LIBRARY_EXTENSION);
    if (dll != std::wstring::npos)
        path.erase(dll);
}

std::string RenamedName(const std::wstring& libraryName, const char* ownName) {
    return NarrowName(libraryName + L" " + WidenName(ownName));
}

} // namespace bc::rules
