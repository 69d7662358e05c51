#pragma once
// exthost check: diagnoses one file as a would-be plug-in, without a multiplexer.

#include "pe_image.h"

#include <functional>
#include <string>
#include <vector>

namespace exthost {

enum class Verdict { Ok, Note, Fail };

struct Finding {
    Verdict verdict;
    std::string text;
};

// The findings in the order they were made: the file, its PE headers and exports, then (when
// the image can load into this 32-bit process) the load itself, the versions and the functions.
// A long list of functions is cut to FUNCTION_LINES lines per kind of finding, unless verbose.
// Each finding also goes to sink as it is made, so that a plug-in that ends the process leaves
// the findings before it behind.
using FindingSink = std::function<void(const Finding&)>;
struct CheckOptions {
    bool verbose = false;
    // The host loads the module once per process: the reloads are left out, with a note.
    bool loadedOnce = false;
};
std::vector<Finding> CheckPlugin(const std::wstring& path, const CheckOptions& options = {},
                                 const FindingSink& sink = nullptr);

constexpr int FUNCTION_LINES = 20;

bool Passed(const std::vector<Finding>& findings);

// A DLL the loader will not find, and the DLL that imports it ("" for the library itself).
struct MissingDependency {
    std::string dll;
    std::string neededBy;
};

// The DLLs that the loader will not find for a library loaded from pluginDirectory the way
// brindlecast.dll loads its plug-ins: its own imports and, through the import tables of those it
// finds, theirs.
std::vector<MissingDependency> MissingDependencies(const PeImage& image,
                                                   const std::wstring& pluginDirectory);
// "libwinpthread-1.dll (imported by libstdc++-6.dll)"
std::string MissingDependencyText(const MissingDependency& missing);

// The first required entry point that the export table does not name; null when it names them
// all, as the module's loading demands.
const char* MissingRequiredExport(const PeImage& image);

// A DLL's name in lower case, as names are compared (the system's DLL names are ASCII).
std::string Lower(std::string text);

// Reads and parses a PE file; on failure says why in *problem. The file's bytes are kept in
// *bytes when it is given.
bool ReadImageFile(const std::wstring& path, PeImage* image, std::string* problem,
                   std::vector<unsigned char>* bytes = nullptr);

// Whether the loader finds a DLL by name along searchPath (or has it in the process already).
bool DllFindable(const std::string& dll, const std::wstring& searchPath);
std::wstring DependencySearchPath(const std::wstring& pluginDirectory);

} // namespace exthost
