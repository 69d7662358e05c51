/*
 * Finds the names that several libraries share and groups the functions that bear them. Both
 * constructors lead to NumberKeys, which replaces each key by a number and counts the libraries
 * holding it; GroupClashingNames then needs those numbers and lays the groups out in flat arrays.
 * LibrariesClashingWith reads the finished arrays. FirstNumbers stands apart and only adds up
 * counts.
 */
#include "pluginrules/name_clash_index.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace bc::rules {

namespace {

// The distinct keys numbered in the order they first come, in a table of their numbers addressed
// by hash: no allocation per key, and the keys are only looked at, never copied.
class KeyNumbers {
public:
    // Marks an empty slot of the table.
    static constexpr size_t NONE = static_cast<size_t>(-1);

    explicit KeyNumbers(size_t maxKeys) {
        // A power of two lets a mask replace the modulo. At least 2 * maxKeys slots keep the table
        // half empty, so a search always meets a free slot; for 20 keys the size goes 16, 32, 64.
        // The table does not grow, so no more than maxKeys distinct keys may be inserted.
        size_t size = 16;
        while (size < 2 * maxKeys)
            size *= 2;
        table_.assign(size, NONE);
        keys_.reserve(maxKeys);
    }

    // The key's number, and whether it is new.
    std::pair<size_t, bool> Insert(std::wstring_view key) {
        const size_t mask = table_.size() - 1;
        // Linear probing: a taken slot sends the search to the next one, and the mask wraps it
        // from the last slot to the first.
        for (size_t slot = Hash(key) & mask;; slot = (slot + 1) & mask) {
            if (table_[slot] == NONE) {
                table_[slot] = keys_.size();
                keys_.push_back(key);
                return {table_[slot], true};
            }
            // Different keys can meet in one slot, so the whole key is compared, not its hash.
            if (keys_[table_[slot]] == key)
                return {table_[slot], false};
        }
    }

private:
    static size_t Hash(std::wstring_view key) {
        // FNV-1a over the units.
        uint32_t hash = 2166136261u;
        for (wchar_t unit : key) {
            hash ^= static_cast<uint32_t>(unit);
            hash *= 16777619u;
        }
        return hash;
    }

    std::vector<size_t> table_;
    // Indexed by key number. The views point at the caller's characters, which must outlive this
    // object.
    std::vector<std::wstring_view> keys_;
};

} // namespace

NameClashIndex::NameClashIndex(const std::vector<std::vector<std::wstring_view>>& keysOfLibraries) {
    NumberKeys(keysOfLibraries);
}

// The views last only for this constructor, which is enough because NumberKeys stores numbers and
// counts in the index, not the views.
NameClashIndex::NameClashIndex(const std::vector<std::vector<std::wstring>>& keysOfLibraries) {
    std::vector<std::vector<std::wstring_view>> views;
    views.reserve(keysOfLibraries.size());
    for (const auto& keys : keysOfLibraries)
        views.emplace_back(keys.begin(), keys.end());
    NumberKeys(views);
}

