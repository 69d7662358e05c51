// Which loaded modules other threads of the process may still be running.
#pragma once

#include <windows.h>

#include <vector>

namespace bc::platform {

// For each module, whether a thread of this process other than the calling one may still run its
// code: the thread's start address, its instruction pointer or a value on the live part of its
// stack lies inside the module's image. A pool of worker threads that a module started and never
// ended (OpenMP's, statically linked) is found that way, also when the threads were started
// through the C runtime, whose own code is their start address. Stale values on a stack can
// only make a module look in use, never the other way. Each thread is suspended for the moment
// its registers and stack are read; nothing is allocated meanwhile.
std::vector<bool> ModulesInUseByOtherThreads(const std::vector<HMODULE>& modules);

// A count of the threads started while a module is loaded, kept by that module's DllMain: what
// a thread started later (a plug-in's pool) can be found by. Listing the process's threads costs
// the system a walk over every thread of every process; a host that loads and unloads the module
// thousands of times with no thread of its own started meanwhile need not pay it each time.
void StartThreadCensus(); // DLL_PROCESS_ATTACH
void CountThreadStart();  // DLL_THREAD_ATTACH
void CountThreadEnd();    // DLL_THREAD_DETACH
void StopThreadCensus();  // DLL_PROCESS_DETACH, when nothing asks any more (not at process end)
// Whether a thread other than the calling one, started since the census began, may still be
// alive. Always true where no census runs (code that is not a module's, say): nothing is known.
bool MayLaterThreadsBeAlive();

} // namespace bc::platform
