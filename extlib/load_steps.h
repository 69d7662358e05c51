#pragma once
// Where the manager's construction spends its time, step by step: the load benchmark prints it
// beside loading the same plug-ins by hand. A few counter reads per plug-in and per log line.

#include <windows.h>

struct CLoadSteps {
    double dListing = 0;     // the directory listing and the choice of candidates
    double dMarker = 0;      // each candidate's file read: its exports and the marker
    double dLoadLibrary = 0; // the candidates' LoadLibrary
    double dEntryPoints = 0; // binding the entry points and asking the versions
    double dDefinitions = 0; // the user_definition calls and the function records
    double dLog = 0;         // every log line of the construction, whichever step wrote it
    double dNames = 0;       // the name index and the clash walk, without their log lines
    double dNumbering = 0;   // the numbers and the dispatch table
    double dOther = 0;       // the rest: paths, the version gate, records kept or dropped

    double Total() const {
        return dListing + dMarker + dLoadLibrary + dEntryPoints + dDefinitions + dLog + dNames +
               dNumbering + dOther;
    }
};

// Seconds on the performance counter.
inline double StepClockNow() {
    static const double s_dTicksPerSecond = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(frequency.QuadPart);
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / s_dTicksPerSecond;
}

// Adds the time of its scope to one step; with the log's own total given, without the time that
// log lines written inside the scope took (they count under dLog).
class CStepTimer {
public:
    explicit CStepTimer(double& dStep, const double* pLog = nullptr)
        : m_dStep(dStep), m_pLog(pLog), m_dLogAtStart(pLog == nullptr ? 0 : *pLog),
          m_dStart(StepClockNow()) {}
    ~CStepTimer() {
        const double dLogInside = m_pLog == nullptr ? 0 : *m_pLog - m_dLogAtStart;
        m_dStep += StepClockNow() - m_dStart - dLogInside;
    }
    CStepTimer(const CStepTimer&) = delete;
    CStepTimer& operator=(const CStepTimer&) = delete;

private:
    double& m_dStep;
    const double* m_pLog;
    double m_dLogAtStart;
    double m_dStart;
};