void NameClashIndex::NumberKeys(
    const std::vector<std::vector<std::wstring_view>>& keysOfLibraries) {
    keyOf_.resize(keysOfLibraries.size());
    size_t functions = 0;
    for (const auto& keys : keysOfLibraries)
        functions += keys.size();
    // Most names clash with none: they cost a key number and a count, and no group.
    KeyNumbers keyNumbers(functions);
    // The library last counted for each key. As libraries come in ascending order, comparing with
    // it counts a library once even if it repeats a key: {a, a} and {a} give a count of 2, not 3.
    std::vector<size_t> lastLibraryOfKey;
    for (size_t i = 0; i < keysOfLibraries.size(); ++i) {
        keyOf_[i].reserve(keysOfLibraries[i].size());
        for (std::wstring_view key : keysOfLibraries[i]) {
            const auto [number, isNew] = keyNumbers.Insert(key);
            if (isNew) {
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
    // Three passes over the clashing functions, in registry order: number the groups and count
    // their members and functions, place each group, then fill it.
    groupOfKey_.assign(librariesOfKey_.size(), NO_GROUP);
    std::vector<size_t> memberCount;
    std::vector<size_t> functionCount;
    std::vector<size_t> lastLibrary;
    for (size_t i = 0; i < keyOf_.size(); ++i)
        for (size_t k = 0; k < keyOf_[i].size(); ++k) {
            if (!HasClash(i, k))
                continue;
            // A reference, so that the assignment below also records the new group for the key's
            // later functions.
            size_t& group = groupOfKey_[keyOf_[i][k]];
            if (group == NO_GROUP) {
                group = memberCount.size();
                memberCount.push_back(0);
                functionCount.push_back(0);
                // No library has been seen yet; NO_GROUP serves here as a value that matches no
                // library index.
                lastLibrary.push_back(NO_GROUP);
            }
            if (lastLibrary[group] != i) {
                lastLibrary[group] = i;
                ++memberCount[group];
            }
            ++functionCount[group];
        }
    const size_t groups = memberCount.size();
    // Running totals with one entry more than there are groups, so that group g spans
    // groupStart_[g] up to, but not including, groupStart_[g + 1]. Member counts of 2 and 3 give
    // 0, 2, 5.
    groupStart_.assign(groups + 1, 0);
    std::vector<size_t> functionStart(groups + 1, 0);
    for (size_t g = 0; g < groups; ++g) {
        groupStart_[g + 1] = groupStart_[g] + memberCount[g];
        functionStart[g + 1] = functionStart[g] + functionCount[g];
    }
    members_.resize(groupStart_[groups]);
    functions_.resize(functionStart[groups]);
    // memberCount and functionCount now count what each group holds so far.
    std::fill(memberCount.begin(), memberCount.end(), 0);
    std::fill(functionCount.begin(), functionCount.end(), 0);
    for (size_t i = 0; i < keyOf_.size(); ++i)
        for (size_t k = 0; k < keyOf_[i].size(); ++k) {
            if (!HasClash(i, k))
                continue;
            const size_t group = groupOfKey_[keyOf_[i][k]];
            // The group's next free place in functions_, which the increment then takes.
            const size_t function = functionStart[group] + functionCount[group]++;
            // The group's latest member. This pass visits the libraries in the same order as the
            // first, so a library's functions in a group follow one another, and looking at the
            // latest member alone tells whether to open a new one. That also keeps a member's
            // functions adjacent, from its first place on for count entries.
            Member* member = memberCount[group] == 0
                                 ? nullptr
                                 : &members_[groupStart_[group] + memberCount[group] - 1];
            if (member == nullptr || member->library != i) {
                member = &members_[groupStart_[group] + memberCount[group]++];
                *member = Member{i, function, 0};
            }
            // The function's index within its own library, not an overall number.
            functions_[function] = k;
            ++member->count;
        }
}

std::vector<size_t> NameClashIndex::LibrariesClashingWith(size_t i) const {
    // One flag per library merges those met through several groups, and reading the flags by index
    // gives an ascending list without duplicates. Library i is in its own groups, so its flag is
    // kept false. The index i must be below the number of libraries.
    std::vector<bool> isClashing(keyOf_.size(), false);
    for (size_t k = 0; k < keyOf_[i].size(); ++k)
        if (HasClash(i, k)) {
            const size_t group = groupOfKey_[keyOf_[i][k]];
            for (size_t m = groupStart_[group]; m < groupStart_[group + 1]; ++m)
                isClashing[members_[m].library] = members_[m].library != i;
        }
    std::vector<size_t> libraries;
    for (size_t j = 0; j < isClashing.size(); ++j)
        if (isClashing[j])
            libraries.push_back(j);
    return libraries;
}

// Gives each library the total of the counts before it: 3, 0, 2 give 0, 3, 3, so an empty library
// shares its number with the next one. The total must fit in int32_t.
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
