#pragma once
// Sized memory blocks.
//
// A block is one heap allocation: a 12-byte header (signature, capacity, length) followed by the
// data. Block pointers point at the data. Capacity grows in whole KiB and never shrinks, so a
// buffer that is handed back in on every call reallocates only when a longer text arrives.
// A null block pointer stands for an empty block without an allocation.

#include "platform/assertion.h"

#include <climits>
#include <cstddef>
#include <cstdint>

// The header in front of every block's data. The signature lies in memory as "BDSG".
constexpr std::uint32_t DB_SIG = 0x47534442;
constexpr int BLOCK_GRANULARITY = 1024;

struct BlockHeader {
    std::uint32_t signature;
    std::int32_t capacity;
    std::int32_t length;
};
static_assert(sizeof(BlockHeader) == 12, "the block header is three 32-bit fields");

// The longest block: the largest multiple of 1024 that the header's 32-bit capacity can hold.
constexpr int BLOCK_MAX_LENGTH = INT_MAX / BLOCK_GRANULARITY * BLOCK_GRANULARITY;

// The header of a block's data; a pointer that is not a block's fails the signature check.
inline BlockHeader* BlockHeaderOf(const void* block) {
    BlockHeader* pb = reinterpret_cast<BlockHeader*>(static_cast<char*>(const_cast<void*>(block)) -
                                                     sizeof(BlockHeader));
    BC_ASSERT(pb->signature == DB_SIG);
    return pb;
}

// BlockResize where the block has to be made or to grow.
void* BlockResizeGrowing(void* block, int length);

// Sets the block's length, growing its capacity to the next multiple of 1024 when needed.
// Returns the block, which may have moved; contents up to the old capacity are kept.
// A length beyond BLOCK_MAX_LENGTH fails exactly as an allocation that the heap refuses; a block
// is never shorter than the length it reports. Inline where the capacity suffices: readers set a
// line's length on every line.
inline void* BlockResize(void* block, int length) {
    if (block && length >= 0) {
        BlockHeader* const pb = BlockHeaderOf(block);
        if (length <= pb->capacity) {
            pb->length = length;
            return block;
        }
    }
    return BlockResizeGrowing(block, length);
}
// BlockResize to units * unitBytes bytes, the product taken in 64 bits so that it cannot wrap
// round: callers that size a block for a count of units and a terminator add the terminator
// to the 64-bit count, and a size beyond BLOCK_MAX_LENGTH fails as above.
void* BlockResizeUnits(void* block, std::int64_t units, int unitBytes);
void BlockFree(void* block);
// A new block with the same capacity, length and all capacity bytes of data.
void* BlockDuplicate(const void* block);
int BlockLength(const void* block);
int BlockCapacity(const void* block);

// Makes room for at least `bytes` bytes of data without changing the block's length, for a buffer
// that grows while it is filled: the capacity at least doubles on each move (up to
// BLOCK_MAX_LENGTH), so filling it a piece at a time copies every byte a bounded number of times.
// `bytes` is taken in 64 bits so that callers need not check their size computations; a size
// beyond BLOCK_MAX_LENGTH fails exactly as an allocation that the heap refuses. Returns the
// block, which may have moved.
void* BlockReserve(void* block, std::int64_t bytes);
// The same, for data whose size comes from outside (a line of a file): gives none, and leaves the
// block as it was, when the block cannot have that room, instead of failing as a refused
// allocation.
void* BlockTryReserve(void* block, std::int64_t bytes);

// For tests: the function that allocates, grows and moves every block (std::realloc until
// replaced; nullptr puts it back). A replacement either fails (nullptr) or hands the request on
// to std::realloc, since blocks are released with std::free. Returns the previous function.
using BlockReallocFunction = void* (*)(void* allocation, std::size_t bytes);
BlockReallocFunction SetBlockReallocForTesting(BlockReallocFunction realloc);
