// Each function's name: where it lives, what it is made of, and whether it stays as it was.

#include "check_parts.h"
#include "win_util.h"

#include <cstdio>

namespace exthost {

namespace {

// A changed name is quoted up to this length: what lies there now may be anything.
constexpr std::size_t QUOTED_CHANGE_LENGTH = 60;

// The allocation (image, heap block, thread stack) that holds an address.
const void* AllocationOf(const void* address) {
    // AllocationBase is the start of the whole reservation, not of the run of pages with equal
    // protection. Two addresses in different sections of one image, or far apart on one stack,
    // therefore give the same answer. Null means that the address could not be queried.
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(address, &info, sizeof info) != sizeof info)
        return nullptr;
    return info.AllocationBase;
}

// Gives the index alone, because the name may be null or unreadable here; messages that can show
// the text add it themselves.
std::string Where(const Definition& d) {
    return "function " + Number(d.index);
}

// "U+00C3 U+00B6": the characters above 0x7F as the ANSI code page reads them.
std::string AnsiReading(const std::string& name) {
    std::string text;
    for (wchar_t c : FromAnsi(name)) {
        if (c <= DELETE_CHARACTER)
            continue;
        // The longest piece, a space and "U+FFFF", takes 8 bytes with its terminator, as wchar_t
        // has 16 bits on Windows. A character beyond U+FFFF appears as its two surrogates.
        char code[16];
        std::snprintf(code, sizeof code, "%sU+%04X", text.empty() ? "" : " ",
                      static_cast<unsigned>(c));
        text += code;
    }
    return text;
}

// Whether the bytes above 0x7F all form UTF-8 sequences: a name saved as UTF-8, which text in an
// ANSI code page such as 1252 almost never is.
bool LooksLikeUtf8(const std::string& name) {
    // Tells real UTF-8 from plain ASCII, which is valid UTF-8 too but must answer false.
    bool multibyte = false;
    for (std::size_t i = 0; i < name.size();) {
        const unsigned char lead = static_cast<unsigned char>(name[i]);
        // The high bits of the first byte give the length of the sequence; 0 marks a byte that
        // cannot start one, such as a continuation byte.
        const std::size_t length = lead < 0x80             ? 1
                                   : (lead & 0xE0) == 0xC0 ? 2
                                   : (lead & 0xF0) == 0xE0 ? 3
                                   : (lead & 0xF8) == 0xF0 ? 4
                                                           : 0;
        // The length test has to precede the loop, which reads name[i + k]. In code page 1252
        // "café" ends in 0xE9, which announces three bytes at index 3 of 4: 3 + 3 > 4, so it is
        // not UTF-8. Leads 0xC0 and 0xC1 would merely encode ASCII in two bytes, which UTF-8
        // forbids.
        if (length == 0 || i + length > name.size() || (length == 2 && lead < 0xC2))
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80)
                return false;
        multibyte = multibyte || length > 1;
        i += length;
    }
    return multibyte;
}

// 60 characters stay whole; 61 become the first 60 and "...".
std::string Shortened(const std::string& text) {
    return text.size() <= QUOTED_CHANGE_LENGTH ? text
                                               : text.substr(0, QUOTED_CHANGE_LENGTH) + "...";
}

const char* const WHY_NAMES_CHANGE =
    "the text at the address user_definition gave changed after the call returned: one buffer "
    "reused for every name, a temporary string (such as MakeName(i).c_str()) or memory freed "
    "since";

} // namespace

// Compares the allocation holding the name with the one holding a local variable of this call. It
// must therefore run on the thread that called user_definition, since another thread's stack is
// another allocation. The stack stays reserved after that call returns, so the test still works
// later. A null name answers false.
bool LiesOnTheStack(const Definition& d) {
    const int stackMarker = 0;
    const char* name = FUNCTIONDEFINITION_NAME(d.values);
    return name && AllocationOf(name) == AllocationOf(&stackMarker);
}

// value 1 of one definition: present, not empty, and in memory that outlives the call.
bool CheckNameMemory(const Definition& d, HMODULE module, bool* notedOutsideImage, Findings& out) {
    const char* name = FUNCTIONDEFINITION_NAME(d.values);
    // The order matters: null, then unreadable, then on the stack, each with its own finding and
    // an immediate false. A name on the stack may still read well at this moment, so being
    // readable does not settle the question.
    if (!name) {
        out.FunctionFinding("null name", Verdict::Fail,
                            Where(d) + ": its name (value 1) is null; a host cannot show a "
                                       "function without a name");
        return false;
    }
    if (!d.nameReadable) {
        out.FunctionFinding("unreadable name", Verdict::Fail,
                            Where(d) + ": its name (value 1) is not a readable text; "
                                       "brindlecast.dll faults reading it and drops the plug-in "
                                       "(\"Failed to load\"), which stays loaded, never called "
                                       "again, until the host ends");
        return false;
    }
    if (LiesOnTheStack(d)) {
        out.FunctionFinding("stack name", Verdict::Fail,
                            Where(d) + ": its name lies on the stack of the thread that called "
                                       "user_definition (a local buffer), which is gone when the "
                                       "call returns; keep names in static or allocated memory");
        return false;
    }
    // An empty name is a failure, yet the function goes on to answer true: its memory exists, and
    // the answer is about memory alone.
    if (d.name.empty())
        out.FunctionFinding("empty name", Verdict::Fail,
                            Where(d) + ": its name is empty; a host cannot show a function "
                                       "without a name");
    // Said once: a plug-in that allocates its names does so for all of them.
    if (AllocationOf(name) != static_cast<const void*>(module) && !*notedOutsideImage) {
        *notedOutsideImage = true;
        // An HMODULE is the base address of the loaded image, which is also the allocation base of
        // everything inside it. A string literal in the plug-in thus compares equal, and a name on
        // the heap does not.
        out.Note(Where(d) + ": its name lies outside the plug-in's image (memory it allocated): "
                            "fine while the plug-in keeps that memory, unchanged, for as long as "
                            "it is loaded");
    }
    return true;
}

