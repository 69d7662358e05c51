#pragma once
// The clash walk and the numbering over the kept libraries, on keys alone (no system call): which
// functions clash, the pairs in the order the module logs them, and each library's first number.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bc::rules {

// Two functions of different libraries clash when their keys are equal (OrdinalCaseKey); two of
// one library never do. Every clashing pair is visited from both sides, in the order of the walk
// over (library i, library j != i, function k of i, function l of j).
class NameClashIndex {
public:
    struct Clash {
        size_t j; // the other library
        size_t k; // the function of this library
        size_t l; // the function of library j
    };

    // The keys of every library's functions, libraries and functions in registry order.
    explicit NameClashIndex(const std::vector<std::vector<std::wstring>>& keysOfLibraries);

    // Whether another library defines function k of library i's name too.
    bool HasClash(size_t i, size_t k) const { return librariesOfKey_[keyOf_[i][k]] > 1; }
    // Library i's clashes in the order of the walk: by j, then k, then l.
    std::vector<Clash> ClashesOf(size_t i) const;

private:
    struct Group {
        size_t library;
        std::vector<size_t> functions;
    };
    static constexpr size_t NO_GROUP = static_cast<size_t>(-1);

    void GroupClashingNames();

    std::vector<std::vector<size_t>> keyOf_;
    std::vector<size_t> librariesOfKey_; // how many libraries define the key
    std::vector<size_t> groupOfKey_;     // the key's entry in groups_, or NO_GROUP
    // Per clashing key, the libraries that define it in registry order, each with its functions.
    std::vector<std::vector<Group>> groups_;
};

// The numbers run from 0 over the libraries in order, each library's functions in theirs: the
// first number of each library, given how many functions each has.
std::vector<int32_t> FirstNumbers(const std::vector<size_t>& functionCounts);

} // namespace bc::rules
