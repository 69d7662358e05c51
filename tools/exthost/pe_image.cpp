/*
 * Reads the headers, export names, forwarders and imported DLL names of a PE file from a byte
 * buffer into a PeImage. PeParser goes through the headers in file order, and the section table
 * has to come before the export and import directories, because RvaToOffset needs the sections to
 * turn their addresses into file offsets. Reads go through ByteView, which answers false instead
 * of running past the end. A broken header fails the parse with a reason, while a broken table
 * still gives an image, with a note in tableProblems and the names read before the damage.
 */
#include "pe_image.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace exthost {

namespace {

constexpr std::size_t DOS_HEADER_SIZE = 64;
constexpr std::size_t DOS_PE_OFFSET_FIELD = 0x3C;
constexpr std::size_t FILE_HEADER_SIZE = 20;
constexpr std::size_t SECTION_HEADER_SIZE = 40;
constexpr std::uint16_t OPTIONAL_MAGIC_PE32 = 0x10B;
constexpr std::uint16_t OPTIONAL_MAGIC_PE32PLUS = 0x20B;
constexpr std::size_t EXPORT_DIRECTORY_SIZE = 40;
constexpr std::size_t IMPORT_DESCRIPTOR_SIZE = 20;
constexpr std::size_t DIRECTORY_EXPORT = 0;
constexpr std::size_t DIRECTORY_IMPORT = 1;
// Limits that no sound plug-in reaches; they bound the work a hostile file can cause.
constexpr std::uint32_t MAX_EXPORT_NAMES = 65536;
// ReadImports gives up when no all-zero descriptor turns up among this many, so a table can name
// at most 4095 DLLs.
constexpr std::uint32_t MAX_IMPORT_DESCRIPTORS = 4096;
constexpr std::size_t MAX_NAME_LENGTH = 4096;

struct Section {
    std::uint32_t virtualAddress;
    std::uint32_t virtualSize;
    std::uint32_t rawOffset;
    std::uint32_t rawSize;
};

// Bounds-checked little-endian reads over the file's bytes.
class ByteView {
public:
    ByteView(const unsigned char* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

    // Subtracts instead of adding offset and count, whose sum could wrap around to a small number.
    // With a size of 100, offset 98 and count 4, the second test compares 4 with 2 and refuses;
    // the first test keeps the subtraction from wrapping.
    bool Has(std::size_t offset, std::size_t count) const {
        return offset <= size_ && count <= size_ - offset;
    }
    bool U16(std::size_t offset, std::uint16_t* value) const {
        if (!Has(offset, 2))
            return false;
        *value = static_cast<std::uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
        return true;
    }
    // The bytes are widened to unsigned 32 bits before they are shifted: as a plain int, a top
    // byte of 0x80 or more shifted by 24 would run into the sign bit.
    bool U32(std::size_t offset, std::uint32_t* value) const {
        if (!Has(offset, 4))
            return false;
        *value = static_cast<std::uint32_t>(bytes_[offset]) |
                 static_cast<std::uint32_t>(bytes_[offset + 1]) << 8 |
                 static_cast<std::uint32_t>(bytes_[offset + 2]) << 16 |
                 static_cast<std::uint32_t>(bytes_[offset + 3]) << 24;
        return true;
    }
    // A NUL-terminated text that ends inside the file and within MAX_NAME_LENGTH.
    bool Text(std::size_t offset, std::string* text) const {
        if (offset >= size_)
            return false;
        const std::size_t limit =
            size_ - offset < MAX_NAME_LENGTH ? size_ - offset : MAX_NAME_LENGTH;
        const void* end = std::memchr(bytes_ + offset, 0, limit);
        if (!end)
            return false;
        text->assign(reinterpret_cast<const char*>(bytes_ + offset),
                     static_cast<const unsigned char*>(end) - (bytes_ + offset));
        return true;
    }

private:
    const unsigned char* bytes_;
    std::size_t size_;
};

class PeParser {
public:
    PeParser(const unsigned char* bytes, std::size_t size) : view_(bytes, size) {}

