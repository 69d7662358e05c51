/*
 * Checks handle owners against real kernel handles, and text conversion and error messages against
 * expected strings. The ownership tests keep the raw value beside its owner and ask the system, as
 * ownership moves, whether that value is still open, so both a leak and an early close show. The
 * tests share no state and can run in any order.
 */
#include "platform/code_page.h"
#include "platform/system_error.h"
#include "platform/unique_handle.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// An event handle is closed when its last handle goes; a second close of the same value fails.
HANDLE NewEvent() {
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// GetHandleInformation fails for a closed value. Ask before another handle is created, since the
// system may give the freed value out again.
bool IsOpen(HANDLE handle) {
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != 0;
}

} // namespace

TEST(UniqueHandle, ClosesOnceAndOnlyWhatItStillOwns) {
    HANDLE raw = NewEvent();
    {
        bc::FileHandle owner(raw);
        bc::FileHandle moved(std::move(owner));
        // The moved-from owner has to be empty, or both destructors would close raw.
        EXPECT_FALSE(owner.IsValid());
        EXPECT_EQ(moved.Get(), raw);
        EXPECT_TRUE(IsOpen(raw));
    }
    EXPECT_FALSE(IsOpen(raw));

    HANDLE kept = NewEvent();
    {
        bc::FileHandle owner(kept);
        EXPECT_EQ(owner.Release(), kept);
    }
    EXPECT_TRUE(IsOpen(kept));

    HANDLE replaced = NewEvent();
    bc::FileHandle owner(replaced);
    // kept has had no owner since Release; Reset must close replaced and take kept over.
    owner.Reset(kept);
    EXPECT_FALSE(IsOpen(replaced));
    owner = bc::FileHandle();
    EXPECT_FALSE(IsOpen(kept));
}

// A call that gives its handle through a pointer stores it into the owner's slot, after the owner
// has closed what it held.
TEST(UniqueHandle, LendsItsSlotToACallThatGivesAHandle) {
    HANDLE held = NewEvent();
    bc::ObjectHandle owner(held);
    const bc::ObjectHandle source(NewEvent());
    HANDLE* slot = owner.Put();
    EXPECT_FALSE(IsOpen(held));
    EXPECT_EQ(*slot, nullptr);
    const HANDLE process = GetCurrentProcess();
    ASSERT_TRUE(
        DuplicateHandle(process, source.Get(), process, slot, 0, FALSE, DUPLICATE_SAME_ACCESS));
    ASSERT_TRUE(owner);
    EXPECT_NE(owner.Get(), source.Get());
    EXPECT_TRUE(IsOpen(owner.Get()));
    const HANDLE duplicate = owner.Get();
    owner.Reset();
    EXPECT_FALSE(IsOpen(duplicate));
}

TEST(UniqueHandle, TellsEachKindsInvalidValue) {
    EXPECT_FALSE(bc::FileHandle().IsValid());
    EXPECT_FALSE(bc::FileHandle(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(bc::FindHandle(INVALID_HANDLE_VALUE).IsValid());
    EXPECT_FALSE(bc::ModuleHandle(nullptr));
    EXPECT_FALSE(bc::ObjectHandle(nullptr));
    EXPECT_FALSE(bc::MappedView(nullptr));
    EXPECT_FALSE(bc::LocalMemory(nullptr));
    const bc::ModuleHandle module(LoadLibraryW(L"kernel32.dll"));
    EXPECT_TRUE(module);
}

TEST(CodePage, WidensCountedAndTerminatedTextAlike) {
    struct Case {
        const char* text;
        int count;
        const wchar_t* expected;
    } cases[] = {
        {"abc", -1, L"abc"}, {"abc", 3, L"abc"}, {"abc", 2, L"ab"},
        {"", -1, L""},       {nullptr, -1, L""}, {"\xE9t\xE9", -1, L"\u00E9t\u00E9"},
    };
    // A count of -1 reads up to the terminator, while 2 takes just "ab" from "abc". Null text
    // gives an empty string.
    for (const Case& c : cases)
        EXPECT_EQ(bc::Widen(c.text, c.count, 1252), c.expected) << (c.text ? c.text : "(none)");
    EXPECT_EQ(bc::Narrow(L"\u00E9t\u00E9", 1252), "\xE9t\xE9");
    // The explicit length of 3 keeps the null character inside the text; built from the bare
    // literal, the string would end after "a".
    EXPECT_EQ(bc::Narrow(std::wstring(L"a\0b", 3), 1252), std::string("a\0b", 3));
    EXPECT_EQ(bc::Narrow(L"", 1252), "");
}

TEST(SystemErrorText, GivesTheSystemsTextWithoutItsLineEndAndNothingForAnUnknownCode) {
    const std::wstring known = bc::SystemErrorText(ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(known.empty());
    EXPECT_NE(known.back(), L'\n');
    EXPECT_NE(known.back(), L'\r');
    // The message's insert has to stay as the literal %1, since no argument is supplied for it.
    EXPECT_NE(bc::SystemErrorText(ERROR_BAD_EXE_FORMAT).find(L"%1"), std::wstring::npos);
    EXPECT_EQ(bc::SystemErrorText(0x2F123456), L"");
}
