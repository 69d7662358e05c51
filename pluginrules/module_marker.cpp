#include "pluginrules/module_marker.h"

#include "platform/unique_handle.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <cwchar>

namespace {

using MappingHandle = bc::UniqueHandle<HANDLE, &::CloseHandle, bc::NULL_IS_INVALID>;
using MappedView = bc::UniqueHandle<void*, &::UnmapViewOfFile, bc::NULL_IS_INVALID>;

// The file's bytes, mapped for reading: no image is made of them, nothing of it runs, and no more
// of the file is read than the lookup touches (mapping it as a resource module costs the system
// an image section per candidate, a sizeable part of loading the plug-ins).
class MappedFile {
public:
    explicit MappedFile(const std::wstring& strPath) {
        const bc::FileHandle file(CreateFileW(
            strPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        LARGE_INTEGER size;
        // A mapping of an empty file fails; a file of 4 GiB or more is no module.
        if (!file || !GetFileSizeEx(file.Get(), &size) || size.QuadPart <= 0 || size.HighPart != 0)
            return;
        // The view keeps the mapping alive once both handles are closed.
        const MappingHandle mapping(
            CreateFileMappingW(file.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
        if (!mapping)
            return;
        m_view.Reset(MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0));
        if (m_view)
            m_nSize = size.LowPart;
    }

    const unsigned char* Bytes() const { return static_cast<const unsigned char*>(m_view.Get()); }
    size_t Size() const { return m_nSize; }

private:
    MappedView m_view;
    size_t m_nSize = 0;
};

// Little-endian fields of a PE file, each read only where it lies wholly inside the file.
class PeBytes {
public:
    PeBytes(const unsigned char* pBytes, size_t nSize) : m_pBytes(pBytes), m_nSize(nSize) {}

    bool Has(uint64_t nOffset, uint64_t nLength) const {
        return nOffset <= m_nSize && nLength <= m_nSize - nOffset;
    }
    bool U16(uint64_t nOffset, uint16_t& nValue) const { return Read(nOffset, nValue); }
    bool U32(uint64_t nOffset, uint32_t& nValue) const { return Read(nOffset, nValue); }
    const unsigned char* At(uint64_t nOffset) const { return m_pBytes + nOffset; }

private:
    template <typename T> bool Read(uint64_t nOffset, T& value) const {
        if (!Has(nOffset, sizeof value))
            return false;
        std::memcpy(&value, m_pBytes + nOffset, sizeof value);
        return true;
    }

    const unsigned char* m_pBytes;
    size_t m_nSize;
};

constexpr uint16_t DOS_SIGNATURE = 0x5A4D;      // "MZ"
constexpr uint32_t PE_SIGNATURE = 0x00004550;   // "PE\0\0"
constexpr uint32_t DOS_NEW_HEADER_FIELD = 0x3C; // the offset of the PE signature
constexpr uint32_t FILE_HEADER_SIZE = 20;
constexpr uint16_t OPTIONAL_MAGIC_PE32 = 0x10B;
constexpr uint16_t OPTIONAL_MAGIC_PE32_PLUS = 0x20B;
constexpr uint32_t SECTION_HEADER_SIZE = 40;
constexpr uint32_t RESOURCE_DIRECTORY_INDEX = 2;
constexpr uint32_t RESOURCE_DIRECTORY_HEADER_SIZE = 16;
constexpr uint32_t RESOURCE_ENTRY_SIZE = 8;
constexpr uint32_t RESOURCE_HIGH_BIT = 0x80000000u;

// Where the resource tree starts in the file, and the bytes it may span; false when the file has
// no resources or is no PE image.
bool FindResourceTree(const PeBytes& pe, uint64_t& nTreeOffset, uint64_t& nTreeEnd) {
    uint16_t nDosSignature = 0;
    uint32_t nPeOffset = 0;
    uint32_t nPeSignature = 0;
    if (!pe.U16(0, nDosSignature) || nDosSignature != DOS_SIGNATURE ||
        !pe.U32(DOS_NEW_HEADER_FIELD, nPeOffset) || !pe.U32(nPeOffset, nPeSignature) ||
        nPeSignature != PE_SIGNATURE)
        return false;
    const uint64_t nFileHeader = uint64_t{nPeOffset} + 4;
    uint16_t nSections = 0;
    uint16_t nOptionalSize = 0;
    uint16_t nMagic = 0;
    const uint64_t nOptional = nFileHeader + FILE_HEADER_SIZE;
    if (!pe.U16(nFileHeader + 2, nSections) || !pe.U16(nFileHeader + 16, nOptionalSize) ||
        !pe.U16(nOptional, nMagic))
        return false;
    uint64_t nDirectoryCountField;
    if (nMagic == OPTIONAL_MAGIC_PE32)
        nDirectoryCountField = 92;
    else if (nMagic == OPTIONAL_MAGIC_PE32_PLUS)
        nDirectoryCountField = 108;
    else
        return false;
    uint32_t nDirectories = 0;
    uint32_t nTreeRva = 0;
    const uint64_t nResourceEntry = nOptional + nDirectoryCountField + 4 +
                                    uint64_t{RESOURCE_DIRECTORY_INDEX} * RESOURCE_ENTRY_SIZE;
    if (!pe.U32(nOptional + nDirectoryCountField, nDirectories) ||
        nDirectories <= RESOURCE_DIRECTORY_INDEX ||
        nResourceEntry + RESOURCE_ENTRY_SIZE > nOptional + nOptionalSize ||
        !pe.U32(nResourceEntry, nTreeRva) || nTreeRva == 0)
        return false;
    // The section that holds the tree's address gives its place in the file.
    const uint64_t nSectionTable = nOptional + nOptionalSize;
    for (uint32_t i = 0; i < nSections; ++i) {
        const uint64_t nHeader = nSectionTable + uint64_t{i} * SECTION_HEADER_SIZE;
        uint32_t nVirtualSize = 0;
        uint32_t nVirtualAddress = 0;
        uint32_t nRawSize = 0;
        uint32_t nRawOffset = 0;
        if (!pe.U32(nHeader + 8, nVirtualSize) || !pe.U32(nHeader + 12, nVirtualAddress) ||
            !pe.U32(nHeader + 16, nRawSize) || !pe.U32(nHeader + 20, nRawOffset))
            return false;
        const uint32_t nSpan = nVirtualSize > nRawSize ? nVirtualSize : nRawSize;
        if (nTreeRva < nVirtualAddress || nTreeRva - nVirtualAddress >= nSpan)
            continue;
        if (nTreeRva - nVirtualAddress >= nRawSize)
            return false; // in the section's zero-filled tail: no tree in the file
        nTreeOffset = uint64_t{nRawOffset} + (nTreeRva - nVirtualAddress);
        nTreeEnd = uint64_t{nRawOffset} + nRawSize;
        return true;
    }
    return false;
}

// One directory of the resource tree, its offsets relative to the tree's start.
class ResourceTree {
public:
    ResourceTree(const PeBytes& pe, uint64_t nStart, uint64_t nEnd)
        : m_pe(pe), m_nStart(nStart), m_nEnd(nEnd) {}

    // The subdirectory under the named entry of the directory at nDirectory (both relative to the
    // tree), found ignoring case as the system's own lookup does.
    bool FindNamed(uint32_t nDirectory, const wchar_t* szName, uint32_t& nSubdirectory) const {
        uint16_t nNamed = 0;
        if (!Fits(nDirectory, RESOURCE_DIRECTORY_HEADER_SIZE) ||
            !m_pe.U16(m_nStart + nDirectory + 12, nNamed))
            return false;
        const int nLength = static_cast<int>(std::wcslen(szName));
        for (uint32_t i = 0; i < nNamed; ++i) {
            const uint64_t nEntry = uint64_t{nDirectory} + RESOURCE_DIRECTORY_HEADER_SIZE +
                                    uint64_t{i} * RESOURCE_ENTRY_SIZE;
            uint32_t nNameField = 0;
            uint32_t nDataField = 0;
            if (!Fits(nEntry, RESOURCE_ENTRY_SIZE) || !m_pe.U32(m_nStart + nEntry, nNameField) ||
                !m_pe.U32(m_nStart + nEntry + 4, nDataField))
                return false;
            if ((nNameField & RESOURCE_HIGH_BIT) == 0 || (nDataField & RESOURCE_HIGH_BIT) == 0 ||
                !NameEquals(nNameField & ~RESOURCE_HIGH_BIT, szName, nLength))
                continue;
            nSubdirectory = nDataField & ~RESOURCE_HIGH_BIT;
            return true;
        }
        return false;
    }

    // Whether the directory at nDirectory holds at least one entry.
    bool HasEntries(uint32_t nDirectory) const {
        uint16_t nNamed = 0;
        uint16_t nById = 0;
        return Fits(nDirectory, RESOURCE_DIRECTORY_HEADER_SIZE) &&
               m_pe.U16(m_nStart + nDirectory + 12, nNamed) &&
               m_pe.U16(m_nStart + nDirectory + 14, nById) && nNamed + nById > 0;
    }

private:
    bool Fits(uint64_t nOffset, uint64_t nLength) const {
        return m_nStart + nOffset <= m_nEnd && nLength <= m_nEnd - (m_nStart + nOffset);
    }
    // A name of the tree: its length in UTF-16 units, then the units.
    bool NameEquals(uint32_t nName, const wchar_t* szName, int nLength) const {
        uint16_t nUnits = 0;
        if (!m_pe.U16(m_nStart + nName, nUnits) || nUnits != nLength ||
            !Fits(uint64_t{nName} + 2, uint64_t{nUnits} * 2))
            return false;
        std::wstring strName(nUnits, L'\0');
        std::memcpy(&strName[0], m_pe.At(m_nStart + nName + 2), uint64_t{nUnits} * 2);
        return CompareStringOrdinal(strName.data(), nLength, szName, nLength, TRUE) == CSTR_EQUAL;
    }

    const PeBytes& m_pe;
    uint64_t m_nStart;
    uint64_t m_nEnd;
};

} // namespace

bool CarriesMultiplexerMarker(const std::wstring& strPath) {
    const MappedFile file(strPath);
    if (file.Bytes() == nullptr)
        return false;
    const PeBytes pe(file.Bytes(), file.Size());
    uint64_t nTreeOffset = 0;
    uint64_t nTreeEnd = 0;
    if (!FindResourceTree(pe, nTreeOffset, nTreeEnd))
        return false;
    // The resource's presence decides, in any language: its text names the interface version for
    // people and tools, and a multiplexer of any version must not be loaded as a plug-in.
    const ResourceTree tree(pe, nTreeOffset, nTreeEnd);
    uint32_t nNames = 0;
    uint32_t nLanguages = 0;
    return tree.FindNamed(0, BRINDLECAST_MARKER_TYPE, nNames) &&
           tree.FindNamed(nNames, BRINDLECAST_MARKER_NAME, nLanguages) &&
           tree.HasEntries(nLanguages);
}
