#include "module_marker.h"

#include <windows.h>

namespace {

// A module file mapped for its resources alone: its imports are not resolved and its entry point
// is not called.
class ResourceModule {
public:
    explicit ResourceModule(const std::wstring& strPath)
        : m_hModule(LoadLibraryExW(strPath.c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~ResourceModule() {
        if (m_hModule != nullptr)
            FreeLibrary(m_hModule);
    }
    ResourceModule(const ResourceModule&) = delete;
    ResourceModule& operator=(const ResourceModule&) = delete;

    HMODULE Get() const { return m_hModule; }

private:
    HMODULE m_hModule;
};

} // namespace

bool CarriesMultiplexerMarker(const std::wstring& strPath) {
    const ResourceModule module(strPath);
    if (module.Get() == nullptr)
        return false;
    // The resource's presence decides: its text names the interface version for people and
    // tools, and a multiplexer of any version must not be loaded as a plug-in.
    return FindResourceW(module.Get(), BRINDLECAST_MARKER_NAME, BRINDLECAST_MARKER_TYPE) != nullptr;
}
