#pragma once
// The clash walk and the numbering over the kept libraries, on keys alone (no system call): which
// functions clash, the pairs in the order the module logs them, and each library's first number.

#include <algorithm>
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
    // Library i's clashes in the order of the walk, by j, then k, then l: visit(clash) for each.
    // Nothing is kept per clash, so that libraries sharing thousands of names cost no memory for
    // their millions of pairs.
    template <typename Visit> void ForEachClashOf(size_t i, Visit&& visit) const;

private:
    struct Group {
        size_t library;
        std::vector<size_t> functions;
    };
    static constexpr size_t NO_GROUP = static_cast<size_t>(-1);

    void GroupClashingNames();
    // The other libraries that share a name with library i, in order.
    std::vector<size_t> LibrariesClashingWith(size_t i) const;
    // The functions of library j that share function k of library i's key, or none.
    const std::vector<size_t>* FunctionsOfSameKey(size_t i, size_t k, size_t j) const;

    std::vector<std::vector<size_t>> keyOf_;
    std::vector<size_t> librariesOfKey_; // how many libraries define the key
    std::vector<size_t> groupOfKey_;     // the key's entry in groups_, or NO_GROUP
    // Per clashing key, the libraries that define it in registry order, each with its functions.
    std::vector<std::vector<Group>> groups_;
};

template <typename Visit> void NameClashIndex::ForEachClashOf(size_t i, Visit&& visit) const {
    std::vector<size_t> clashing;
    for (size_t k = 0; k < keyOf_[i].size(); ++k)
        if (HasClash(i, k))
            clashing.push_back(k);
    for (size_t j : LibrariesClashingWith(i))
        for (size_t k : clashing)
            if (const std::vector<size_t>* functions = FunctionsOfSameKey(i, k, j))
                for (size_t l : *functions)
                    visit(Clash{j, k, l});
}

// The numbers run from 0 over the libraries in order, each library's functions in theirs: the
// first number of each library, given how many functions each has.
std::vector<int32_t> FirstNumbers(const std::vector<size_t>& functionCounts);

} // namespace bc::rules
