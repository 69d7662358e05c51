#pragma once
// What the fuzz targets share: how an input is laid out, buffers of exactly the size a kernel is
// given (so that AddressSanitizer sees any byte read or written beyond it), and the check that
// ends the run with a message.
//
// An input is: one byte k, then k lengths of one byte each (0 to 255 standing for 1 to 256), then
// the payload. The lengths are the fill boundaries (or write and room sizes) that a target cuts
// the payload into, used in turn and from the start again; none (k = 0) means one piece of 256.
// A target may take a few bytes of parameters from the front of the payload.

#include "textfile_kernels.h"
#include "textfile_kernels_shared.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#define FUZZ_CHECK(condition, ...)                                                                 \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "check failed at %s:%d: %s: ", __FILE__, __LINE__, #condition);   \
            std::fprintf(stderr, __VA_ARGS__);                                                     \
            std::fputc('\n', stderr);                                                              \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace fuzz {

constexpr int DEFAULT_PIECE = 256;
constexpr int MAX_LENGTHS = 16;

// The builds compared, plain first.
inline const TextKernels* const BUILDS[] = {&SCALAR_KERNELS, &SSE2_KERNELS};

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) {
        std::size_t at = 0;
        const int k = size > 0 ? data[at++] % (MAX_LENGTHS + 1) : 0;
        for (int i = 0; i < k && at < size; ++i)
            lengths_.push_back(data[at++] + 1);
        if (lengths_.empty())
            lengths_.push_back(DEFAULT_PIECE);
        payload_ = data + at;
        left_ = size - at;
    }

    // The next length, between 1 and 256.
    int NextLength() {
        const int n = lengths_[next_];
        next_ = (next_ + 1) % lengths_.size();
        return n;
    }

    // A parameter byte from the front of the payload; 0 when it is used up.
    std::uint8_t TakeByte() {
        if (left_ == 0)
            return 0;
        --left_;
        return *payload_++;
    }
    std::uint16_t TakeUnit() {
        const std::uint8_t low = TakeByte();
        return static_cast<std::uint16_t>(low | (TakeByte() << 8));
    }
    std::uint32_t TakeWord() {
        const std::uint32_t low = TakeUnit();
        return low | (static_cast<std::uint32_t>(TakeUnit()) << 16);
    }

    const std::uint8_t* Payload() const { return payload_; }
    std::size_t PayloadSize() const { return left_; }

    // The payload as 16-bit units, low byte first (an odd last byte is left out).
    std::vector<std::uint16_t> PayloadUnits() const {
        std::vector<std::uint16_t> units(left_ / 2);
        for (std::size_t i = 0; i < units.size(); ++i)
            units[i] = static_cast<std::uint16_t>(payload_[2 * i] | (payload_[2 * i + 1] << 8));
        return units;
    }

private:
    std::vector<int> lengths_;
    std::size_t next_ = 0;
    const std::uint8_t* payload_ = nullptr;
    std::size_t left_ = 0;
};

// count elements of T whose memory ends where the allocation ends: a read or write past the last
// one is a heap overflow. offset (in bytes) moves the start off the allocation's alignment.
template <typename T> class Exact {
public:
    Exact(std::size_t count, std::size_t offset = 0)
        : storage_(new unsigned char[offset + count * sizeof(T)]),
          data_(reinterpret_cast<T*>(storage_.get() + offset)), count_(count) {}
    Exact(const T* from, std::size_t count, std::size_t offset = 0) : Exact(count, offset) {
        if (count > 0)
            std::memcpy(static_cast<void*>(data_), from, count * sizeof(T));
    }
    T* data() { return data_; }
    std::size_t size() const { return count_; }
    T& operator[](std::size_t i) { return data_[i]; }

private:
    std::unique_ptr<unsigned char[]> storage_;
    T* data_;
    std::size_t count_;
};

// A 32-bit pseudo-random mix, for tables that a few parameter bytes choose.
inline std::uint32_t Mix(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// Appends a code point as UTF-16, one unit or a surrogate pair.
inline void AppendUtf16(std::vector<std::uint16_t>& out, std::uint32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<std::uint16_t>(cp));
        return;
    }
    cp -= 0x10000;
    out.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
}

} // namespace fuzz
