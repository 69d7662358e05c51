// One text per thread for a module that may be unloaded and loaded again any number of times.
//
// MinGW emulates C++ thread-local variables, and every load of a module that touches one takes
// a thread-local-storage index that is never given back: after about a thousand loads the process
// has none left. This store takes its one index when the module is attached and gives it back
// when the module is unloaded, freeing every thread's text with it.
#pragma once

namespace bc::platform {

// The calling thread's text, or none on a thread that never set one.
const wchar_t* ThreadText();
// Makes text (from malloc, or none) the calling thread's text, and frees the one it replaces.
void SetThreadText(wchar_t* text);

// For the module's entry point. A thread that leaves the process: its text is freed.
void ReleaseThreadText();
// The module is unloaded: every thread's text is freed and the index given back. Not at the end
// of the process, where other threads were stopped wherever they were and the system frees all.
void ReleaseAllThreadTexts();

} // namespace bc::platform
