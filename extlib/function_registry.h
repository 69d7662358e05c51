#pragma once
// The registry of the kept libraries' functions, apart from any system call: which functions are
// renamed and the clash walk's lines, the manager-wide numbers, and the dispatch slot of every
// number, so that an evaluation reads one slot and calls.

#include "extfunc.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class CExternalFunctionLibrary;
class CExternalFunctionLibrary_Function;

class CFunctionRegistry {
public:
    // One kept library as the registry sees it, in registry order.
    struct Library {
        CExternalFunctionLibrary* pLibrary;
        std::vector<CExternalFunctionLibrary_Function*> arrFunctions;
    };
    // Its names: the library's short name, its functions' own names (wide) and their keys, the
    // last two in text that the caller keeps for the length of the walk.
    struct LibraryNames {
        std::wstring strName;
        std::vector<std::wstring_view> arrOwnNames;
        std::vector<std::wstring_view> arrKeys;
    };
    // What the clash walk decides, handed over as it is decided: each function (library,
    // function) to rename, and the walk's lines in its order, in blocks of many lines joined by
    // line feeds (none after the last). A block lives until the next one is made; nothing grows
    // with the number of lines.
    using RenameSink = std::function<void(size_t nLibrary, size_t nFunction)>;
    using LinesSink = std::function<void(const std::wstring& strLines)>;
    // The plug-in's entry point and the own id ride along, so that an evaluation reads one slot
    // and calls. pfnExternal is none where the call cannot go straight to the plug-in: a gap, or
    // an own id of -1, which calls nothing.
    struct FunctionSlot {
        PFN_KORBAT_EXTERNAL pfnExternal;
        int32_t nFunctionId;
        CExternalFunctionLibrary* pLibrary;
        CExternalFunctionLibrary_Function* pFunction;
    };
    // The slots as an evaluation that bypasses the manager reads them: they stay where they are
    // from the numbering until the registry is cleared.
    const FunctionSlot* Slots() const { return m_arrSlots.data(); }
    size_t SlotCount() const { return m_arrSlots.size(); }

    // Both functions of every clashing pair are renamed, and the pair is logged once from each
    // side, in the order of the walk over (library i, library j != i, function k of i, function l
    // of j); only the functions' own names are compared.
    static void WalkClashes(const std::vector<LibraryNames>& arrLibraries, const RenameSink& rename,
                            const LinesSink& lines);

    // Gives every function its number, 0, 1, ... over the libraries in order, and its slot.
    void Number(const std::vector<Library>& arrLibraries);
    // The slot of a number, or none for a number outside the table.
    const FunctionSlot* SlotOf(int32_t nNumber) const {
        if (nNumber < 0 || static_cast<size_t>(nNumber) >= m_arrSlots.size())
            return nullptr;
        return &m_arrSlots[static_cast<size_t>(nNumber)];
    }
    // A dropped library's numbers become gaps: their slots lead nowhere, the others stay.
    void Forget(const CExternalFunctionLibrary* pLibrary);
    void Clear() { m_arrSlots.clear(); }

private:
    std::vector<FunctionSlot> m_arrSlots;
};
