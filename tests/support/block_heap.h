#pragma once
// A heap for blocks with no room for anything long, so that a test can ask for the longest sizes
// without the memory behind them, or show that a writer never needs a long block.

#include "blockmem.h"

#include <cstdio>
#include <cstdlib>

namespace bctest {

// While it lives, every block request of more than limitBytes is refused, and each refusal is
// told on stderr as "refused N bytes; ", which the assertion that follows completes to a line.
class SmallBlockHeap {
public:
    explicit SmallBlockHeap(std::size_t limitBytes) {
        limit_ = limitBytes;
        largest_ = 0;
        previous_ = SetBlockReallocForTesting(&Realloc);
    }
    ~SmallBlockHeap() { SetBlockReallocForTesting(previous_); }
    SmallBlockHeap(const SmallBlockHeap&) = delete;
    SmallBlockHeap& operator=(const SmallBlockHeap&) = delete;

    // The longest request granted so far, header included.
    static std::size_t LargestGranted() { return largest_; }

private:
    static void* Realloc(void* allocation, std::size_t bytes) {
        if (bytes > limit_) {
            std::fprintf(stderr, "refused %u bytes; ", static_cast<unsigned>(bytes));
            std::fflush(stderr);
            return nullptr;
        }
        if (bytes > largest_)
            largest_ = bytes;
        return std::realloc(allocation, bytes);
    }

    static inline std::size_t limit_ = 0;
    static inline std::size_t largest_ = 0;
    BlockReallocFunction previous_;
};

} // namespace bctest
