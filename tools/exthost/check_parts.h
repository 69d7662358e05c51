#pragma once
// The groups of findings that make up exthost check, one file each: the file and its headers,
// the exports, the load, the versions and the run, the function list, the names.

#include "check_findings.h"
#include "library.h"
#include "pe_image.h"

#include <windows.h>

#include <string>
#include <vector>

namespace exthost {

// What the multiplexer does with a file that is not a loadable library: it skips it without a
// log line, which is why users ask this tool.
extern const char* const SKIPPED_SILENTLY;
// What the module does with a plug-in whose reading of definitions fails.
extern const char* const FAILED_TO_LOAD;
extern const char* const CATCH_EVERYTHING;

std::string Number(long long value);
std::string Quoted(const std::string& text);
std::wstring DirectoryOf(const std::wstring& path);

// check_file.cpp: the bytes of the file, then its headers. ReadWholeFile answers false (with a
// finding) when the file cannot be read; CheckHeaders whether the image can load into this
// 32-bit process at all.
bool ReadWholeFile(const std::wstring& path, std::vector<unsigned char>* bytes, Findings& out);
bool CheckHeaders(const PeImage& image, Findings& out);

// check_exports.cpp: the seven names in the export table, and after the load, whether each
// exported one resolves.
void CheckExports(const PeImage& image, Findings& out);
void CheckBinding(const PeImage& image, const EntryPoints& entry, const std::wstring& directory,
                  Findings& out);
const char* WhenMissing(const std::string& name);

// check_load.cpp: why LoadLibrary failed.
void ExplainLoadFailure(const PeImage& image, DWORD code, const std::wstring& directory,
                        Findings& out);

// check_run.cpp: the versions (false when one raised, which ends the check), the calling
// convention and one simulation run played as a host plays it.
bool CheckVersions(const EntryPoints& entry, Findings& out);
bool Raised(const std::string& call, uint32_t code, const char* consequence, Findings& out);
// Answers whether the convention is the interface's.
bool CheckConvention(const std::string& name, int32_t popped, int32_t expected, Findings& out);
// Answers whether every entry point called used the interface's convention.
bool CheckRun(const EntryPoints& entry, const std::vector<Definition>& definitions, Findings& out);

// check_reload.cpp: two more loads of the plug-in, each released again, and what they kept.
void CheckReloads(const std::wstring& path, bool loadedOnce, Findings& out);

// check_functions.cpp: the list of functions and the values of each definition. Answers, by
// index, the functions whose name memory is already gone (on the stack), whose text is not worth
// reading again.
std::vector<bool> CheckFunctionList(const std::vector<Definition>& definitions, HMODULE module,
                                    Findings& out);

// check_names.cpp: where each name lives, what it is made of, and whether it stays.
// Answers false when the name's memory is gone (null, unreadable, on the stack).
bool CheckNameMemory(const Definition& d, HMODULE module, bool* notedOutsideImage, Findings& out);
void CheckNameText(const Definition& d, Findings& out);
bool LiesOnTheStack(const Definition& d);
// Marks in *changed, by index, the functions whose name no longer reads as it did.
void CheckNamesStay(const std::vector<Definition>& definitions, std::vector<bool>* changed,
                    const char* when, Findings& out);
void CheckNamesRepeat(PFN_USER_DEFINITION userDefinition,
                      const std::vector<Definition>& definitions, std::vector<bool>* changed,
                      Findings& out);

} // namespace exthost
