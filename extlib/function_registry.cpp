#include "function_registry.h"

#include "allocation_seam.h"
#include "externalfunctionlibrary.h"
#include "pluginrules/name_clash_index.h"

namespace {

const wchar_t RENAMING_LINE[] = L"\tRenaming functions due to name conflict : ";

} // namespace

void CFunctionRegistry::WalkClashes(const std::vector<LibraryNames>& arrLibraries,
                                    const RenameSink& rename, const LineSink& line) {
    std::vector<std::vector<std::wstring>> arrKeys;
    arrKeys.reserve(arrLibraries.size());
    for (const LibraryNames& library : arrLibraries)
        arrKeys.push_back(library.arrKeys);
    // The index finds the pairs without comparing names that cannot clash.
    const bc::rules::NameClashIndex index(arrKeys);
    std::wstring strLine;
    for (size_t i = 0; i < arrLibraries.size(); ++i) {
        const LibraryNames& library = arrLibraries[i];
        for (size_t k = 0; k < library.arrKeys.size(); ++k)
            if (index.HasClash(i, k))
                rename(i, k);
        index.ForEachClashOf(i, [&](const bc::rules::NameClashIndex::Clash& clash) {
            TableAllocationPoint();
            const LibraryNames& other = arrLibraries[clash.j];
            strLine.assign(RENAMING_LINE)
                .append(library.strName)
                .append(L" ")
                .append(library.arrOwnNames[clash.k])
                .append(L" : ")
                .append(other.strName)
                .append(L" ")
                .append(other.arrOwnNames[clash.l]);
            line(strLine);
        });
    }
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
