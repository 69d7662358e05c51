#pragma once
// The one owner of every kind of Win32 handle: a handle is closed exactly once, by its close
// function, when the owner lets go of it. Each kind names its close function and its invalid
// value: null for modules, mappings, views and the system's allocations, INVALID_HANDLE_VALUE (-1)
// for files and directory listings. No raw handle lives between the call that makes it and its
// owner: the owner takes the call's result, or lends its slot to the call (Put).

#include <windows.h>

#include <cstdint>

namespace bc {

// The invalid values a handle kind can have, as integers (a handle constant is not one that a
// template argument can take).
constexpr std::intptr_t NULL_IS_INVALID = 0;
constexpr std::intptr_t MINUS_ONE_IS_INVALID = -1; // INVALID_HANDLE_VALUE

template <typename Handle, auto Close, std::intptr_t InvalidValue> class UniqueHandle {
public:
    static Handle Invalid() { return reinterpret_cast<Handle>(InvalidValue); }

    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle) : handle_(handle) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }

    Handle Get() const { return handle_; }
    bool IsValid() const { return handle_ != Invalid(); }
    explicit operator bool() const { return IsValid(); }

    // Closes the handle held so far and takes ownership of the new one.
    void Reset(Handle handle = Invalid()) {
        if (IsValid())
            Close(handle_);
        handle_ = handle;
    }

    Handle Release() {
        Handle handle = handle_;
        handle_ = Invalid();
        return handle;
    }

    // The slot, for a call that gives its handle through a pointer (CreatePipe, DuplicateHandle,
    // FormatMessageW's buffer): what was held is closed first, and what the call stores there is
    // owned from then on.
    Handle* Put() {
        Reset();
        return &handle_;
    }

private:
    Handle handle_ = Invalid();
};

// A file (CreateFileW) or any other kernel object that CloseHandle closes.
using FileHandle = UniqueHandle<HANDLE, &::CloseHandle, MINUS_ONE_IS_INVALID>;
// A directory listing (FindFirstFileW).
using FindHandle = UniqueHandle<HANDLE, &::FindClose, MINUS_ONE_IS_INVALID>;
// A loaded module, as code or mapped for its resources alone (LoadLibraryExW).
using ModuleHandle = UniqueHandle<HMODULE, &::FreeLibrary, NULL_IS_INVALID>;
// A process, a thread, a pipe end or a file mapping: a kernel object that CloseHandle closes and
// whose functions answer null for none.
using ObjectHandle = UniqueHandle<HANDLE, &::CloseHandle, NULL_IS_INVALID>;
// A view of a file mapping (MapViewOfFile).
using MappedView = UniqueHandle<void*, &::UnmapViewOfFile, NULL_IS_INVALID>;
// Memory the system allocated for the caller (FormatMessageW's buffer, CommandLineToArgvW's
// array), which LocalFree gives back.
using LocalMemory = UniqueHandle<HLOCAL, &::LocalFree, NULL_IS_INVALID>;

} // namespace bc
