#include "library_loader.h"

#include "manager_log.h"
#include "platform/module_threads.h"
#include "pluginrules/candidate_reading.h"
#include "pluginrules/candidate_verdict.h"
#include "platform/seh_guard.h"
#include "platform/unique_handle.h"
#include "pluginrules/candidates.h"
#include "pluginrules/candidate_file.h"
#include "pluginrules/plugin_names.h"

#include <optional>

namespace {

// What reading one candidate needs and gives back; it lives in LoadCandidate's frame, outside the
// guards, so that nothing is lost when a structured exception cuts the reading short.
struct CandidateReading {
    CExternalFunctionLibrary* pLibrary;
    const std::wstring* pPath;
    int32_t nManagerVersion;
    std::wstring strName{};
    std::optional<CExternalFunctionLibrary::CReading> steps{};
    // The reading's verdict, once it returned, and the version gate's answer.
    bc::rules::CandidateVerdict verdict = bc::rules::CandidateVerdict::NO_LIBRARY;
    int32_t nVersion = 0;
    bool bThrew = false;
};

void ReadCandidate(void* pContext) {
    CandidateReading& reading = *static_cast<CandidateReading*>(pContext);
    try {
        reading.strName = *reading.pPath;
        bc::rules::ExtractLibraryName(reading.strName);
        reading.steps.emplace(*reading.pLibrary, *reading.pPath, reading.strName);
        reading.verdict =
            bc::rules::ReadCandidate(*reading.steps, reading.nManagerVersion, &reading.nVersion);
    } catch (...) {
        // The record must outlive the handler: ending the handler destroys the exception object,
        // whose destructor may be code of the plug-in's module.
        reading.bThrew = true;
    }
}

void WriteVerdict(CManagerLog& log, bc::rules::CandidateVerdict verdict, const std::wstring& strDLL,
                  int32_t nVersion, int32_t nAnswer) {
    for (const std::wstring& strLine : bc::rules::VerdictLog(verdict, strDLL, nVersion, nAnswer))
        log.Write(strLine);
}

} // namespace

void KeepModulesRunByOtherThreads(const std::vector<CExternalFunctionLibrary*>& arrLibraries) {
    // Only a thread started since the module loaded can have been started by a plug-in.
    if (!bc::platform::MayLaterThreadsBeAlive())
        return;
    std::vector<HMODULE> arrModules;
    arrModules.reserve(arrLibraries.size());
    for (const CExternalFunctionLibrary* pLibrary : arrLibraries)
        arrModules.push_back(pLibrary->GetModule());
    const std::vector<bool> arrInUse = bc::platform::ModulesInUseByOtherThreads(arrModules);
    for (size_t nIndex = 0; nIndex < arrLibraries.size(); ++nIndex)
        if (arrInUse[nIndex])
            arrLibraries[nIndex]->AbandonModule();
}

CLibraryLoader::LibraryList CLibraryLoader::LoadLibraries(int32_t nVersion,
                                                          const std::wstring& strOwnPath) {
    LibraryList arrLibraries;
    std::wstring strPluginsDir = strOwnPath;
    bc::rules::ExtractDirectory(strPluginsDir);

    double dListingStart = StepClockNow();
    bc::rules::PluginListing listing(strPluginsDir, bc::rules::FileNamePart(strOwnPath));
    bc::rules::ListedFile file;
    while (listing.Next(file)) {
        if (file.ownModule)
            continue;
        m_steps.dListing += StepClockNow() - dListingStart;
        if (IsCandidate(file.path)) {
            auto pLibrary = LoadCandidate(nVersion, file.path);
            if (pLibrary != nullptr)
                arrLibraries.push_back(std::move(pLibrary));
        }
        dListingStart = StepClockNow();
    }
    m_steps.dListing += StepClockNow() - dListingStart;
    return arrLibraries;
}

bool CLibraryLoader::IsCandidate(const std::wstring& strDLL) {
    const CStepTimer timer(m_steps.dMarker);
    return bc::rules::ReadCandidateFile(strDLL).IsLoaded();
}

std::unique_ptr<CExternalFunctionLibrary>
CLibraryLoader::LoadCandidate(int32_t nVersion, const std::wstring& strDLL) {
    auto pLibrary = std::make_unique<CExternalFunctionLibrary>(m_log, m_steps);
    // Whatever the plug-in (or this code while reading it) throws or faults, the scan goes on: a
    // C++ exception of ours or of a module sharing our unwinder, an exception raised through the
    // system (other compilers' C++ exceptions, Delphi's, a plug-in's own codes), an access
    // violation or a stack overflow. The plug-ins loaded at the host's first call, where the
    // system's loader no longer stands between a plug-in's fault and the host.
    CandidateReading reading{pLibrary.get(), &strDLL, nVersion};
    bc::platform::GuardOutcome outcome;
    {
        const CManagerLog::Hold hold(m_log);
        outcome = bc::platform::CallUnderSehGuard(ReadCandidate, &reading,
                                                  bc::platform::GuardScope::EVERYTHING);
    }
    if (reading.bThrew || outcome.raised ||
        reading.verdict == bc::rules::CandidateVerdict::FAILED_TO_LOAD) {
        // After a fault the plug-in's state may be damaged, and its own DllMain could fault
        // again when it is released: it is never called again and stays mapped.
        if (outcome.fault)
            pLibrary->AbandonModule();
        else
            KeepModulesRunByOtherThreads({pLibrary.get()});
        pLibrary.reset();
        WriteVerdict(m_log, bc::rules::CandidateVerdict::FAILED_TO_LOAD, strDLL, nVersion, 0);
        return nullptr;
    }
    if (reading.verdict == bc::rules::CandidateVerdict::NO_LIBRARY) {
        KeepModulesRunByOtherThreads({pLibrary.get()});
        return nullptr;
    }
    WriteVerdict(m_log, reading.verdict, strDLL, nVersion, reading.nVersion);
    if (reading.verdict == bc::rules::CandidateVerdict::LOADED)
        return pLibrary;
    KeepModulesRunByOtherThreads({pLibrary.get()});
    return nullptr;
}
