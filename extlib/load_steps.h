#pragma once
// Where the manager's construction spends its time, step by step: the load benchmark prints it
// beside loading the same plug-ins by hand. A few counter reads per plug-in and per log line.

#include <windows.h>

struct CLoadSteps {
    double dListing = 0;     // the directory listing and the choice of candidates
    double dMarker = 0;      // each candidate's file read: its exports and the marker
    double dLoadLibrary = 0; // the candidates' LoadLibrary
    double dEntryPoints = 0; // binding the entry points and asking the versions
    double dDefinitions = 0; // the user_definition calls, the function records and their lines
    double dNames = 0;       // the name index and the clash walk, with the renaming lines
    double dNumbering = 0;   // the numbers and the dispatch table
    double dOther = 0;       // the rest: paths, the version gate, records kept or dropped

    double Total() const {
        return dListing + dMarker + dLoadLibrary + dEntryPoints + dDefinitions + dNames +
               dNumbering + dOther;
    }
};

// Seconds on the performance counter. The frequency, fixed while the system runs, is asked at
// each read rather than kept in a function's static: the runtime guards the first use of such a
// static with a lock of its own that an unloaded module never gives back.
inline double StepClockNow() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Adds the time of its scope to one step. Only steps are timed, never each log line: a clock read
// costs a sizeable part of a line under Wine.
class CStepTimer {
public:
    explicit CStepTimer(double& dStep) : m_dStep(dStep), m_dStart(StepClockNow()) {}
    ~CStepTimer() { m_dStep += StepClockNow() - m_dStart; }
    CStepTimer(const CStepTimer&) = delete;
    CStepTimer& operator=(const CStepTimer&) = delete;

private:
    double& m_dStep;
    double m_dStart;
};
