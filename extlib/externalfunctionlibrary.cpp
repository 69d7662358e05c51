/*
 * Keeps one plug-in DLL loaded, records the functions it defines and passes the host's calls on to
 * it. Load hands a CReading to bc::rules::ReadLibrary, which drives the steps that fill the
 * record: module, entry points, versions, definitions. Later calls use the entry points bound
 * then, through CallKeepingStack, which restores the stack pointer whatever calling convention the
 * plug-in was built with. An evaluation by manager-wide number is first translated to the
 * plug-in's own id. The function records hold addresses inside the module, so they must not be
 * used once it is freed.
 */
#include "externalfunctionlibrary.h"

#include "load_steps.h"
#include "manager_log.h"
#include "pluginrules/candidate_log.h"
#include "pluginrules/candidate_reading.h"
#include "pluginrules/candidates.h"
#include "pluginrules/definition_walk.h"
#include "platform/stdcall_probe.h"
#include "pluginrules/entry_points.h"

#include <cstdint>
#include <cstring>

// ---- CExternalFunctionLibrary_Function -----------------------------------------------------

int32_t CExternalFunctionLibrary_Function::GetDefinition(FunctionDefinition& definition) const {
    // Copies all the cells first, then replaces only the name and the id. A new name is an address
    // in this record's own buffer, so the record must outlive the host's use of it.
    definition = m_Definition;
    if (m_bRenamed)
        definition.name = FUNCTIONDEFINITION_NAME_VALUE_OF(m_szNewName.get());
    definition.id = m_nGlobalIndex;
    return 1;
}

void CExternalFunctionLibrary_Function::Rename(const std::wstring& strLibraryName) {
    m_bRenamed = 1;
    // Builds on the plug-in's own name, which renaming leaves untouched, so a second call does not
    // stack prefixes. Library "stats" and function "mean" give "stats mean": 10 characters, 11
    // bytes with the terminator.
    const std::string strNarrow = bc::rules::RenamedName(strLibraryName, GetOwnName());
    // Exactly the narrow length and its terminator: the host keeps this address as the name.
    std::unique_ptr<char[]> szNewName(new char[strNarrow.size() + 1]);
    std::memcpy(szNewName.get(), strNarrow.c_str(), strNarrow.size() + 1);
    // Frees the previous new name, so an address that GetDefinition gave out earlier ends here.
    m_szNewName = std::move(szNewName);
}

// ---- CExternalFunctionLibrary --------------------------------------------------------------

CExternalFunctionLibrary::CExternalFunctionLibrary(CManagerLog& log, CLoadSteps& steps)
    : m_log(log), m_steps(steps) {}

CExternalFunctionLibrary::~CExternalFunctionLibrary() {
    // The function records go first: their names belong to the module.
    m_arrFunctions.clear();
    FreeModule();
}

bool CExternalFunctionLibrary::CReading::Load() {
    const CStepTimer timer(m_library.m_steps.dLoadLibrary);
    m_library.m_hModule = bc::rules::LoadPluginModule(m_strPath);
    return static_cast<bool>(m_library.m_hModule);
}

bool CExternalFunctionLibrary::CReading::BindEntryPoints() {
    // On failure the record's path and name stay as they were. On success both strings are moved
    // out of this reading, so Load, which needs the path, has to run before this step.
    if (!m_library.BindEntryPoints())
        return false;
    m_library.m_strPath = std::move(m_strPath);
    m_library.m_strName = std::move(m_strName);
    return true;
}

bool CExternalFunctionLibrary::CReading::AskVersions() {
    const CStepTimer timer(m_library.m_steps.dEntryPoints);
    m_library.GetVersion();
    m_library.GetFuncVersion();
    // The answers are only stored in the record; no version is turned down in this step.
    return true;
}

bc::rules::DefinitionsEnd CExternalFunctionLibrary::CReading::ReadDefinitions() {
    const CStepTimer timer(m_library.m_steps.dDefinitions);
    return m_library.LoadFunctions();
}

bool CExternalFunctionLibrary::CReading::AskVersion(int32_t* pAnswer) {
    *pAnswer = m_library.GetVersion();
    return true;
}

// Turns the outcome of the reading into the host-style answer: 1 for a library that was read, 0
// for a file that is none, READING_FAILED when the reading broke off.
int32_t CExternalFunctionLibrary::Load(std::wstring strPath, std::wstring strName) {
    CReading reading(*this, std::move(strPath), std::move(strName));
    switch (bc::rules::ReadLibrary(reading)) {
    case bc::rules::LibraryRead::NO_LIBRARY:
        return 0;
    case bc::rules::LibraryRead::FAILED:
        return READING_FAILED;
    case bc::rules::LibraryRead::READ:
        break;
    }
    return 1;
}

