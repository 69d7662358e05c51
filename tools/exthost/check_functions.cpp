// The list of functions and the values of each definition.

#include "check_parts.h"

#include "pluginrules/plugin_names.h"

#include <map>
#include <set>

namespace exthost {

namespace {

// The id a multiplexer never evaluates.
constexpr int32_t NEVER_EVALUATED_ID = -1;

// Quotes the name, so it suits definitions whose name could be read; CheckFunctionList skips
// CheckValues for the others.
std::string Where(const Definition& d) {
    return "function " + Number(d.index) + " (" + Escaped(d.name) + ")";
}

// Values 2 and 3, the least and the most inputs, and value 6, the description, as the host reads
// them.
void CheckValues(const Definition& d, Findings& out) {
    const FunctionDefinition& v = d.values;
    if (v.value2 < 0)
        out.FunctionFinding("negative count", Verdict::Fail,
                            Where(d) + ": value 2, the least number of inputs, is " +
                                Number(v.value2) + "; a count cannot be negative (0 for none)");
    // The two tests on value 3 exclude each other: a bad negative is reported by itself, and the
    // range is compared when value 3 is a real count. At least 3 and at most 2 fails as "no count
    // suits"; at least 3 with -1 passes, as there is no upper limit.
    if (v.value3 < 0 && v.value3 != EXTFUNC_ANY_COUNT)
        out.FunctionFinding("negative count", Verdict::Fail,
                            Where(d) + ": value 3, the most inputs, is " + Number(v.value3) +
                                ", neither a count nor EXTFUNC_ANY_COUNT (-1) for no limit");
    else if (v.value3 != EXTFUNC_ANY_COUNT && v.value2 > v.value3)
        out.FunctionFinding("no count suits", Verdict::Fail,
                            Where(d) + " takes at least " + Number(v.value2) + " and at most " +
                                Number(v.value3) +
                                " inputs (values 2 and 3): no count suits it, so the host never "
                                "calls it");
    if (v.value6 != 0 && !d.descriptionReadable)
        out.FunctionFinding("unreadable description", Verdict::Fail,
                            Where(d) + ": value 6, the description, is neither 0 nor a readable "
                                       "text; the host faults reading it (write 0 for none)");
}

} // namespace

// Takes each definition through the name's memory, its text, its values and its uniqueness, in
// that order, leaving out the steps its name cannot support. The answer has one entry per
// definition and is addressed by d.index, so the indexes must run from 0 to size - 1.
std::vector<bool> CheckFunctionList(const std::vector<Definition>& definitions, HMODULE module,
                                    Findings& out) {
    std::vector<bool> gone(definitions.size(), false);
    if (definitions.empty())
        out.Note("defines no functions (user_definition answers 0 for index 0)");
    // The pointers refer to elements of definitions, which does not change during the loop.
    std::map<std::wstring, const Definition*> firstOfName;
    std::set<std::wstring> repeatedNames;
    bool notedOutsideImage = false;
    for (const Definition& d : definitions) {
        const std::string where = "function " + Number(d.index);
        // Usable means that the text may be shown and compared. An empty name still counts as
        // usable, but gets no Ok line below because CheckNameMemory reports it as a failure.
        const bool usable =
            d.nameReadable && FUNCTIONDEFINITION_NAME(d.values) && !LiesOnTheStack(d);
        if (usable && !d.name.empty())
            out.FunctionFinding("function", Verdict::Ok,
                                where + ": " + Escaped(d.name) + " (id " + Number(d.values.id) +
                                    ")");
        // CheckNameMemory answers true when the memory is there, hence the negation. It runs
        // before any continue, so every definition gets its entry.
        gone[static_cast<std::size_t>(d.index)] =
            !CheckNameMemory(d, module, &notedOutsideImage, out);
        if (d.values.id == NEVER_EVALUATED_ID)
            out.FunctionFinding("id -1", Verdict::Note,
                                where + " has id -1, which a multiplexer never evaluates");
        // CheckValues quotes the name, so an unreadable one ends here. A readable name on the
        // stack goes on: its values are still checked, though its text is not.
        if (!d.nameReadable)
            continue;
        if (usable)
            CheckNameText(d, out);
        CheckValues(d, out);
        if (!usable)
            continue;
        const std::wstring key = bc::rules::NameKey(d.name.c_str());
        // One finding per repeated name: a library that repeats one name endlessly would
        // otherwise bury every other finding.
        const auto [it, inserted] = firstOfName.emplace(key, &d);
        // emplace leaves an existing entry alone, so it->second stays the first function with that
        // key. If functions 2, 5 and 9 share a key, 5 is reported against 2, and 9 adds nothing
        // because the key is already in repeatedNames.
        if (!inserted && repeatedNames.insert(key).second)
            out.FunctionFinding(
                "same name", Verdict::Fail,
                where + " (" + d.name + ") has the name of function " + Number(it->second->index) +
                    " (" + it->second->name + ")" +
                    (d.name == it->second->name ? "" : ", ignoring case") +
                    ": brindlecast.dll renames only names that clash with another plug-in's, so "
                    "the host would show two functions of that name; give each function a name "
                    "of its own");
    }
    // Sums up the lines held back for each kind, so that these sums stand before the total and
    // before whatever the caller reports next.
    out.FlushFunctionFindings();
    if (!definitions.empty())
        out.Ok("defines " + Number(static_cast<long long>(definitions.size())) +
               (definitions.size() == 1 ? " function" : " functions"));
    return gone;
}

} // namespace exthost
