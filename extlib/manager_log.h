#pragma once
// The manager's log beside the module: each message one line, written in a cycle of its own
// (open for appending, write, close) unless a hold keeps the file open; every open, write and
// close under one recursive lock, so that lines of different threads never mix; a file that
// cannot be opened is reported to the user once, and the message is lost.

#include "platform/critical_section.h"
#include "textfile/textfile.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CManagerLog {
public:
    CManagerLog() = default;
    CManagerLog(const CManagerLog&) = delete;
    CManagerLog& operator=(const CManagerLog&) = delete;

    void SetPath(std::wstring strPath) { m_strPath = std::move(strPath); }
    const std::wstring& GetPath() const { return m_strPath; }

    // bAppend 0 empties the file and writes its first line; 1 opened, 0 not.
    int32_t Open(int32_t bAppend);
    void Write(const std::wstring& strMessage);
    void Close();

    // The user is told once that the log cannot be opened, by a modal box shown only with the
    // log's lock free (also of this thread's outer scopes), never while a Hold keeps the file open
    // or a deferral lasts: loading never waits for a click. Such a failure is told at the next
    // Write or Open outside them, or by this.
    void ShowPendingWarning();
    // While the plug-ins load: no box until EndDeferringWarning (then ShowPendingWarning).
    void DeferWarning();
    void EndDeferringWarning();

    // Held for a message that must stay together across several lines.
    bc::CriticalSection& Lock() { return m_lock; }

    // From now on a failed open tells nobody: the module is being unloaded, under the system's
    // loader lock, where a modal box must not wait.
    void SetUnloading() { m_bUnloading = true; }

    // Closes the log that a Hold of the given thread keeps open, if that thread's Holds were cut
    // short: its stack unwound past them by a fault, or the thread ended. Does nothing if no such
    // Hold is known or another thread holds the log's lock. (One log is tracked: the module has
    // one manager.)
    static void CloseHeldBy(DWORD dwThreadId);

    // Keeps the log open from one message to the next while it lives, each message flushed to
    // the file as it is written, so that a crash loses no line.
    class Hold {
    public:
        explicit Hold(CManagerLog& log);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        CManagerLog& m_log;
    };

private:
    // Open and Write without telling the user: for callers inside the lock.
    int32_t OpenLocked(int32_t bAppend);
    void WriteLocked(const std::wstring& strMessage);
    // Marks the failure to be told to the user, once per manager, where someone can answer.
    void NoteOpenFailed();

    bc::CriticalSection m_lock;
    std::unique_ptr<TextFile> m_pFile;
    int m_nHolds = 0; // Holds alive; the file stays open while there is one
    std::wstring m_strPath;
    std::wstring m_strLine; // a short message and its line end, under the lock
    bool m_bUnloading = false;
    bool m_bOpenWarned = false;     // the failure was noted: no second box
    bool m_bWarningPending = false; // noted, and the box not shown yet
    int m_nDeferrals = 0;

    // The log that Holds keep open, and the thread that took the first of them.
    static inline std::atomic<CManagerLog*> s_pHeld{nullptr};
    static inline std::atomic<DWORD> s_dwHeldBy{0};
};
