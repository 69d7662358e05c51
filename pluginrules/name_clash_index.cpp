#include "pluginrules/name_clash_index.h"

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

std::vector<size_t> NameClashIndex::LibrariesClashingWith(size_t i) const {
    std::vector<bool> isClashing(keyOf_.size(), false);
    for (size_t k = 0; k < keyOf_[i].size(); ++k)
        if (HasClash(i, k))
            for (const Group& group : groups_[groupOfKey_[keyOf_[i][k]]])
                isClashing[group.library] = group.library != i;
    std::vector<size_t> libraries;
    for (size_t j = 0; j < isClashing.size(); ++j)
        if (isClashing[j])
            libraries.push_back(j);
    return libraries;
}

const std::vector<size_t>* NameClashIndex::FunctionsOfSameKey(size_t i, size_t k, size_t j) const {
    // A group lists its libraries in registry order.
    const std::vector<Group>& libraries = groups_[groupOfKey_[keyOf_[i][k]]];
    const auto found = std::lower_bound(
        libraries.begin(), libraries.end(), j,
        [](const Group& group, size_t library) { return group.library < library; });
    return found != libraries.end() && found->library == j ? &found->functions : nullptr;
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
