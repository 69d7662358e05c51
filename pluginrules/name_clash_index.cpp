#include "pluginrules/name_clash_index.h"

#include <algorithm>
#include <unordered_map>

namespace bc::rules {

NameClashIndex::NameClashIndex(const std::vector<std::vector<std::wstring>>& keysOfLibraries)
    : keyOf_(keysOfLibraries.size()) {
    size_t functions = 0;
    for (const auto& keys : keysOfLibraries)
        functions += keys.size();
    // Most names clash with none: they cost a key and a count, and no group.
    std::unordered_map<std::wstring, size_t> keyNumbers;
    keyNumbers.reserve(functions);
    std::vector<size_t> lastLibraryOfKey;
    for (size_t i = 0; i < keysOfLibraries.size(); ++i) {
        keyOf_[i].reserve(keysOfLibraries[i].size());
        for (const std::wstring& key : keysOfLibraries[i]) {
            const auto inserted = keyNumbers.emplace(key, librariesOfKey_.size());
            const size_t number = inserted.first->second;
            if (inserted.second) {
                librariesOfKey_.push_back(1);
                lastLibraryOfKey.push_back(i);
            } else if (lastLibraryOfKey[number] != i) {
                ++librariesOfKey_[number];
                lastLibraryOfKey[number] = i;
            }
            keyOf_[i].push_back(number);
        }
    }
    GroupClashingNames();
}

void NameClashIndex::GroupClashingNames() {
    groupOfKey_.assign(librariesOfKey_.size(), NO_GROUP);
    for (size_t i = 0; i < keyOf_.size(); ++i)
        for (size_t k = 0; k < keyOf_[i].size(); ++k) {
            if (!HasClash(i, k))
                continue;
            size_t& group = groupOfKey_[keyOf_[i][k]];
            if (group == NO_GROUP) {
                group = groups_.size();
                groups_.emplace_back();
            }
            std::vector<Group>& libraries = groups_[group];
            if (libraries.empty() || libraries.back().library != i)
                libraries.push_back(Group{i, {}});
            libraries.back().functions.push_back(k);
        }
}

std::vector<NameClashIndex::Clash> NameClashIndex::ClashesOf(size_t i) const {
    std::vector<Clash> clashes;
    for (size_t k = 0; k < keyOf_[i].size(); ++k) {
        if (!HasClash(i, k))
            continue;
        for (const Group& group : groups_[groupOfKey_[keyOf_[i][k]]])
            if (group.library != i)
                for (size_t l : group.functions)
                    clashes.push_back(Clash{group.library, k, l});
    }
    // Collected by k, and within k by j and l; a stable sort by j gives the walk's order.
    std::stable_sort(clashes.begin(), clashes.end(),
                     [](const Clash& a, const Clash& b) { return a.j < b.j; });
    return clashes;
}

std::vector<int32_t> FirstNumbers(const std::vector<size_t>& functionCounts) {
    std::vector<int32_t> firsts;
    firsts.reserve(functionCounts.size());
    int32_t next = 0;
    for (size_t count : functionCounts) {
        firsts.push_back(next);
        next += static_cast<int32_t>(count);
    }
    return firsts;
}

} // namespace bc::rules
