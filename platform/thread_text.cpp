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
    ThreadTextStore() : m_dwIndex(TlsAlloc()) { InitializeCriticalSection(&m_lock); }
    ThreadTextStore(const ThreadTextStore&) = delete;
    ThreadTextStore& operator=(const ThreadTextStore&) = delete;

    const wchar_t* Get() const {
        const ThreadTextNode* pNode = Node();
        return pNode != nullptr ? pNode->text : nullptr;
    }

    void Set(wchar_t* text) {
        ThreadTextNode* pNode = Node();
        if (pNode == nullptr) {
            if (text == nullptr || !IsAvailable() || (pNode = Link()) == nullptr) {
                std::free(text);
                return;
            }
        }
        std::free(pNode->text);
        pNode->text = text;
    }

    void ReleaseThread() {
        ThreadTextNode* pNode = Node();
        if (pNode == nullptr)
            return;
        TlsSetValue(m_dwIndex, nullptr);
        EnterCriticalSection(&m_lock);
        Unlink(pNode);
        LeaveCriticalSection(&m_lock);
        Free(pNode);
    }

    void ReleaseAll() {
        if (!IsAvailable())
            return;
        EnterCriticalSection(&m_lock);
        while (m_pFirst != nullptr) {
            ThreadTextNode* pNode = m_pFirst;
            Unlink(pNode);
            Free(pNode);
        }
        LeaveCriticalSection(&m_lock);
        TlsFree(m_dwIndex);
        m_dwIndex = TLS_OUT_OF_INDEXES;
        DeleteCriticalSection(&m_lock);
    }

private:
    bool IsAvailable() const { return m_dwIndex != TLS_OUT_OF_INDEXES; }

    ThreadTextNode* Node() const {
        if (!IsAvailable())
            return nullptr;
        // TlsGetValue sets the last error to success; the caller's own must survive.
        const DWORD dwError = GetLastError();
        auto* pNode = static_cast<ThreadTextNode*>(TlsGetValue(m_dwIndex));
        SetLastError(dwError);
        return pNode;
    }

    ThreadTextNode* Link() {
        auto* pNode = static_cast<ThreadTextNode*>(std::malloc(sizeof(ThreadTextNode)));
        if (pNode == nullptr)
            return nullptr;
        *pNode = ThreadTextNode{nullptr, nullptr, nullptr};
        EnterCriticalSection(&m_lock);
        pNode->next = m_pFirst;
        if (m_pFirst != nullptr)
            m_pFirst->previous = pNode;
        m_pFirst = pNode;
        LeaveCriticalSection(&m_lock);
        TlsSetValue(m_dwIndex, pNode);
        return pNode;
    }

    void Unlink(ThreadTextNode* pNode) {
        if (pNode->previous != nullptr)
            pNode->previous->next = pNode->next;
        else
            m_pFirst = pNode->next;
        if (pNode->next != nullptr)
            pNode->next->previous = pNode->previous;
    }

    static void Free(ThreadTextNode* pNode) {
        std::free(pNode->text);
        std::free(pNode);
    }

    DWORD m_dwIndex;
    CRITICAL_SECTION m_lock;
    ThreadTextNode* m_pFirst = nullptr;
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
