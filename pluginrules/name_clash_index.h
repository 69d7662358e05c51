#pragma once
// The clash walk and the numbering over the kept libraries, on keys alone (no system call): which
// functions clash, the pairs in the order the module logs them, and each library's first number.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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

    // The keys of every library's functions, libraries and functions in registry order. The keys
    // need to live only while the index is made.
    explicit NameClashIndex(const std::vector<std::vector<std::wstring_view>>& keysOfLibraries);
    explicit NameClashIndex(const std::vector<std::vector<std::wstring>>& keysOfLibraries);

    // Whether another library defines function k of library i's name too.
    bool HasClash(size_t i, size_t k) const { return librariesOfKey_[keyOf_[i][k]] > 1; }
    // Library i's clashes in the order of the walk, by j, then k, then l: visit(clash) for each.
    // Nothing is kept per clash, so that libraries sharing thousands of names cost no memory for
    // their millions of pairs.
    template <typename Visit> void ForEachClashOf(size_t i, Visit&& visit) const;

private:
    // One library's functions of one clashing key: functions_[first, first + count).
    struct Member {
        size_t library;
        size_t first;
        size_t count;
    };
    static constexpr size_t NO_GROUP = static_cast<size_t>(-1);

    void NumberKeys(const std::vector<std::vector<std::wstring_view>>& keysOfLibraries);
    void GroupClashingNames();
    // The other libraries that share a name with library i, in order.
    std::vector<size_t> LibrariesClashingWith(size_t i) const;

    std::vector<std::vector<size_t>> keyOf_;
    std::vector<size_t> librariesOfKey_; // how many libraries define the key
    std::vector<size_t> groupOfKey_;     // the key's group, or NO_GROUP
    // Per clashing key, its group: the libraries that define it in registry order, each with its
    // functions, at members_[groupStart_[g], groupStart_[g + 1]). All groups lie in one array, in
    // the order their keys first come, so that a walk over one library's names reads it in order.
    std::vector<size_t> groupStart_;
    std::vector<Member> members_;
    std::vector<size_t> functions_;
};

template <typename Visit> void NameClashIndex::ForEachClashOf(size_t i, Visit&& visit) const {
    // Library i's clashing functions, each with where the walk stands in its group: a group lists
    // its libraries in order, as j goes up.
    struct Walked {
        size_t k;
        size_t at;
        size_t end;
    };
    std::vector<Walked> walked;
    for (size_t k = 0; k < keyOf_[i].size(); ++k)
        if (HasClash(i, k)) {
            const size_t group = groupOfKey_[keyOf_[i][k]];
            walked.push_back(Walked{k, groupStart_[group], groupStart_[group + 1]});
        }
    for (size_t j : LibrariesClashingWith(i))
        for (Walked& w : walked) {
            while (w.at < w.end && members_[w.at].library < j)
                ++w.at;
            if (w.at == w.end || members_[w.at].library != j)
                continue;
            const Member& member = members_[w.at];
            for (size_t f = member.first; f < member.first + member.count; ++f)
                visit(Clash{j, w.k, functions_[f]});
        }
}

// The numbers run from 0 over the libraries in order, each library's functions in theirs: the
// first number of each library, given how many functions each has.
std::vector<int32_t> FirstNumbers(const std::vector<size_t>& functionCounts);

} // namespace bc::rules