    bool Parse(PeImage* image, std::string* problem) {
        std::uint32_t peOffset = 0;
        // Covers the two reads below whose answers are ignored: the 4-byte field at 0x3C ends
        // exactly at 64.
        if (!view_.Has(0, DOS_HEADER_SIZE))
            return Fail(problem, "too short for a PE file");
        std::uint16_t mz = 0;
        view_.U16(0, &mz);
        if (mz != 0x5A4D)
            return Fail(problem, "no MZ signature: not a Windows executable or DLL");
        view_.U32(DOS_PE_OFFSET_FIELD, &peOffset);
        std::uint32_t signature = 0;
        if (!view_.U32(peOffset, &signature) || signature != 0x00004550)
            return Fail(problem, "no PE signature: an MS-DOS program or a damaged file");
        const std::size_t fileHeader = std::size_t(peOffset) + 4;
        std::uint16_t sectionCount = 0, optionalSize = 0;
        if (!view_.U16(fileHeader, &image->machine) || !view_.U16(fileHeader + 2, &sectionCount) ||
            !view_.U16(fileHeader + 16, &optionalSize) ||
            !view_.U16(fileHeader + 18, &image->characteristics))
            return Fail(problem, "the PE file header is cut short");
        const std::size_t optional = fileHeader + FILE_HEADER_SIZE;
        std::uint16_t magic = 0;
        if (!view_.U16(optional, &magic) ||
            (magic != OPTIONAL_MAGIC_PE32 && magic != OPTIONAL_MAGIC_PE32PLUS))
            return Fail(problem, "the PE optional header is missing or of an unknown kind");
        image->pe32plus = magic == OPTIONAL_MAGIC_PE32PLUS;
        if (!ReadSections(optional + optionalSize, sectionCount))
            return Fail(problem, "the section table is cut short");
        ReadDirectories(optional, optionalSize, image);
        return true;
    }

private:
    static bool Fail(std::string* problem, const char* text) {
        *problem = text;
        return false;
    }

    // A count of 0 succeeds and leaves sections_ empty; after that no address resolves, and a
    // directory with a nonzero address is reported as damaged.
    bool ReadSections(std::size_t table, std::uint16_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = table + i * SECTION_HEADER_SIZE;
            Section s{};
            if (!view_.U32(at + 8, &s.virtualSize) || !view_.U32(at + 12, &s.virtualAddress) ||
                !view_.U32(at + 16, &s.rawSize) || !view_.U32(at + 20, &s.rawOffset))
                return false;
            sections_.push_back(s);
        }
        return true;
    }

    // The file offset of an address in the loaded image, if the file holds that address.
    bool RvaToOffset(std::uint32_t rva, std::size_t* offset) const {
        for (const Section& s : sections_) {
            // The larger size sets the span, so that an address without bytes in the file is still
            // recognised as this section's. With virtualAddress 0x1000, virtualSize 0x1800,
            // rawSize 0x200 and rawOffset 0x400, address 0x1010 gives offset 0x410, while 0x1300
            // lies 0x300 into the section, past its raw bytes, and gives none.
            const std::uint32_t span = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
            if (rva >= s.virtualAddress && rva - s.virtualAddress < span) {
                const std::uint32_t delta = rva - s.virtualAddress;
                if (delta >= s.rawSize)
                    return false; // uninitialised data: nothing in the file
                // 64-bit sum: offset and delta are each 32-bit and may come from a hostile file.
                const std::uint64_t at = std::uint64_t(s.rawOffset) + delta;
                // Vouches for one byte; callers check the rest of what they read there. The
                // SIZE_MAX test matters where size_t has 32 bits and the cast would cut the sum.
                if (at > SIZE_MAX || !view_.Has(static_cast<std::size_t>(at), 1))
                    return false;
                *offset = static_cast<std::size_t>(at);
                return true;
            }
        }
        return false;
    }

    bool TextAt(std::uint32_t rva, std::string* text) const {
        std::size_t offset = 0;
        return RvaToOffset(rva, &offset) && view_.Text(offset, text);
    }

    void ReadDirectories(std::size_t optional, std::uint16_t optionalSize, PeImage* image) {
        // The directory count is at 92 in a PE32 optional header and at 108 in a PE32+ one, with
        // 8-byte entries right after it. In PE32 the import entry is thus at 96 + 8 = 104 and
        // needs an optional header of at least 112 bytes.
        const std::size_t countField = optional + (image->pe32plus ? 108 : 92);
        const std::size_t first = countField + 4;
        std::uint32_t count = 0;
        if (countField + 4 > optional + optionalSize || !view_.U32(countField, &count))
            return;
        auto directory = [&](std::size_t index, std::uint32_t* rva, std::uint32_t* size) {
            const std::size_t at = first + index * 8;
            return index < count && at + 8 <= optional + optionalSize && view_.U32(at, rva) &&
                   view_.U32(at + 4, size);
        };
        std::uint32_t rva = 0, size = 0;
        if (directory(DIRECTORY_EXPORT, &rva, &size) && rva != 0 && !ReadExports(rva, size, image))
            image->tableProblems.push_back("the export table is damaged");
        if (directory(DIRECTORY_IMPORT, &rva, &size) && rva != 0 && !ReadImports(rva, image))
            image->tableProblems.push_back("the import table is damaged");
    }

