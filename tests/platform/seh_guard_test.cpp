#include "platform/seh_guard.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using bc::platform::CallUnderSehGuard;
using bc::platform::GuardOutcome;

void* ExceptionListHead() {
    return bc::platform::CurrentThreadInformationBlock()->ExceptionList;
}

// What a frame of the kind another compiler's code puts on the chain saw.
struct Observation {
    DWORD dwSeen = 0; // the code it was asked about
    int nUnwinds = 0; // the unwinding calls the system made to it
};

// Such a frame. It may let a raise of one code continue (a continuable RaiseException then
// returns), which lets a test stand above the guard and see what the guard declined. The record
// must live in a frame above (newer than) every frame linked after it: the system refuses to
// unwind to a frame older than one still on the chain.
struct ObserverFrame {
    ObserverFrame* pPrevious = nullptr;
    void* pHandler = nullptr;
    Observation* pObservation = nullptr;
    DWORD dwContinueCode = 0;
};

extern "C" EXCEPTION_DISPOSITION __cdecl ObserverHandler(EXCEPTION_RECORD* pRecord, void* pFrame,
                                                         CONTEXT*, void*) {
    auto* pObserver = static_cast<ObserverFrame*>(pFrame);
    if (pRecord->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) {
        ++pObserver->pObservation->nUnwinds;
        return ExceptionContinueSearch;
    }
    pObserver->pObservation->dwSeen = pRecord->ExceptionCode;
    return pRecord->ExceptionCode == pObserver->dwContinueCode ? ExceptionContinueExecution
                                                               : ExceptionContinueSearch;
}

void LinkObserver(ObserverFrame& frame, Observation& observation, DWORD dwContinueCode = 0) {
    frame.pHandler = reinterpret_cast<void*>(&ObserverHandler);
    frame.pObservation = &observation;
    frame.dwContinueCode = dwContinueCode;
    frame.pPrevious = static_cast<ObserverFrame*>(ExceptionListHead());
    bc::platform::CurrentThreadInformationBlock()->ExceptionList =
        reinterpret_cast<EXCEPTION_REGISTRATION_RECORD*>(&frame);
}

void UnlinkObserver(const ObserverFrame& frame) {
    bc::platform::CurrentThreadInformationBlock()->ExceptionList =
        reinterpret_cast<EXCEPTION_REGISTRATION_RECORD*>(frame.pPrevious);
}

struct Raise {
    DWORD dwCode;
    DWORD dwFlags;
    std::vector<ULONG_PTR> parameters;
    bool bReturned = false; // RaiseException came back
    Observation observation{};
};

void RaiseIt(void* pContext) {
    auto& raise = *static_cast<Raise*>(pContext);
    RaiseException(raise.dwCode, raise.dwFlags, static_cast<DWORD>(raise.parameters.size()),
                   raise.parameters.empty() ? nullptr : raise.parameters.data());
    raise.bReturned = true;
}

// Raises from under a frame of its own, as a callee built by another compiler would.
void RaiseUnderObserver(void* pContext) {
    auto& raise = *static_cast<Raise*>(pContext);
    ObserverFrame observer;
    LinkObserver(observer, raise.observation);
    RaiseIt(pContext);
    UnlinkObserver(observer); // not reached when the guard catches: the system unlinked it
}

TEST(SehGuard, ACallThatReturnsIsNotRaisedAndLeavesTheChainAsItWas) {
    void* const pHead = ExceptionListHead();
    int nCalls = 0;
    const GuardOutcome outcome =
        CallUnderSehGuard([](void* p) { ++*static_cast<int*>(p); }, &nCalls);
    EXPECT_EQ(nCalls, 1);
    EXPECT_FALSE(outcome.raised);
    EXPECT_EQ(outcome.code, 0u);
    EXPECT_EQ(ExceptionListHead(), pHead);
}

TEST(SehGuard, CatchesWhatOtherCompilersAndPluginsRaiseOnPurpose) {
    const ULONG_PTR MSVC_OBJECT = 0x12345678, MSVC_TYPE = 0x9abcdef0;
    const Raise cases[] = {
        {bc::platform::MSVC_CPP_EXCEPTION_CODE,
         EXCEPTION_NONCONTINUABLE,
         {bc::platform::MSVC_CPP_EXCEPTION_MAGIC, MSVC_OBJECT, MSVC_TYPE}},
        {bc::platform::DELPHI_EXCEPTION_CODE, EXCEPTION_NONCONTINUABLE, {0x401000, 0x500000}},
        {bc::platform::CPPBUILDER_EXCEPTION_CODE, EXCEPTION_NONCONTINUABLE, {1, 2, 3, 4, 5, 6, 7}},
        {0xE0000001, 0, {}},   // a plug-in's own code, continuable
        {0x20474343, 0, {42}}, // customer bit, any severity
        {0x40010006, 0, {}},   // an informational code nobody handled
    };
    void* const pHead = ExceptionListHead();
    // Many rounds: every catch must give back the stack and the chain it found.
    for (int nRound = 0; nRound < 200; ++nRound) {
        for (const Raise& expected : cases) {
            Raise raise = expected;
            const GuardOutcome outcome = CallUnderSehGuard(RaiseIt, &raise);
            ASSERT_TRUE(outcome.raised) << std::hex << expected.dwCode;
            EXPECT_EQ(outcome.code, expected.dwCode);
            EXPECT_FALSE(raise.bReturned);
            EXPECT_EQ(outcome.parameterCount, expected.parameters.size());
            for (size_t i = 0;
                 i < expected.parameters.size() && i < bc::platform::GUARD_PARAMETER_LIMIT; ++i)
                EXPECT_EQ(outcome.parameters[i], expected.parameters[i]);
            ASSERT_EQ(ExceptionListHead(), pHead);
            EXPECT_TRUE(bc::platform::IsCaughtBySehGuard(expected.dwCode));
        }
    }
}

