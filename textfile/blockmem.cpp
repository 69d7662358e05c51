#include "blockmem.h"

#include "platform/assertion.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

void* DataOf(BlockHeader* pb) {
    return pb + 1;
}

// Only for lengths up to BLOCK_MAX_LENGTH: the sum then stays within INT_MAX.
int RoundUpToGranularity(int length) {
    return (length + (BLOCK_GRANULARITY - 1)) / BLOCK_GRANULARITY * BLOCK_GRANULARITY;
}

BlockReallocFunction g_blockRealloc = std::realloc;

// Reallocates to the header and capacity bytes, or fails (nullptr) when the block would be
// longer than its header can tell: such a length is never cut down to a shorter block.
BlockHeader* ReallocateBlock(BlockHeader* pb, std::int64_t length) {
    if (length > BLOCK_MAX_LENGTH)
        return nullptr;
    const int capacity = RoundUpToGranularity(static_cast<int>(length));
    auto* moved = static_cast<BlockHeader*>(g_blockRealloc(pb, sizeof(BlockHeader) + capacity));
    if (moved)
        moved->capacity = capacity;
    return moved;
}

void* ResizeBlock(void* block, std::int64_t length) {
    BlockHeader* pb = block ? BlockHeaderOf(block) : nullptr;
    if (pb && length <= pb->capacity) {
        pb->length = static_cast<std::int32_t>(length);
        return block;
    }
    pb = ReallocateBlock(pb, length);
    BC_ASSERT(pb != nullptr);
    pb->signature = DB_SIG;
    pb->length = static_cast<std::int32_t>(length);
    return DataOf(pb);
}

} // namespace

void* BlockResizeGrowing(void* block, int length) {
    BC_ASSERT(length >= 0);
    return ResizeBlock(block, length);
}

void* BlockResizeUnits(void* block, std::int64_t units, int unitBytes) {
    BC_ASSERT(units >= 0 && unitBytes > 0);
    // Beyond the longest block the product is not formed at all, so no count can overflow it.
    const std::int64_t length = units <= BLOCK_MAX_LENGTH / unitBytes
                                    ? units * unitBytes
                                    : std::int64_t{BLOCK_MAX_LENGTH} + 1;
    return ResizeBlock(block, length);
}

BlockReallocFunction SetBlockReallocForTesting(BlockReallocFunction realloc) {
    const BlockReallocFunction previous = g_blockRealloc;
    g_blockRealloc = realloc ? realloc : std::realloc;
    return previous;
}

void BlockFree(void* block) {
    if (!block)
        return;
    BlockHeader* pb = BlockHeaderOf(block);
    pb->signature = 0; // a freed block no longer passes the signature check
    std::free(pb);
}

void* BlockDuplicate(const void* block) {
    BC_ASSERT(block != nullptr);
    const BlockHeader* pb = BlockHeaderOf(block);
    const std::size_t size = sizeof(BlockHeader) + pb->capacity;
    auto* copy = static_cast<BlockHeader*>(g_blockRealloc(nullptr, size));
    BC_ASSERT(copy != nullptr);
    std::memcpy(copy, pb, size);
    return DataOf(copy);
}

void* BlockTryReserve(void* block, std::int64_t bytes) {
    BC_ASSERT(bytes >= 0);
    BlockHeader* pb = block ? BlockHeaderOf(block) : nullptr;
    const std::int64_t capacity = pb ? pb->capacity : 0;
    if (pb && bytes <= capacity)
        return block;
    // At least double, up to the longest block; a size beyond that fails in ReallocateBlock.
    const std::int64_t doubled = std::min<std::int64_t>(capacity * 2, BLOCK_MAX_LENGTH);
    const std::int32_t length = pb ? pb->length : 0;
    BlockHeader* moved = ReallocateBlock(pb, std::max(bytes, doubled));
    if (!moved && bytes < doubled)
        moved = ReallocateBlock(pb, bytes); // the doubled size may be what the heap refuses
    if (!moved)
        return nullptr;
    moved->signature = DB_SIG;
    moved->length = length;
    return DataOf(moved);
}

void* BlockReserve(void* block, std::int64_t bytes) {
    void* pb = BlockTryReserve(block, bytes);
    BC_ASSERT(pb != nullptr);
    return pb;
}

int BlockLength(const void* block) {
    return block ? BlockHeaderOf(block)->length : 0;
}

int BlockCapacity(const void* block) {
    return block ? BlockHeaderOf(block)->capacity : 0;
}
