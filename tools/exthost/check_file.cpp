// The file itself and its PE headers, read before anything is loaded.

#include "check_parts.h"
#include "win_util.h"

#include <new>

namespace exthost {

// Reads the whole file into *bytes, and the Ok finding comes after the last byte has arrived. Each
// failure adds one Fail finding and answers false, and then *bytes must not be used: it may be
// empty, or sized but not filled.
bool ReadWholeFile(const std::wstring& path, std::vector<unsigned char>* bytes, Findings& out) {
    const std::string shown = ToAnsi(path);
    // A directory is singled out first because CreateFileW would refuse it with a mere access
    // error. INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so it is ruled out
    // before the bit is tested; a path that does not exist goes on to CreateFileW, whose error
    // names the reason.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        out.Fail(shown + " is a directory, not a file");
        return false;
    }
    // Any sharing: a build or an editor may hold the file open while it is checked.
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) {
        // The code is kept before the message is built, since the calls that build it may set
        // another last error.
        const DWORD code = GetLastError();
        out.Fail("cannot open " + shown + ": " + SystemErrorText(code));
        return false;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart > MAX_IMAGE_FILE_SIZE) {
        out.Fail(shown + " is larger than any plug-in (" + Number(size.QuadPart) + " bytes)");
        return false;
    }
    // Running out of memory becomes a finding here instead of an exception that ends the check.
    try {
        bytes->resize(static_cast<std::size_t>(size.QuadPart));
    } catch (const std::bad_alloc&) {
        out.Fail("not enough memory to read " + shown + " (" + Number(size.QuadPart) + " bytes)");
        return false;
    }
    DWORD got = 0;
    // An empty file skips ReadFile and succeeds with zero bytes; its lack of headers is for the
    // parser to report.
    if (!bytes->empty() &&
        (!ReadFile(file.Get(), bytes->data(), static_cast<DWORD>(bytes->size()), &got, nullptr) ||
         got != bytes->size())) {
        const DWORD code = GetLastError();
        out.Fail("cannot read " + shown + ": " + SystemErrorText(code));
        return false;
    }
    out.Ok("file " + shown + " (" + Number(size.QuadPart) + " bytes)");
    return true;
}

// Goes through all the header tests instead of stopping at the first failure, so one run shows
// everything to be mended. A 64-bit executable with two table problems gets four Fail findings:
// machine, not a DLL, and one for each problem.
bool CheckHeaders(const PeImage& image, Findings& out) {
    bool loadable = true;
    if (image.IsX86()) {
        out.Ok("PE image for " + MachineName(image.machine));
    } else if (image.Is64Bit()) {
        out.Fail("a 64-bit DLL cannot load into a 32-bit host: this one is built for " +
                 MachineName(image.machine) + "; build the plug-in for 32-bit x86" +
                 SKIPPED_SILENTLY);
        loadable = false;
    } else {
        out.Fail("built for " + MachineName(image.machine) +
                 ", which a 32-bit x86 host cannot load; build the plug-in for 32-bit x86" +
                 SKIPPED_SILENTLY);
        loadable = false;
    }
    if (image.IsDll()) {
        out.Ok("a DLL");
    } else {
        // Two plain character pointers cannot be joined with +, so one side is made a std::string.
        out.Fail("an executable, not a DLL; build the plug-in as a DLL" +
                 std::string(SKIPPED_SILENTLY));
        loadable = false;
    }
    // The loader would refuse a damaged image; exthost does not hand it one.
    for (const std::string& problem : image.tableProblems) {
        out.Fail(problem + "; not loaded");
        loadable = false;
    }
    return loadable;
}

} // namespace exthost
