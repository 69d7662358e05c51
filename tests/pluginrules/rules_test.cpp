// The rules the module and exthost share: the clash walk and numbering on keys alone, and the
// entry-point table's binding.

#include "pluginrules/candidates.h"
#include "pluginrules/entry_points.h"
#include "pluginrules/name_clash_index.h"
#include "platform/unique_handle.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <tuple>

namespace bctest {
namespace {

using bc::rules::NameClashIndex;
using Keys = std::vector<std::vector<std::wstring>>;

// Copies the bits of a typed function pointer into a FARPROC, so that members of different types
// fit in one table and compare with what GetProcAddress returns. The size check keeps memcpy from
// reading or writing past either pointer.
template <typename Pfn> FARPROC Untyped(Pfn pfn) {
    FARPROC address;
    static_assert(sizeof address == sizeof pfn, "entry points are plain code addresses");
    std::memcpy(&address, &pfn, sizeof address);
    return address;
}

std::wstring FixturePlugin(const std::wstring& fixture) {
    return FromBuildPath(BC_FIXTURE_DIR) + L"\\" + fixture + L".dll";
}

// The walk as the four nested loops state it: (i, j != i, k of i, l of j), equal keys clash.
std::vector<std::tuple<size_t, size_t, size_t, size_t>> FourLoopWalk(const Keys& keys) {
    // The test j != i sits in the condition of the k loop, so a library is never compared with
    // itself and a key it defines twice is no clash on its own. Each clash is listed from both
    // sides: {{A}, {B, A}} gives (0, 1, 0, 1) and then (1, 0, 1, 0).
    std::vector<std::tuple<size_t, size_t, size_t, size_t>> pairs;
    for (size_t i = 0; i < keys.size(); ++i)
        for (size_t j = 0; j < keys.size(); ++j)
            for (size_t k = 0; j != i && k < keys[i].size(); ++k)
                for (size_t l = 0; l < keys[j].size(); ++l)
                    if (keys[i][k] == keys[j][l])
                        pairs.emplace_back(i, j, k, l);
    return pairs;
}

// Compares the index with the plain nested loops on small random inputs, both for the pairs it
// walks and for the yes-or-no answer on a single function.
TEST(NameClashIndex, GivesThePairsAndTheClashingNamesOfTheFourLoopWalk) {
    // Few distinct keys, so that most libraries share some and some define one twice.
    const std::wstring pool[] = {L"A", L"B", L"C", L"D", L"E", L"F", L""};
    // The seed is fixed and the generator's sequence is set by the C++ standard, so a round number
    // printed by a failure leads back to the same keys.
    std::mt19937 random(20261221);
    for (int round = 0; round < 200; ++round) {
        // Up to five libraries with up to six keys each, so no libraries at all and libraries
        // without functions come up too.
        Keys keys(random() % 6);
        for (auto& library : keys)
            for (size_t n = random() % 7; n > 0; --n)
                library.push_back(pool[random() % std::size(pool)]);
        const NameClashIndex index(keys);
        const auto expected = FourLoopWalk(keys);
        std::vector<std::tuple<size_t, size_t, size_t, size_t>> walked;
        std::set<std::pair<size_t, size_t>> clashing;
        for (const auto& [i, j, k, l] : expected) {
            clashing.insert({i, k});
            clashing.insert({j, l});
        }
        for (size_t i = 0; i < keys.size(); ++i) {
            // A Clash carries j, k and l but not i, which is added here to match the tuples of the
            // plain walk.
            index.ForEachClashOf(
                i, [&](const NameClashIndex::Clash& c) { walked.emplace_back(i, c.j, c.k, c.l); });
            for (size_t k = 0; k < keys[i].size(); ++k)
                EXPECT_EQ(index.HasClash(i, k), clashing.count({i, k}) == 1)
                    << "round " << round << " library " << i << " function " << k;
        }
        // Vectors compare element by element, so the index must give the pairs in the same order
        // as the loops, not just the same set.
        EXPECT_EQ(walked, expected) << "round " << round;
    }
}

// Each first number is the sum of the counts before it. For counts 2, 0, 3, 1 that gives 0, 2, 2,
// 5; the library without functions takes up no numbers, so the next one starts at the same 2.
TEST(FirstNumbers, RunFromZeroOverTheLibrariesInOrder) {
    const struct {
        std::vector<size_t> counts;
        std::vector<int32_t> firsts;
    } cases[] = {
        {{}, {}},
        {{0}, {0}},
        {{2, 0, 3, 1}, {0, 2, 2, 5}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bc::rules::FirstNumbers(c.counts), c.firsts);
}

TEST(EntryPoints, BindsEveryEntryPointAndNamesTheFirstMissingRequiredOne) {
    const struct {
        const wchar_t* fixture;
        const char* missing;
    } cases[] = {
        {L"fx_alpha", nullptr},
        {L"fx_no_korbat", EXTFUNC_NAME_KORBAT_EXTERNAL},
    };
    for (const auto& c : cases) {
        const std::wstring path = FixturePlugin(c.fixture);
        // The owner stays in scope for the whole round, because the addresses bound below are
        // valid only while the module is loaded.
        const bc::ModuleHandle module = bc::rules::LoadPluginModule(path);
        ASSERT_TRUE(module) << Narrow(path);
        const bc::rules::EntryPoints entry = bc::rules::BindEntryPoints(module.Get());
        if (c.missing == nullptr)
            EXPECT_EQ(entry.MissingRequired(), nullptr);
        else
            EXPECT_STREQ(entry.MissingRequired(), c.missing);
        // Each typed member is its own entry point's address.
        const std::pair<FARPROC, const char*> members[] = {
            {Untyped(entry.versionInfo), EXTFUNC_NAME_VERSION_INFO},
            {Untyped(entry.funcVersionInfo), EXTFUNC_NAME_FUNCVERSION_INFO},
            {Untyped(entry.setGv), EXTFUNC_NAME_SET_GV},
            {Untyped(entry.userDefinition), EXTFUNC_NAME_USER_DEFINITION},
            {Untyped(entry.simulationSetup), EXTFUNC_NAME_SIMULATION_SETUP},
            {Untyped(entry.simulationShutdown), EXTFUNC_NAME_SIMULATION_SHUTDOWN},
            {Untyped(entry.korbatExternal), EXTFUNC_NAME_KORBAT_EXTERNAL},
        };
        // GetProcAddress returns null for an export the module lacks, so that member must be null
        // as well, and a missing entry point must not keep the others from being bound.
        for (const auto& [address, name] : members)
            EXPECT_EQ(address, GetProcAddress(module.Get(), name)) << name;
    }
}

} // namespace
} // namespace bctest