    bool ReadExports(std::uint32_t rva, std::uint32_t size, PeImage* image) const {
        std::size_t dir = 0;
        std::uint32_t functionCount = 0, nameCount = 0, functionsRva = 0, namesRva = 0,
                      ordinalsRva = 0;
        if (!RvaToOffset(rva, &dir) || !view_.Has(dir, EXPORT_DIRECTORY_SIZE))
            return false;
        // These answers can be ignored because Has covered the 40 bytes of the directory, and the
        // last field ends at 36 + 4.
        view_.U32(dir + 20, &functionCount);
        view_.U32(dir + 24, &nameCount);
        view_.U32(dir + 28, &functionsRva);
        view_.U32(dir + 32, &namesRva);
        view_.U32(dir + 36, &ordinalsRva);
        if (nameCount > MAX_EXPORT_NAMES)
            return false;
        std::size_t names = 0;
        // Without names the name table's address is not looked at, so a DLL that exports by
        // ordinal alone passes with an empty exportNames.
        if (nameCount > 0 && !RvaToOffset(namesRva, &names))
            return false;
        for (std::uint32_t i = 0; i < nameCount; ++i) {
            std::uint32_t nameRva = 0;
            std::string name;
            if (!view_.U32(names + std::size_t(i) * 4, &nameRva) || !TextAt(nameRva, &name))
                return false;
            image->exportNames.push_back(name);
            std::string target;
            // A false answer is not damage: an ordinary export gives it too, and the name stays
            // listed without a forwarder.
            if (ForwarderTarget(rva, size, functionsRva, functionCount, ordinalsRva, i, &target))
                image->forwarders[name] = target;
        }
        return true;
    }

    // A named export whose address lies inside the export directory is a forwarder: the address
    // holds the text "otherdll.function", resolved only when the export is looked up.
    bool ForwarderTarget(std::uint32_t exportRva, std::uint32_t exportSize,
                         std::uint32_t functionsRva, std::uint32_t functionCount,
                         std::uint32_t ordinalsRva, std::uint32_t nameIndex,
                         std::string* target) const {
        // Two tables lead from a name to its address: the name's index picks a 2-byte ordinal, and
        // the ordinal picks a 4-byte address. Name 3 reads ordinals + 6; if 5 stands there, the
        // address is at functions + 20.
        std::size_t ordinals = 0, functions = 0;
        std::uint16_t ordinal = 0;
        std::uint32_t address = 0;
        if (!RvaToOffset(ordinalsRva, &ordinals) || !RvaToOffset(functionsRva, &functions) ||
            !view_.U16(ordinals + std::size_t(nameIndex) * 2, &ordinal) ||
            ordinal >= functionCount || !view_.U32(functions + std::size_t(ordinal) * 4, &address))
            return false;
        // With an export directory at 0x2000 of size 0x100, address 0x2050 is a forwarder's text
        // and 0x1500 an ordinary function.
        return address >= exportRva && address - exportRva < exportSize && TextAt(address, target);
    }

    bool ReadImports(std::uint32_t rva, PeImage* image) const {
        std::size_t at = 0;
        if (!RvaToOffset(rva, &at))
            return false;
        for (std::uint32_t i = 0; i < MAX_IMPORT_DESCRIPTORS; ++i, at += IMPORT_DESCRIPTOR_SIZE) {
            std::uint32_t lookup = 0, nameRva = 0, thunks = 0;
            if (!view_.U32(at, &lookup) || !view_.U32(at + 12, &nameRva) ||
                !view_.U32(at + 16, &thunks))
                return false;
            // Tested before the name is read, because the closing descriptor has no name and would
            // otherwise pass for damage.
            if (lookup == 0 && nameRva == 0 && thunks == 0)
                return true;
            std::string name;
            if (!TextAt(nameRva, &name))
                return false;
            image->importNames.push_back(name);
        }
        return false;
    }

    ByteView view_;
    std::vector<Section> sections_;
};

} // namespace

// The image is reset first, so one that was used before carries no names over. It holds copies, so
// the bytes need to last only for the call.
bool ParsePeImage(const unsigned char* bytes, std::size_t size, PeImage* image,
                  std::string* problem) {
    *image = PeImage{};
    return PeParser(bytes, size).Parse(image, problem);
}

std::string MachineName(std::uint16_t machine) {
    switch (machine) {
    case PE_MACHINE_I386:
        return "x86 (32-bit)";
    case PE_MACHINE_AMD64:
        return "x64 (64-bit)";
    case 0xAA64:
        return "ARM64 (64-bit)";
    case 0x01C4:
        return "ARM (32-bit)";
    case 0x0200:
        return "Itanium (64-bit)";
    default: {
        char text[32];
        std::snprintf(text, sizeof text, "machine 0x%04X", machine);
        return text;
    }
    }
}

} // namespace exthost
