#pragma once
// The record of one loaded plug-in (an external function library behind this module) and of each
// function it defines.

#include "classlib/object.h"
#include "extfunc.h"
#include "platform/stdcall_probe.h"
#include "platform/unique_handle.h"
#include "pluginrules/definition_walk.h"
#include "pluginrules/entry_points.h"
#include "pluginrules/plugin_names.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// windows.h keeps a 16-bit era macro of this name, which would rewrite the member below.
#ifdef FreeModule
#undef FreeModule
#endif

class CManagerLog;
struct CLoadSteps;

using bc::rules::NarrowName;
using bc::rules::WidenName;

class CExternalFunctionLibrary_Function : public CObject {
public:
    CExternalFunctionLibrary_Function() = default;
    ~CExternalFunctionLibrary_Function() override = default;

    void SetGlobalIndex(int32_t nIndex) { m_nGlobalIndex = nIndex; }
    int32_t GetGlobalIndex() const { return m_nGlobalIndex; }

    // Reports the current name and the manager-wide number in place of the plug-in's own id; the
    // other values as the plug-in gave them. Always 1.
    int32_t GetDefinition(FunctionDefinition& definition) const;

    // New name: library name, a blank, the plug-in's own name (never an earlier new name).
    void Rename(const std::wstring& strLibraryName);

    bool IsRenamed() const { return m_bRenamed != 0; }
    const char* GetNewName() const { return m_szNewName.get(); }
    // The plug-in's own name text; may be null when the plug-in reported none.
    const char* GetOwnName() const { return FUNCTIONDEFINITION_NAME(m_Definition); }
    int32_t GetFunctionId() const { return m_Definition.id; }

    // The cells the plug-in's user_definition writes, value 1 first.
    FunctionDefinition& Definition() { return m_Definition; }

private:
    int32_t m_bRenamed = 0;
    int32_t m_nGlobalIndex = -1;
    FunctionDefinition m_Definition = {};
    std::unique_ptr<char[]> m_szNewName;
};

class CExternalFunctionLibrary : public CObject {
public:
    // The record writes its lines to log and its timings into steps; both outlive it.
    CExternalFunctionLibrary(CManagerLog& log, CLoadSteps& steps);
    ~CExternalFunctionLibrary() override;

    // What Load answers when the library defines more than EXTFUNC_MAX_FUNCTIONS functions: its
    // reading failed.
    static constexpr int32_t READING_FAILED = -1;
    // The own id that names no function: an evaluation of it calls nothing and gives 0.
    static constexpr int32_t NO_FUNCTION_ID = -1;

    // The module's steps of reading a plug-in into a record, for bc::rules::ReadLibrary and
    // bc::rules::ReadCandidate: each entry point called directly and timed, the caller's guard
    // around them all.
    class CReading {
    public:
        CReading(CExternalFunctionLibrary& library, std::wstring strPath, std::wstring strName)
            : m_library(library), m_strPath(std::move(strPath)), m_strName(std::move(strName)) {}

        bool Load();
        // The record takes the path and the name once the module is a library of ours.
        bool BindEntryPoints();
        bool AskVersions();
        bc::rules::DefinitionsEnd ReadDefinitions();
        bool AskVersion(int32_t* pAnswer);

    private:
        CExternalFunctionLibrary& m_library;
        std::wstring m_strPath;
        std::wstring m_strName;
    };

    // 1 when the module loaded, has the four required entry points and its functions were read;
    // 0 when it is no library of ours; READING_FAILED.
    int32_t Load(std::wstring strPath, std::wstring strName);

    int32_t GetVersion();
    int32_t GetFuncVersion();
    int32_t GetCachedFuncVersion() const { return m_nFuncVersion; }
    std::wstring GetName() const { return m_strName; }
    const std::wstring& GetPath() const { return m_strPath; }

    int32_t SetGV(void* pGlobals);
    int32_t SimulationSetup(int32_t nValue);
    int32_t SimulationShutdown(int32_t nValue);

    // The plug-in's own id of the function with this manager-wide number, or -1.
    int32_t FindFunctionId(int32_t nNumber) const;
    int32_t CallFunction(int32_t a, int32_t b, int32_t nNumber);
    // The same with the plug-in's own id already found: -1 calls nothing and gives 0.
    int32_t CallFunctionId(int32_t a, int32_t b, int32_t nId);
    int32_t FreeModule();
    // Forgets the module without releasing it: it stays mapped until the process ends.
    void AbandonModule() { m_hModule.Release(); }
    // The loaded module, or none.
    HMODULE GetModule() const { return m_hModule.Get(); }

    using FunctionList = std::vector<std::unique_ptr<CExternalFunctionLibrary_Function>>;
    const FunctionList& GetFunctions() const { return m_arrFunctions; }
    // The plug-in's korbat_external, for a call with an own id already found.
    PFN_KORBAT_EXTERNAL GetExternal() const { return m_entryPoints.korbatExternal; }

private:
    // Binds the seven entry points; whether the four required ones are there.
    bool BindEntryPoints();
    // Walks the definitions, a record for each function.
    bc::rules::DefinitionsEnd LoadFunctions();

    CManagerLog& m_log;
    CLoadSteps& m_steps;
    FunctionList m_arrFunctions;
    // The plug-in's seven entry points as Load bound them; none before.
    bc::rules::EntryPoints m_entryPoints;
    int32_t m_nVersion = -1;
    int32_t m_nFuncVersion = -1;
    bc::ModuleHandle m_hModule;
    std::wstring m_strName;
    std::wstring m_strPath;
    // LoadFunctions' line buffer, kept by the record and not by that frame: an exception raised
    // through the system inside user_definition leaves the frame without running its destructors.
    std::wstring m_strLogLine;
};

// The evaluation path runs on every host call: kept inline.

inline int32_t CExternalFunctionLibrary::CallFunctionId(int32_t a, int32_t b, int32_t nId) {
    if (nId == NO_FUNCTION_ID)
        return 0;
    // Through the thunk that restores the stack pointer, as every call of a plug-in: one built
    // with the C calling convention leaves our stack and the host's as they were.
    return bc::platform::CallKeepingStack(
        reinterpret_cast<const void*>(m_entryPoints.korbatExternal), a, b, nId);
}
