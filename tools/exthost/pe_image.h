#pragma once
// The parts of a PE file that decide whether it can be a plug-in, read from the file's bytes
// without loading it. Every offset is checked against the bytes at hand, so any input, however
// damaged, gives either an image or a reason.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace exthost {

constexpr std::uint16_t PE_MACHINE_I386 = 0x014C;
constexpr std::uint16_t PE_MACHINE_AMD64 = 0x8664;
constexpr std::uint16_t PE_CHARACTERISTIC_DLL = 0x2000;

// Larger than any plug-in; such a file is not read.
constexpr long long MAX_IMAGE_FILE_SIZE = 256LL * 1024 * 1024;

struct PeImage {
    std::uint16_t machine = 0;
    std::uint16_t characteristics = 0;
    bool pe32plus = false;
    std::vector<std::string> exportNames;
    std::map<std::string, std::string> forwarders; // export name -> "otherdll.function"
    std::vector<std::string> importNames;          // the DLLs it imports from
    std::vector<std::string> tableProblems;        // the export or import table is damaged

    bool IsDll() const { return (characteristics & PE_CHARACTERISTIC_DLL) != 0; }
    // Whether the export table names it (a forwarder counts).
    bool Exports(const std::string& name) const {
        return std::find(exportNames.begin(), exportNames.end(), name) != exportNames.end();
    }
    // What a 32-bit x86 host can load, and the 64-bit images it cannot.
    bool IsX86() const { return machine == PE_MACHINE_I386 && !pe32plus; }
    bool Is64Bit() const { return machine == PE_MACHINE_AMD64 || pe32plus; }
};

// Parses size bytes of a file. On failure answers false and says why in *problem.
bool ParsePeImage(const unsigned char* bytes, std::size_t size, PeImage* image,
                  std::string* problem);

// "x86 (32-bit)", "x64 (64-bit)", "ARM64 (64-bit)", or the number in hex.
std::string MachineName(std::uint16_t machine);

} // namespace exthost
