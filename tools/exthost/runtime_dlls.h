#pragma once
// What exthost knows about compilers' runtime DLLs: the advice for one that a plug-in imports and
// the loader cannot find, and the shared unwinder of MinGW (libgcc_s_dw2-1.dll), whose presence in
// a process breaks the exceptions of the -static MinGW C++ plug-ins loaded after it.

#include "pe_image.h"

#include <string>
#include <vector>

namespace exthost {

// What to do about a DLL the loader cannot find: link MinGW's runtime statically, build MSVC's
// debug runtime out, or put any other DLL beside the plug-in or on PATH.
std::string MissingDllAdvice(const std::string& dll);

// The file name of MinGW's shared unwinder for i686.
constexpr const char* SHARED_UNWINDER_DLL = "libgcc_s_dw2-1.dll";

// Whether a library loaded from pluginDirectory brings the shared unwinder into the process: it
// imports it, or a DLL it imports (found as the loader finds it) does. *through names that DLL,
// or is "" when the library imports it itself.
bool BringsSharedUnwinder(const PeImage& image, const std::wstring& pluginDirectory,
                          std::string* through);

// Whether the bytes are those of a MinGW C++ DLL with its own static unwinder: its start-up code
// looks the shared unwinder up by name to register its frames there when it is loaded, and it
// holds the C++ runtime's type names. Such a DLL's catch fails once the shared one is loaded.
bool HasOwnStaticCppUnwinder(const std::vector<unsigned char>& bytes, const PeImage& image);

// The "*.dll" files of directory listed after fileName, in the directory's order, that have their
// own static C++ unwinder.
std::vector<std::string> StaticCppPluginsAfter(const std::wstring& directory,
                                               const std::string& fileName);

// The finding for a library that brings the shared unwinder in, naming the plug-ins it breaks.
std::string SharedUnwinderHazard(const std::string& through,
                                 const std::vector<std::string>& broken);

} // namespace exthost
