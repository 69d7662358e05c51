#include "thread_text.h"

#include <windows.h>

#include <cstdlib>
#include <type_traits>

namespace bc::platform {
namespace {

// A thread's text, linked into the list of all of them so that unloading can free the texts of
// threads that are still running.
struct ThreadTextNode {
    wchar_t* text;
    ThreadTextNode* previous;
    ThreadTextNode* next;
};

// Released only by ReleaseAll, never by a destructor: static destruction runs at the end of the
// process too, when the list's lock may belong to a thread that was stopped holding it.
class ThreadTextStore {
public:
    ThreadTextStore() noexcept : index_(TlsAlloc()) { InitializeCriticalSection(&lock_); }
    ThreadTextStore(const ThreadTextStore&) = delete;
    ThreadTextStore& operator=(const ThreadTextStore&) = delete;

    const wchar_t* Get() const {
        const ThreadTextNode* node = Node();
        return node != nullptr ? node->text : nullptr;
    }

    void Set(wchar_t* text) {
        ThreadTextNode* node = Node();
        if (node == nullptr) {
            if (text == nullptr || !IsAvailable() || (node = Link()) == nullptr) {
                std::free(text);
                return;
            }
        }
        std::free(node->text);
        node->text = text;
    }

    void ReleaseThread() {
        ThreadTextNode* node = Node();
        if (node == nullptr)
            return;
        TlsSetValue(index_, nullptr);
        EnterCriticalSection(&lock_);
        Unlink(node);
        LeaveCriticalSection(&lock_);
        Free(node);
    }

    void ReleaseAll() {
        if (!IsAvailable())
            return;
        EnterCriticalSection(&lock_);
        while (first_ != nullptr) {
            ThreadTextNode* node = first_;
            first_ = node->next;
            if (first_ != nullptr)
                first_->previous = nullptr;
            Free(node);
        }
        LeaveCriticalSection(&lock_);
        TlsFree(index_);
        index_ = TLS_OUT_OF_INDEXES;
        DeleteCriticalSection(&lock_);
    }

private:
    bool IsAvailable() const { return index_ != TLS_OUT_OF_INDEXES; }

    ThreadTextNode* Node() const {
        if (!IsAvailable())
            return nullptr;
        // TlsGetValue sets the last error to success; the caller's own must survive.
        const DWORD error = GetLastError();
        auto* node = static_cast<ThreadTextNode*>(TlsGetValue(index_));
        SetLastError(error);
        return node;
    }

    ThreadTextNode* Link() {
        auto* node = static_cast<ThreadTextNode*>(std::malloc(sizeof(ThreadTextNode)));
        if (node == nullptr)
            return nullptr;
        *node = ThreadTextNode{nullptr, nullptr, nullptr};
        EnterCriticalSection(&lock_);
        node->next = first_;
        if (first_ != nullptr)
            first_->previous = node;
        first_ = node;
        LeaveCriticalSection(&lock_);
        TlsSetValue(index_, node);
        return node;
    }

    void Unlink(ThreadTextNode* node) {
        if (node->previous != nullptr)
            node->previous->next = node->next;
        else
            first_ = node->next;
        if (node->next != nullptr)
            node->next->previous = node->previous;
    }

    static void Free(ThreadTextNode* node) {
        std::free(node->text);
        std::free(node);
    }

    DWORD index_;
    CRITICAL_SECTION lock_;
    ThreadTextNode* first_ = nullptr;
};

// Constructed while the module is attached, before any of its code asks for a text; its
// destructor is trivial, so nothing runs for it at the end of the process.
ThreadTextStore s_store;
static_assert(std::is_trivially_destructible_v<ThreadTextStore>);

} // namespace

const wchar_t* ThreadText() {
    return s_store.Get();
}

void SetThreadText(wchar_t* text) {
    s_store.Set(text);
}

void ReleaseThreadText() {
    s_store.ReleaseThread();
}

void ReleaseAllThreadTexts() {
    s_store.ReleaseAll();
}

} // namespace bc::platform
