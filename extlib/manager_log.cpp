#include "manager_log.h"

namespace {

const wchar_t LOG_OPEN_FAILED[] = L"Failed to open log file. Nothing will be written!";
const wchar_t LOG_OPEN_FAILED_CAPTION[] = L"brindlecast";
const wchar_t LOG_FIRST_LINE[] = L"Log file opened : Brindlecast starting";
// Large enough that the hundreds of megabytes of renaming lines that many plug-ins sharing many
// names produce go out in few writes (the system's cost per write dwarfs the text's otherwise); a
// message is still written out whole before its call returns.
constexpr int LOG_BUFFER_SIZE = 65536;
// Messages up to this many characters are written with their line end in one piece.
constexpr size_t SHORT_MESSAGE = 1024;

// A modal box only where a user can see it and answer: a service, a scheduled task or a batch
// host under a window station of its own would wait for ever.
bool HasInteractiveWindowStation() {
    USEROBJECTFLAGS flags = {};
    DWORD dwNeeded = 0;
    const HWINSTA hStation = GetProcessWindowStation();
    return hStation != nullptr &&
           GetUserObjectInformationW(hStation, UOI_FLAGS, &flags, sizeof flags, &dwNeeded) &&
           (flags.dwFlags & WSF_VISIBLE) != 0;
}

} // namespace

// Open, write and close run under the lock: one thread's Close must never reset the file that
// another thread is writing through. The lock is recursive, because a fresh log writes its first
// line from inside Open.

int32_t CManagerLog::Open(int32_t bAppend) {
    const int32_t nOpened = OpenLocked(bAppend);
    ShowPendingWarning();
    return nOpened;
}

int32_t CManagerLog::OpenLocked(int32_t bAppend) {
    const bc::CriticalSectionLock lock(m_lock);
    Close();
    // A manager that does not know its module's path has no log: nothing to open, no one to tell.
    if (m_strPath.empty())
        return 0;
    m_pFile = std::make_unique<TextFile>();
    if (m_pFile->Open(m_strPath.c_str(), bAppend ? TF_APPEND : TF_WRITE, 0, LOG_BUFFER_SIZE) != 0) {
        // Gone before anyone is told: a message logged meanwhile tries afresh.
        m_pFile.reset();
        NoteOpenFailed();
        return 0;
    }
    if (bAppend)
        return 1;
    WriteLocked(LOG_FIRST_LINE);
    Close();
    return 1;
}

void CManagerLog::Write(const std::wstring& strMessage) {
    WriteLocked(strMessage);
    ShowPendingWarning();
}

void CManagerLog::WriteLocked(const std::wstring& strMessage) {
    const bc::CriticalSectionLock lock(m_lock);
    if (m_pFile == nullptr)
        OpenLocked(1);
    if (m_pFile == nullptr)
        return;
    BOOL bDataLost = FALSE;
    // A short message goes to the writer with its line end in one call: loading writes one such
    // line for every function, and each call of the writer costs more than a copy of the line.
    if (strMessage.size() <= SHORT_MESSAGE) {
        m_strLine.assign(strMessage).push_back(L'\n');
        m_pFile->WriteString(&bDataLost, m_strLine.c_str());
    } else {
        m_pFile->WriteString(&bDataLost, strMessage.c_str());
        m_pFile->WriteString(&bDataLost, L"\n");
    }
    if (m_nHolds > 0)
        m_pFile->Flush(); // on disk at once, as after a close: a crash loses no line
    else
        Close();
}

void CManagerLog::NoteOpenFailed() {
    // Every failed open would show it again: once is enough to tell the user, and a host that
    // cannot open its log for long would otherwise stop at every message until each is clicked.
    if (m_bOpenWarned || m_bUnloading)
        return;
    m_bOpenWarned = true;
    m_bWarningPending = true;
}

void CManagerLog::ShowPendingWarning() {
    // The box's modal loop runs the host's window procedure, which may call the module and log:
    // the lock is free while it waits, and the loading (while the host's first call runs, or a
    // Hold keeps the file open) never waits for a click.
    {
        const bc::CriticalSectionLock lock(m_lock);
        if (!m_bWarningPending || m_lock.Depth() > 1 || m_nHolds > 0 || m_nDeferrals > 0 ||
            m_bUnloading)
            return;
        m_bWarningPending = false;
    }
    if (HasInteractiveWindowStation())
        MessageBoxW(nullptr, LOG_OPEN_FAILED, LOG_OPEN_FAILED_CAPTION, MB_OK | MB_ICONWARNING);
}

void CManagerLog::DeferWarning() {
    const bc::CriticalSectionLock lock(m_lock);
    ++m_nDeferrals;
}

void CManagerLog::EndDeferringWarning() {
    const bc::CriticalSectionLock lock(m_lock);
    --m_nDeferrals;
}

void CManagerLog::Close() {
    const bc::CriticalSectionLock lock(m_lock);
    if (m_pFile == nullptr)
        return;
    m_pFile->Close();
    m_pFile.reset();
}

CManagerLog::Hold::Hold(CManagerLog& log) : m_log(log) {
    const bc::CriticalSectionLock lock(m_log.m_lock);
    if (m_log.m_nHolds++ == 0) {
        s_dwHeldBy.store(GetCurrentThreadId());
        s_pHeld.store(&m_log);
    }
}

CManagerLog::Hold::~Hold() {
    const bc::CriticalSectionLock lock(m_log.m_lock);
    if (--m_log.m_nHolds != 0)
        return;
    m_log.Close();
    CManagerLog* pExpected = &m_log;
    s_pHeld.compare_exchange_strong(pExpected, nullptr);
}

void CManagerLog::CloseHeldBy(DWORD dwThreadId) {
    CManagerLog* pLog = s_pHeld.load();
    if (pLog == nullptr || s_dwHeldBy.load() != dwThreadId || !pLog->m_lock.TryEnter())
        return;
    pLog->m_nHolds = 0;
    pLog->Close();
    s_pHeld.store(nullptr);
    pLog->m_lock.Leave();
}