TEST(SehGuard, TheCalleesOwnFramesAreUnwoundBeforeTheGuardTakesOver) {
    void* const pHead = ExceptionListHead();
    Raise raise{bc::platform::MSVC_CPP_EXCEPTION_CODE, EXCEPTION_NONCONTINUABLE, {}};
    const GuardOutcome outcome = CallUnderSehGuard(RaiseUnderObserver, &raise);
    EXPECT_TRUE(outcome.raised);
    EXPECT_EQ(raise.observation.dwSeen, bc::platform::MSVC_CPP_EXCEPTION_CODE); // asked first
    EXPECT_EQ(raise.observation.nUnwinds, 1);                                   // then unwound
    EXPECT_FALSE(raise.bReturned);
    EXPECT_EQ(ExceptionListHead(), pHead);
}

// Locals of the caller, kept in callee-saved registers across the guard, survive a catch.
TEST(SehGuard, TheCallersRegistersSurviveACatch) {
    unsigned nSum = 0, nProduct = 1, nXor = 0;
    for (unsigned i = 1; i <= 50; ++i) {
        Raise raise{0xE0000003, 0, {}};
        const GuardOutcome outcome = CallUnderSehGuard(RaiseIt, &raise);
        nSum += i;
        nProduct = nProduct * 3 + i;
        nXor ^= i * 0x9e3779b9u;
        EXPECT_TRUE(outcome.raised);
    }
    unsigned nSum2 = 0, nProduct2 = 1, nXor2 = 0;
    for (unsigned i = 1; i <= 50; ++i) {
        nSum2 += i;
        nProduct2 = nProduct2 * 3 + i;
        nXor2 ^= i * 0x9e3779b9u;
    }
    EXPECT_EQ(nSum, nSum2);
    EXPECT_EQ(nProduct, nProduct2);
    EXPECT_EQ(nXor, nXor2);
}

TEST(SehGuard, NestedGuardsTheInnerCatchesAndTheOuterCallGoesOn) {
    struct Nested {
        GuardOutcome inner;
        bool bAfterInner = false;
    } nested;
    const GuardOutcome outer = CallUnderSehGuard(
        [](void* p) {
            auto& nested = *static_cast<Nested*>(p);
            Raise raise{bc::platform::DELPHI_EXCEPTION_CODE, EXCEPTION_NONCONTINUABLE, {}};
            nested.inner = CallUnderSehGuard(RaiseIt, &raise);
            nested.bAfterInner = true;
        },
        &nested);
    EXPECT_TRUE(nested.inner.raised);
    EXPECT_TRUE(nested.bAfterInner);
    EXPECT_FALSE(outer.raised);
}

TEST(SehGuard, CppExceptionsInsideTheCallStillWorkAndOneLeavingItPassesThrough) {
    void* const pHead = ExceptionListHead();
    bool bCaught = false;
    const GuardOutcome outcome = CallUnderSehGuard(
        [](void* p) {
            try {
                throw std::runtime_error("inside");
            } catch (const std::runtime_error&) {
                *static_cast<bool*>(p) = true;
            }
        },
        &bCaught);
    EXPECT_TRUE(bCaught);
    EXPECT_FALSE(outcome.raised);

    EXPECT_THROW(CallUnderSehGuard([](void*) { throw std::runtime_error("out"); }, nullptr),
                 std::runtime_error);
    EXPECT_EQ(ExceptionListHead(), pHead);
}

