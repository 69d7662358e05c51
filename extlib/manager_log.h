#pragma once
// The manager's log beside the module: each message one line, written in a cycle of its own
// (open for appending, write, close) unless a hold keeps the file open; every open, write and
// close under one recursive lock, so that lines of different threads never mix; a file that
// cannot be opened is reported to the user once, and the message is lost.

#include "platform/critical_section.h"
#include "textfile/textfile.h"

#include <cstdint>
#include <memory>
#include <string>

class CManagerLog {
public:
    // pdWriteSeconds, if given, accumulates the time spent writing messages.
    explicit CManagerLog(double* pdWriteSeconds = nullptr) : m_pdWriteSeconds(pdWriteSeconds) {}
    CManagerLog(const CManagerLog&) = delete;
    CManagerLog& operator=(const CManagerLog&) = delete;

    void SetPath(std::wstring strPath) { m_strPath = std::move(strPath); }
    const std::wstring& GetPath() const { return m_strPath; }

    // bAppend 0 empties the file and writes its first line; 1 opened, 0 not.
    int32_t Open(int32_t bAppend);
    void Write(const std::wstring& strMessage);
    void Close();

    // Held for a message that must stay together across several lines.
    bc::CriticalSection& Lock() { return m_lock; }

    // From now on a failed open tells nobody: the module is being unloaded, under the system's
    // loader lock, where a modal box must not wait.
    void SetUnloading() { m_bUnloading = true; }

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
    // Tells the user once that the log cannot be opened, where someone can answer.
    void WarnOpenFailed();

    bc::CriticalSection m_lock;
    std::unique_ptr<TextFile> m_pFile;
    int m_nHolds = 0; // Holds alive; the file stays open while there is one
    std::wstring m_strPath;
    double* m_pdWriteSeconds;
    bool m_bUnloading = false;
    bool m_bOpenWarned = false;
};