bool CExternalFunctionLibrary::BindEntryPoints() {
    const CStepTimer timer(m_steps.dEntryPoints);

    m_entryPoints = bc::rules::BindEntryPoints(m_hModule.Get());
    // The optional entry points may be null in the stored set; SetGV, SimulationSetup and
    // SimulationShutdown test theirs before calling.
    return m_entryPoints.MissingRequired() == nullptr;
}

int32_t CExternalFunctionLibrary::GetVersion() {
    m_nVersion = bc::platform::CallKeepingStack(m_entryPoints.versionInfo);
    return m_nVersion;
}

int32_t CExternalFunctionLibrary::GetFuncVersion() {
    m_nFuncVersion = bc::platform::CallKeepingStack(m_entryPoints.funcVersionInfo);
    return m_nFuncVersion;
}

bc::rules::DefinitionsEnd CExternalFunctionLibrary::LoadFunctions() {
    // One line a function, each in the file before the plug-in is called again, as a crash in its
    // next call must find it; the line's text is made in one buffer for all of them.
    // Filled on the stack and only then given a record: an exception raised through the system
    // inside user_definition leaves this frame without running its destructors.
    FunctionDefinition def = {};
    const auto ask = [this, &def](int32_t nIndex) {
        // Cleared before each question, so that a cell the plug-in leaves unwritten reads 0 and
        // not the previous function's value.
        def = {};
        return bc::platform::CallKeepingStack(m_entryPoints.userDefinition, nIndex, &def.name,
                                              &def.value2, &def.value3, &def.value4, &def.id,
                                              &def.value6, &def.value7, &def.value8, &def.value9,
                                              &def.value10) == 0
                   ? bc::rules::DefinitionAnswer::END
                   : bc::rules::DefinitionAnswer::DEFINED;
    };
    // Runs after ask has filled def, and copies it into a record of its own because the next
    // question clears it. The name itself is not copied: the record keeps the plug-in's address.
    const auto keep = [this, &def](int32_t) {
        auto pFunction = std::make_unique<CExternalFunctionLibrary_Function>();
        pFunction->Definition() = def;
        m_strLogLine.assign(bc::rules::LOG_LOADED_FUNCTION);
        bc::rules::AppendWidenedName(m_strLogLine, pFunction->GetOwnName());
        m_log.Write(m_strLogLine);
        m_arrFunctions.push_back(std::move(pFunction));
    };
    // A user_definition that never answers 0 would otherwise hang the host at start-up: the walk
    // ends at EXTFUNC_MAX_FUNCTIONS.
    return bc::rules::WalkDefinitions(ask, keep);
}

int32_t CExternalFunctionLibrary::SetGV(void* pGlobals) {
    const PFN_SET_GV pfnSetGV = m_entryPoints.setGv;
    // A plug-in without set_gv counts as having accepted the globals, so the answer is 1; a
    // missing setup or shutdown below answers 0 instead.
    return pfnSetGV == nullptr ? 1 : bc::platform::CallKeepingStack(pfnSetGV, pGlobals);
}

int32_t CExternalFunctionLibrary::SimulationSetup(int32_t nValue) {
    const PFN_SIMULATION_SETUP pfnSetup = m_entryPoints.simulationSetup;
    return pfnSetup == nullptr ? 0 : bc::platform::CallKeepingStack(pfnSetup, nValue);
}

int32_t CExternalFunctionLibrary::SimulationShutdown(int32_t nValue) {
    const PFN_SIMULATION_SHUTDOWN pfnShutdown = m_entryPoints.simulationShutdown;
    return pfnShutdown == nullptr ? 0 : bc::platform::CallKeepingStack(pfnShutdown, nValue);
}

int32_t CExternalFunctionLibrary::FindFunctionId(int32_t nNumber) const {
    // With own ids 0 and 1 numbered 7 and 8 by the manager, 8 gives 1 and 9 gives -1.
    for (const auto& pFunction : m_arrFunctions)
        if (pFunction->GetGlobalIndex() == nNumber)
            return pFunction->GetFunctionId();
    return -1;
}

int32_t CExternalFunctionLibrary::CallFunction(int32_t a, int32_t b, int32_t nNumber) {
    // An unknown number arrives as -1, which is NO_FUNCTION_ID, so the plug-in is not called and
    // the result is 0.
    return CallFunctionId(a, b, FindFunctionId(nNumber));
}

int32_t CExternalFunctionLibrary::FreeModule() {
    // The bound entry points and the function records are left as they are, so nothing may call
    // through them or read a plug-in's name text afterwards.
    m_hModule.Reset();
    return 1;
}
