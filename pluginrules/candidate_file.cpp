// The candidate's file read as bytes: its export table and the marker resource.
#include "pluginrules/candidate_file.h"

#include "platform/unique_handle.h"
#include "pluginrules/entry_points.h"
#include "pluginrules/module_marker.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <cwchar>

namespace {

using bc::rules::ENTRY_POINTS;
using bc::rules::EntryPointName;

using bc::MappedView;

// The file's bytes, mapped for reading: no image is made of them, nothing of it runs, and no more
// of the file is read than the lookup touches (mapping it as a resource module costs the system
// an image section per candidate, a sizeable part of loading the plug-ins).
class MappedFile {
public:
    explicit MappedFile(const std::wstring& path) {
        const bc::FileHandle file(CreateFileW(
            path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        LARGE_INTEGER size;
        // A mapping of an empty file fails; a file of 4 GiB or more is no module.
        if (!file || !GetFileSizeEx(file.Get(), &size) || size.QuadPart <= 0 || size.HighPart != 0)
            return;
        // The view keeps the mapping alive once both handles are closed.
        const bc::ObjectHandle mapping(
            CreateFileMappingW(file.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
        if (!mapping)
            return;
        view_.Reset(MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0));
        if (view_)
            size_ = size.LowPart;
    }

    const unsigned char* Bytes() const { return static_cast<const unsigned char*>(view_.Get()); }
    size_t Size() const { return size_; }

private:
    MappedView view_;
    size_t size_ = 0;
};

// Little-endian fields of a PE file, each read only where it lies wholly inside [start, end).
class PeBytes {
public:
    PeBytes(const unsigned char* bytes, uint64_t end) : bytes_(bytes), end_(end) {}
    // The same bytes, limited to [start, end) and with offsets counted from start.
    PeBytes Part(uint64_t start, uint64_t end) const {
        return PeBytes(bytes_ + start, end > start ? end - start : 0);
    }

    bool Has(uint64_t offset, uint64_t length) const {
        return offset <= end_ && length <= end_ - offset;
    }
    bool U16(uint64_t offset, uint16_t& value) const { return Read(offset, value); }
    bool U32(uint64_t offset, uint32_t& value) const { return Read(offset, value); }
    const unsigned char* At(uint64_t offset) const { return bytes_ + offset; }

private:
    template <typename T> bool Read(uint64_t offset, T& value) const {
        if (!Has(offset, sizeof value))
            return false;
        std::memcpy(&value, bytes_ + offset, sizeof value);
        return true;
    }

    const unsigned char* bytes_;
    uint64_t end_;
};

constexpr uint16_t DOS_SIGNATURE = 0x5A4D;      // "MZ"
constexpr uint32_t PE_SIGNATURE = 0x00004550;   // "PE\0\0"
constexpr uint32_t DOS_NEW_HEADER_FIELD = 0x3C; // the offset of the PE signature
constexpr uint32_t FILE_HEADER_SIZE = 20;
constexpr uint16_t OPTIONAL_MAGIC_PE32 = 0x10B;
constexpr uint16_t OPTIONAL_MAGIC_PE32_PLUS = 0x20B;
constexpr uint64_t DIRECTORY_COUNT_PE32 = 92; // the field's offset in the optional header
constexpr uint64_t DIRECTORY_COUNT_PE32_PLUS = 108;
constexpr uint32_t SECTION_HEADER_SIZE = 40;
constexpr uint32_t EXPORT_DIRECTORY_INDEX = 0;
constexpr uint32_t RESOURCE_DIRECTORY_INDEX = 2;
constexpr uint32_t DATA_DIRECTORY_SIZE = 8;
constexpr uint32_t EXPORT_DIRECTORY_SIZE = 40;
constexpr uint32_t EXPORT_NAME_COUNT_FIELD = 24;
constexpr uint32_t EXPORT_NAMES_FIELD = 32;
// More named exports than any DLL has: a count beyond it is damage, and bounds the walk.
constexpr uint32_t MAX_EXPORT_NAMES = 1u << 20;
constexpr uint32_t RESOURCE_DIRECTORY_HEADER_SIZE = 16;
constexpr uint32_t RESOURCE_ENTRY_SIZE = 8;
constexpr uint32_t RESOURCE_HIGH_BIT = 0x80000000u;

// The headers' facts that locate the data directories and the sections.
class Headers {
public:
    // False when the file is no PE image.
    bool Read(const PeBytes& pe) {
        uint16_t dosSignature = 0;
        uint32_t peOffset = 0;
        uint32_t peSignature = 0;
        if (!pe.U16(0, dosSignature) || dosSignature != DOS_SIGNATURE ||
            !pe.U32(DOS_NEW_HEADER_FIELD, peOffset) || !pe.U32(peOffset, peSignature) ||
            peSignature != PE_SIGNATURE)
            return false;
        const uint64_t fileHeader = uint64_t{peOffset} + sizeof peSignature;
        const uint64_t optional = fileHeader + FILE_HEADER_SIZE;
        uint16_t optionalSize = 0;
        uint16_t magic = 0;
        if (!pe.U16(fileHeader + 2, sections_) || !pe.U16(fileHeader + 16, optionalSize) ||
            !pe.U16(optional, magic) ||
            (magic != OPTIONAL_MAGIC_PE32 && magic != OPTIONAL_MAGIC_PE32_PLUS))
            return false;
        countField_ = optional + (magic == OPTIONAL_MAGIC_PE32 ? DIRECTORY_COUNT_PE32
                                                               : DIRECTORY_COUNT_PE32_PLUS);
        sectionTable_ = optional + optionalSize;
        return pe.U32(countField_, directories_);
    }

    // The address of a data directory (0 when the image has none), and its size.
    bool Directory(const PeBytes& pe, uint32_t index, uint32_t& rva, uint32_t& size) const {
        const uint64_t entry = countField_ + 4 + uint64_t{index} * DATA_DIRECTORY_SIZE;
        return directories_ > index && entry + DATA_DIRECTORY_SIZE <= sectionTable_ &&
               pe.U32(entry, rva) && pe.U32(entry + 4, size) && rva != 0;
    }

    // The file bytes that hold the image's address rva: from there to the end of its section's
    // data. False when no section's file data holds it.
    bool FileSpan(const PeBytes& pe, uint32_t rva, uint64_t& start, uint64_t& end) const {
        for (uint32_t i = 0; i < sections_; ++i) {
            const uint64_t header = sectionTable_ + uint64_t{i} * SECTION_HEADER_SIZE;
            uint32_t virtualSize = 0;
            uint32_t virtualAddress = 0;
            uint32_t rawSize = 0;
            uint32_t rawOffset = 0;
            if (!pe.U32(header + 8, virtualSize) || !pe.U32(header + 12, virtualAddress) ||
                !pe.U32(header + 16, rawSize) || !pe.U32(header + 20, rawOffset))
                return false;
            const uint32_t span = virtualSize > rawSize ? virtualSize : rawSize;
            if (rva < virtualAddress || rva - virtualAddress >= span)
                continue;
            if (rva - virtualAddress >= rawSize)
                return false; // in the section's zero-filled tail: nothing in the file
            start = uint64_t{rawOffset} + (rva - virtualAddress);
            end = uint64_t{rawOffset} + rawSize;
            return start < end && pe.Has(start, end - start);
        }
        return false;
    }

private:
    uint64_t countField_ = 0;
    uint64_t sectionTable_ = 0;
    uint32_t directories_ = 0;
    uint16_t sections_ = 0;
};

// The bytes of one section from the image address rva on, offsets counted from rva.
bool SectionBytesAt(const PeBytes& pe, const Headers& headers, uint32_t rva, PeBytes& part) {
    uint64_t start = 0;
    uint64_t end = 0;
    if (!headers.FileSpan(pe, rva, start, end))
        return false;
    part = pe.Part(start, end);
    return true;
}

// ---- The export table ------------------------------------------------------------------------

// Whether the NUL-terminated name at the image address rva is the given one.
bool ExportNameIs(const PeBytes& pe, const Headers& headers, uint32_t rva, const char* name) {
    PeBytes text(nullptr, 0);
    const size_t length = std::strlen(name) + 1; // with its NUL
    return SectionBytesAt(pe, headers, rva, text) && text.Has(0, length) &&
           std::memcmp(text.At(0), name, length) == 0;
}

bool ExportsRequiredEntryPoints(const PeBytes& pe, const Headers& headers) {
    uint32_t tableRva = 0;
    uint32_t tableSize = 0;
    PeBytes table(nullptr, 0);
    uint32_t names = 0;
    uint32_t namesRva = 0;
    PeBytes nameTable(nullptr, 0);
    if (!headers.Directory(pe, EXPORT_DIRECTORY_INDEX, tableRva, tableSize) ||
        !SectionBytesAt(pe, headers, tableRva, table) || !table.Has(0, EXPORT_DIRECTORY_SIZE) ||
        !table.U32(EXPORT_NAME_COUNT_FIELD, names) || !table.U32(EXPORT_NAMES_FIELD, namesRva) ||
        names == 0 || names > MAX_EXPORT_NAMES ||
        !SectionBytesAt(pe, headers, namesRva, nameTable) ||
        !nameTable.Has(0, uint64_t{names} * sizeof(uint32_t)))
        return false;
    // Which of the table's entry points are found; the required ones must all be.
    std::array<bool, ENTRY_POINTS.size()> found{};
    size_t missing = 0;
    for (const EntryPointName& entry : ENTRY_POINTS)
        missing += entry.required ? 1 : 0;
    for (uint32_t i = 0; i < names && missing > 0; ++i) {
        uint32_t nameRva = 0;
        if (!nameTable.U32(uint64_t{i} * sizeof nameRva, nameRva))
            return false;
        for (size_t k = 0; k < ENTRY_POINTS.size(); ++k) {
            if (!ENTRY_POINTS[k].required || found[k] ||
                !ExportNameIs(pe, headers, nameRva, ENTRY_POINTS[k].name))
                continue;
            found[k] = true;
            --missing;
            break;
        }
    }
    return missing == 0;
}

// ---- The marker resource ---------------------------------------------------------------------

// A name of the tree at offset: its length in UTF-16 units, then the units.
bool TreeNameEquals(const PeBytes& tree, uint32_t offset, const wchar_t* name) {
    const size_t length = std::wcslen(name);
    uint16_t units = 0;
    if (!tree.U16(offset, units) || units != length ||
        !tree.Has(uint64_t{offset} + 2, uint64_t{2} * length))
        return false;
    std::wstring text(units, L'\0');
    std::memcpy(&text[0], tree.At(uint64_t{offset} + 2), 2 * length);
    return CompareStringOrdinal(text.data(), units, name, units, TRUE) == CSTR_EQUAL;
}

// The subdirectory under the named entry of the directory at offset, found ignoring case as the
// system's own lookup does.
bool FindNamed(const PeBytes& tree, uint32_t directory, const wchar_t* name,
               uint32_t& subdirectory) {
    uint16_t named = 0;
    if (!tree.Has(directory, RESOURCE_DIRECTORY_HEADER_SIZE) || !tree.U16(directory + 12, named))
        return false;
    for (uint32_t i = 0; i < named; ++i) {
        const uint64_t entry = uint64_t{directory} + RESOURCE_DIRECTORY_HEADER_SIZE +
                               uint64_t{i} * RESOURCE_ENTRY_SIZE;
        uint32_t nameField = 0;
        uint32_t dataField = 0;
        if (!tree.U32(entry, nameField) || !tree.U32(entry + 4, dataField))
            return false;
        if ((nameField & RESOURCE_HIGH_BIT) != 0 && (dataField & RESOURCE_HIGH_BIT) != 0 &&
            TreeNameEquals(tree, nameField & ~RESOURCE_HIGH_BIT, name)) {
            subdirectory = dataField & ~RESOURCE_HIGH_BIT;
            return true;
        }
    }
    return false;
}

bool HasEntries(const PeBytes& tree, uint32_t directory) {
    uint16_t named = 0;
    uint16_t byId = 0;
    return tree.U16(uint64_t{directory} + 12, named) && tree.U16(uint64_t{directory} + 14, byId) &&
           named + byId > 0;
}

bool CarriesMarker(const PeBytes& pe, const Headers& headers) {
    uint32_t treeRva = 0;
    uint32_t treeSize = 0;
    PeBytes tree(nullptr, 0);
    if (!headers.Directory(pe, RESOURCE_DIRECTORY_INDEX, treeRva, treeSize) ||
        !SectionBytesAt(pe, headers, treeRva, tree))
        return false;
    // The resource's presence decides, in any language: its text names the interface version for
    // people and tools, and a multiplexer of any version must not be loaded as a plug-in.
    uint32_t names = 0;
    uint32_t languages = 0;
    return FindNamed(tree, 0, BRINDLECAST_MARKER_TYPE, names) &&
           FindNamed(tree, names, BRINDLECAST_MARKER_NAME, languages) &&
           HasEntries(tree, languages);
}

} // namespace

namespace bc::rules {

CandidateFile ReadCandidateFile(const std::wstring& path) {
    CandidateFile facts;
    const MappedFile file(path);
    if (file.Bytes() == nullptr)
        return facts;
    const PeBytes pe(file.Bytes(), file.Size());
    Headers headers;
    if (!headers.Read(pe))
        return facts;
    facts.exportsRequired = ExportsRequiredEntryPoints(pe, headers);
    facts.carriesMarker = facts.exportsRequired && CarriesMarker(pe, headers);
    return facts;
}

bool CarriesMultiplexerMarker(const std::wstring& path) {
    const MappedFile file(path);
    if (file.Bytes() == nullptr)
        return false;
    const PeBytes pe(file.Bytes(), file.Size());
    Headers headers;
    return headers.Read(pe) && CarriesMarker(pe, headers);
}

} // namespace bc::rules