// Scans the entire name before reporting, so each of the two kinds appears at most once per
// function, and a name can get both. The bytes are taken as unsigned; as signed char, those above
// 0x7F would be negative and pass for control characters.
void CheckNameText(const Definition& d, Findings& out) {
    bool control = false, high = false;
    for (unsigned char c : d.name) {
        control = control || c < FIRST_PRINTABLE || c == DELETE_CHARACTER;
        high = high || c > DELETE_CHARACTER;
    }
    if (control)
        out.FunctionFinding("control characters", Verdict::Fail,
                            Where(d) + ": its name \"" + Escaped(d.name) +
                                "\" holds control characters, which split brindlecast.dll's log "
                                "line and the host's tables; a name is printable text");
    // A note, not a failure: such bytes may be right in this machine's code page. The message
    // shows how they read here and, by LooksLikeUtf8, chooses between two pieces of advice.
    if (high)
        out.FunctionFinding("non-ASCII name", Verdict::Note,
                            Where(d) + ": its name \"" + Escaped(d.name) +
                                "\" has bytes above 0x7F, which the host reads in the ANSI code "
                                "page (" +
                                Number(GetACP()) + " here) as " + AnsiReading(d.name) +
                                (LooksLikeUtf8(d.name)
                                     ? "; these bytes are UTF-8, so each such character shows "
                                       "as two or three others: save the names in the ANSI code "
                                       "page, or write them in ASCII"
                                     : "; right where the ANSI code page is " + Number(GetACP()) +
                                           ", other characters on a machine with another one "
                                           "(1250, 1251, 932, ...): names in ASCII read the same "
                                           "everywhere"));
}

// The module keeps the address of each name and reads the text again whenever the host asks: a
// name must read the same at every later moment.
void CheckNamesStay(const std::vector<Definition>& definitions, std::vector<bool>* changed,
                    const char* when, Findings& out) {
    // Reads each name again at its old address, without asking the plug-in, and compares it with
    // the copy in d.name. If three functions with different names share one buffer, it holds the
    // last name: 0 and 1 are reported, 2 is not. *changed must have an entry for every d.index.
    for (const Definition& d : definitions) {
        const std::size_t i = static_cast<std::size_t>(d.index);
        // Names already marked are passed over, so a function is reported once even when this runs
        // at several moments with the same vector. Null, unreadable and stack names are left to
        // CheckNameMemory.
        if ((*changed)[i] || !d.nameReadable || !FUNCTIONDEFINITION_NAME(d.values) ||
            LiesOnTheStack(d))
            continue;
        std::string now;
        const bool readable = ReadLibraryText(FUNCTIONDEFINITION_NAME(d.values), ANY_LENGTH, &now);
        if (readable && now == d.name)
            continue;
        (*changed)[i] = true;
        // Both texts are cut before they are quoted, since the new one may be a long run of
        // unrelated memory.
        const std::string what =
            readable ? "changed from " + Quoted(Shortened(d.name)) + " to " + Quoted(Shortened(now))
                     : "became unreadable (it was " + Quoted(Shortened(d.name)) + ")";
        out.FunctionFinding("name changed", Verdict::Fail,
                            Where(d) + ": its name " + what + " " + when + "; " + WHY_NAMES_CHANGE +
                                ". brindlecast.dll keeps the address and shows the text found "
                                "there: give each name memory of its own that stays unchanged "
                                "while the plug-in is loaded");
    }
}

void CheckNamesRepeat(PFN_USER_DEFINITION userDefinition,
                      const std::vector<Definition>& definitions, std::vector<bool>* changed,
                      Findings& out) {
    // Calls user_definition again for each index and compares the names by text, not by address.
    // This finds what CheckNamesStay cannot: a plug-in whose answer itself varies. A shared buffer
    // passes here if it is refilled with the same name on each call.
    for (const Definition& d : definitions) {
        const std::size_t i = static_cast<std::size_t>(d.index);
        if ((*changed)[i] || !FUNCTIONDEFINITION_NAME(d.values) || LiesOnTheStack(d))
            continue;
        Definition again;
        const bool answered = ReadDefinition(userDefinition, d.index, &again);
        // Getting no definition the second time counts as a difference too, and the message then
        // says "no function" in place of a name.
        if (answered && again.name == d.name)
            continue;
        (*changed)[i] = true;
        out.FunctionFinding("name differs when asked again", Verdict::Fail,
                            Where(d) + ": user_definition gives the name " + Quoted(d.name) +
                                " at the first call and " +
                                (answered ? Quoted(again.name) : std::string("no function")) +
                                " when asked again; a host may ask at any time and expects the "
                                "same definition");
    }
}

} // namespace exthost
