#pragma once
// Small owners of Windows resources and the text conversions exthost prints with.

#include <windows.h>

#include <string>
#include <vector>

namespace exthost {

// Owns one loaded module; FreeLibrary runs once, in the destructor or in Reset.
class ModuleHandle {
public:
    ModuleHandle() = default;
    explicit ModuleHandle(HMODULE module) : module_(module) {}
    ~ModuleHandle() { Reset(); }
    ModuleHandle(const ModuleHandle&) = delete;
    ModuleHandle& operator=(const ModuleHandle&) = delete;
    ModuleHandle(ModuleHandle&& other) noexcept : module_(other.Release()) {}
    ModuleHandle& operator=(ModuleHandle&& other) noexcept {
        if (this != &other) {
            Reset();
            module_ = other.Release();
        }
        return *this;
    }
    HMODULE Release() {
        HMODULE module = module_;
        module_ = nullptr;
        return module;
    }

    HMODULE Get() const { return module_; }
    explicit operator bool() const { return module_ != nullptr; }
    void Reset() {
        if (module_)
            FreeLibrary(module_);
        module_ = nullptr;
    }

private:
    HMODULE module_ = nullptr;
};

// Owns a handle whose invalid value is INVALID_HANDLE_VALUE (files).
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// Owns a handle whose invalid value is null (processes, threads, pipes, file mappings).
class HandleOwner {
public:
    HandleOwner() = default;
    explicit HandleOwner(HANDLE handle) : handle_(handle) {}
    ~HandleOwner() { Reset(); }
    HandleOwner(const HandleOwner&) = delete;
    HandleOwner& operator=(const HandleOwner&) = delete;
    HandleOwner(HandleOwner&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    HandleOwner& operator=(HandleOwner&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = other.handle_;
            other.handle_ = nullptr;
        }
        return *this;
    }

    HANDLE Get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void Reset() {
        if (handle_)
            CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

// Owns a view of a file mapping.
class MappedView {
public:
    explicit MappedView(void* view) : view_(view) {}
    ~MappedView() {
        if (view_)
            UnmapViewOfFile(view_);
    }
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;

    void* Get() const { return view_; }
    explicit operator bool() const { return view_ != nullptr; }

private:
    void* view_;
};

// Keeps the system from showing its own error boxes (a missing dependency, a damaged image) while
// a module loads; the previous mode comes back at the end of the scope.
class QuietErrorMode {
public:
    QuietErrorMode() : previous_(SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX)) {
        SetErrorMode(previous_ | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    }
    ~QuietErrorMode() { SetErrorMode(previous_); }
    QuietErrorMode(const QuietErrorMode&) = delete;
    QuietErrorMode& operator=(const QuietErrorMode&) = delete;

private:
    UINT previous_;
};

// Wide text in the ANSI code page, for printing.
std::string ToAnsi(const std::wstring& text);
std::wstring FromAnsi(const std::string& text);

// The system's text for an error code, without its line end; "unknown error" when there is none.
std::string SystemErrorText(DWORD code);

// The lines of a text, each without its line feed and a CR before it; a last line without a line
// feed counts too.
std::vector<std::string> SplitLines(const std::string& text);

// The full path of a file name as given on the command line; empty when it has none.
std::wstring FullPath(const std::wstring& path);

// A NUL-terminated narrow text at an address a library reported, read only as far as the memory
// is committed and readable. Answers false for a null or unreadable address, or when no NUL
// comes within maxLength bytes.
bool ReadLibraryText(const char* text, std::size_t maxLength, std::string* out);

} // namespace exthost
