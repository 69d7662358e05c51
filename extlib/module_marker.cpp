#include "module_marker.h"

#include "platform/unique_handle.h"

#include <windows.h>

namespace {

// A module file mapped for its resources alone: its imports are not resolved and its entry point
// is not called.
HMODULE LoadResourceModule(const std::wstring& strPath) {
    return LoadLibraryExW(strPath.c_str(), nullptr,
                          LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
}

} // namespace

bool CarriesMultiplexerMarker(const std::wstring& strPath) {
    const bc::ModuleHandle module(LoadResourceModule(strPath));
    if (!module)
        return false;
    // The resource's presence decides: its text names the interface version for people and
    // tools, and a multiplexer of any version must not be loaded as a plug-in.
    return FindResourceW(module.Get(), BRINDLECAST_MARKER_NAME, BRINDLECAST_MARKER_TYPE) != nullptr;
}
