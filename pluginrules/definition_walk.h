#pragma once
// The order in which a library's definitions are read and where the reading ends, written once:
// the module reads them this way, and exthost must read them the same way to predict what the
// module keeps. Each caller supplies only how user_definition is called.

#include "extfunc.h"

#include <cstdint>

namespace bc::rules {

// How one call of user_definition(index) went, as the walk needs it.
enum class DefinitionAnswer {
    END,     // it answered 0: there is no function of this index, nor of any later one
    DEFINED, // it answered non-zero: it defined a function
    STOPPED, // it did not return (an exception the caller caught): the walk ends here
};

// How the walk ended.
enum class DefinitionsEnd {
    COMPLETE, // user_definition answered 0
    // It still defined a function at index EXTFUNC_MAX_FUNCTIONS: it never ends, and the library
    // is treated as one whose reading failed. Exactly EXTFUNC_MAX_FUNCTIONS functions are fine.
    CAPPED,
    STOPPED, // a call did not return
};

// Asks user_definition for index 0, 1, 2, ... : ask(index) makes the call and answers a
// DefinitionAnswer; keep(index) takes the function that call defined, once it counts (the one at
// EXTFUNC_MAX_FUNCTIONS never does).
template <typename Ask, typename Keep> DefinitionsEnd WalkDefinitions(Ask&& ask, Keep&& keep) {
    for (int32_t index = 0;; ++index) {
        switch (ask(index)) {
        case DefinitionAnswer::END:
            return DefinitionsEnd::COMPLETE;
        case DefinitionAnswer::STOPPED:
            return DefinitionsEnd::STOPPED;
        case DefinitionAnswer::DEFINED:
            break;
        }
        if (index == EXTFUNC_MAX_FUNCTIONS)
            return DefinitionsEnd::CAPPED;
        keep(index);
    }
}

} // namespace bc::rules
