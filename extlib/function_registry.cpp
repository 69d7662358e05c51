#include "function_registry.h"

#include "allocation_seam.h"
#include "externalfunctionlibrary.h"
#include "pluginrules/name_clash_index.h"

namespace {

const wchar_t RENAMING_LINE[] = L"\tRenaming functions due to name conflict : ";
// The lines are handed over this many characters at a time, give or take a line.
constexpr size_t LINES_PER_BLOCK = 32768;

} // namespace

namespace {

// Pieces of text kept in one string, each found by its number.
class TextPieces {
public:
    void Clear() {
        m_strText.clear();
        m_arrEnds.clear();
    }
    // Appending goes into the piece that the next End closes.
    std::wstring& Text() { return m_strText; }
    void End() { m_arrEnds.push_back(m_strText.size()); }
    std::wstring_view operator[](size_t nPiece) const {
        const size_t nStart = nPiece == 0 ? 0 : m_arrEnds[nPiece - 1];
        return std::wstring_view(m_strText).substr(nStart, m_arrEnds[nPiece] - nStart);
    }

private:
    std::wstring m_strText;
    std::vector<size_t> m_arrEnds;
};

} // namespace

void CFunctionRegistry::WalkClashes(const std::vector<LibraryNames>& arrLibraries,
                                    const RenameSink& rename, const LinesSink& lines) {
    std::vector<std::vector<std::wstring_view>> arrKeys;
    arrKeys.reserve(arrLibraries.size());
    for (const LibraryNames& library : arrLibraries)
        arrKeys.push_back(library.arrKeys);
    // The index finds the pairs without comparing names that cannot clash.
    const bc::rules::NameClashIndex index(arrKeys);
    arrKeys.clear();

    // Every line is "<prefix><library i> <own name k> : <library j> <own name l>": the part up to
    // the colon is made once for each clashing function of library i, the rest (with its line
    // feed) once for each clashing function of every library, so that a line is two pieces put
    // together however many lines there are. A function that clashes with none has empty pieces.
    std::vector<TextPieces> arrTails(arrLibraries.size());
    for (size_t j = 0; j < arrLibraries.size(); ++j)
        for (size_t l = 0; l < arrLibraries[j].arrOwnNames.size(); ++l) {
            if (index.HasClash(j, l))
                arrTails[j]
                    .Text()
                    .append(arrLibraries[j].strName)
                    .append(L" ")
                    .append(arrLibraries[j].arrOwnNames[l])
                    .append(L"\n");
            arrTails[j].End();
        }
    TextPieces heads;
    std::wstring strLines;
    strLines.reserve(LINES_PER_BLOCK + LINES_PER_BLOCK / 8);
    const auto handOver = [&] {
        if (strLines.empty())
            return;
        strLines.pop_back(); // the last line's feed: the receiver ends the block
        lines(strLines);
        strLines.clear();
    };
    try {
        for (size_t i = 0; i < arrLibraries.size(); ++i) {
            heads.Clear();
            for (size_t k = 0; k < arrLibraries[i].arrKeys.size(); ++k) {
                if (index.HasClash(i, k)) {
                    rename(i, k);
                    const std::wstring_view newName = arrTails[i][k];
                    heads.Text()
                        .append(RENAMING_LINE)
                        .append(newName.substr(0, newName.size() - 1))
                        .append(L" : ");
                }
                heads.End();
            }
            index.ForEachClashOf(i, [&](const bc::rules::NameClashIndex::Clash& clash) {
                TableAllocationPoint();
                strLines.append(heads[clash.k]).append(arrTails[clash.j][clash.l]);
                if (strLines.size() >= LINES_PER_BLOCK)
                    handOver();
            });
        }
    } catch (...) {
        // The lines made before the failure are handed over all the same.
        handOver();
        throw;
    }
    handOver();
}

void CFunctionRegistry::Number(const std::vector<Library>& arrLibraries) {
    std::vector<size_t> arrCounts;
    arrCounts.reserve(arrLibraries.size());
    for (const Library& library : arrLibraries)
        arrCounts.push_back(library.arrFunctions.size());
    const std::vector<int32_t> arrFirsts = bc::rules::FirstNumbers(arrCounts);
    TableAllocationPoint();
    m_arrSlots.clear();
    for (size_t i = 0; i < arrLibraries.size(); ++i) {
        int32_t nNumber = arrFirsts[i];
        for (CExternalFunctionLibrary_Function* pFunction : arrLibraries[i].arrFunctions) {
            pFunction->SetGlobalIndex(nNumber++);
            const int32_t nId = pFunction->GetFunctionId();
            CExternalFunctionLibrary* pLibrary = arrLibraries[i].pLibrary;
            m_arrSlots.push_back(FunctionSlot{
                nId == CExternalFunctionLibrary::NO_FUNCTION_ID ? nullptr : pLibrary->GetExternal(),
                nId, pLibrary, pFunction});
        }
    }
}

void CFunctionRegistry::Forget(const CExternalFunctionLibrary* pLibrary) {
    for (FunctionSlot& slot : m_arrSlots)
        if (slot.pLibrary == pLibrary)
            slot =
                FunctionSlot{nullptr, CExternalFunctionLibrary::NO_FUNCTION_ID, nullptr, nullptr};
}