// Faults and fatal codes go on to the frames above the guard, which see them as if it were not
// there. Raised continuable, so that the observer above can let the callee go on.
TEST(SehGuard, DeclinesProcessorFaultsAndFatalConditions) {
    const DWORD declined[] = {
        EXCEPTION_ACCESS_VIOLATION,
        EXCEPTION_DATATYPE_MISALIGNMENT,
        EXCEPTION_BREAKPOINT,
        EXCEPTION_SINGLE_STEP,
        EXCEPTION_ARRAY_BOUNDS_EXCEEDED,
        EXCEPTION_FLT_DENORMAL_OPERAND,
        EXCEPTION_FLT_DIVIDE_BY_ZERO,
        EXCEPTION_FLT_INEXACT_RESULT,
        EXCEPTION_FLT_INVALID_OPERATION,
        EXCEPTION_FLT_OVERFLOW,
        EXCEPTION_FLT_STACK_CHECK,
        EXCEPTION_FLT_UNDERFLOW,
        STATUS_FLOAT_MULTIPLE_FAULTS,
        STATUS_FLOAT_MULTIPLE_TRAPS,
        EXCEPTION_INT_DIVIDE_BY_ZERO,
        EXCEPTION_INT_OVERFLOW,
        EXCEPTION_PRIV_INSTRUCTION,
        EXCEPTION_ILLEGAL_INSTRUCTION,
        EXCEPTION_IN_PAGE_ERROR,
        EXCEPTION_STACK_OVERFLOW,
        EXCEPTION_NONCONTINUABLE_EXCEPTION,
        EXCEPTION_INVALID_DISPOSITION,
        EXCEPTION_GUARD_PAGE,
        EXCEPTION_INVALID_HANDLE,
        0xC0000194 /* possible deadlock */,
        STATUS_HEAP_CORRUPTION,
        STATUS_STACK_BUFFER_OVERRUN,
    };
    void* const pHead = ExceptionListHead();
    for (DWORD dwCode : declined) {
        EXPECT_FALSE(bc::platform::IsCaughtBySehGuard(dwCode)) << std::hex << dwCode;
        // Wine resumes a raised breakpoint one byte further on, so it cannot be let continue.
        if (dwCode == EXCEPTION_BREAKPOINT)
            continue;
        ObserverFrame observer;
        Observation observation;
        LinkObserver(observer, observation, dwCode);
        Raise raise{dwCode, 0, {}};
        const GuardOutcome outcome = CallUnderSehGuard(RaiseIt, &raise);
        UnlinkObserver(observer);
        EXPECT_FALSE(outcome.raised) << std::hex << dwCode;
        EXPECT_EQ(observation.dwSeen, dwCode);
        EXPECT_TRUE(raise.bReturned) << std::hex << dwCode;
        EXPECT_EQ(ExceptionListHead(), pHead);
    }
}

// Each level keeps a page of its own on the stack; the depth asked for is beyond any stack.
int Recurse(int depth) {
    volatile char page[4096];
    page[0] = static_cast<char>(depth);
    if (depth == 0)
        return 0;
    return Recurse(depth - 1) + page[0];
}

void Overflow(void*) {
    Recurse(1 << 30);
}

void WriteThroughNull(void*) {
    *static_cast<int volatile*>(nullptr) = 1;
}

// A guard that takes faults too: the faults come back as outcomes, and the guard page that the
// first overflow used up is set again, so that the second overflow is one too (without it, the
// thread would run into its stack's end: an access violation, or the end of the process).
TEST(SehGuard, TakesFaultsWhenAskedAndAStackOverflowTwice) {
    void* const pHead = ExceptionListHead();
    for (auto [fn, code] : {std::make_pair(&WriteThroughNull, DWORD{EXCEPTION_ACCESS_VIOLATION}),
                            std::make_pair(&Overflow, DWORD{EXCEPTION_STACK_OVERFLOW}),
                            std::make_pair(&Overflow, DWORD{EXCEPTION_STACK_OVERFLOW})}) {
        const GuardOutcome outcome =
            CallUnderSehGuard(fn, nullptr, bc::platform::GuardScope::EVERYTHING);
        EXPECT_TRUE(outcome.raised);
        EXPECT_TRUE(outcome.fault);
        EXPECT_EQ(outcome.code, code);
        EXPECT_EQ(ExceptionListHead(), pHead);
    }
    Raise raise{0xE0B1C002, EXCEPTION_NONCONTINUABLE, {}};
    const GuardOutcome raised =
        CallUnderSehGuard(RaiseIt, &raise, bc::platform::GuardScope::EVERYTHING);
    EXPECT_TRUE(raised.raised);
    EXPECT_FALSE(raised.fault);
}

struct Unwound {
    int nCalls = 0;
    int nUnwinds = 0;
};

// The observer sees the system unwind through it to a handler further down, and nothing else.
TEST(SehGuard, TellsAnObserverWhenTheSystemUnwindsThroughIt) {
    Unwound unwound;
    const auto observe = [](void* pContext) {
        auto& seen = *static_cast<Unwound*>(pContext);
        ++seen.nCalls;
        bc::platform::CallObservingUnwind([](void* p) { ++static_cast<Unwound*>(p)->nCalls; },
                                          [](void* p) { ++static_cast<Unwound*>(p)->nUnwinds; },
                                          pContext);
        bc::platform::CallObservingUnwind(
            [](void*) { RaiseException(0xE0B1C003, EXCEPTION_NONCONTINUABLE, 0, nullptr); },
            [](void* p) { ++static_cast<Unwound*>(p)->nUnwinds; }, pContext);
        ++seen.nCalls; // not reached
    };
    void* const pHead = ExceptionListHead();
    const GuardOutcome outcome = CallUnderSehGuard(observe, &unwound);
    EXPECT_TRUE(outcome.raised);
    EXPECT_EQ(unwound.nCalls, 2);
    EXPECT_EQ(unwound.nUnwinds, 1);
    EXPECT_EQ(ExceptionListHead(), pHead);
}

} // namespace
