// The text-file library's messages under a host whose own string table uses their ids, and
// brindlecast.dll loaded by such a host. Built twice:
//   BC_HOSTILE_TABLE     texts of the host's own with other arguments, and one id left out: the
//                        library's own texts are used;
//   BC_TRANSLATED_TABLE  translations that take the library's arguments in the library's order:
//                        the host's texts are used.

#include "last_error_text.h"
#include "message_text.h"
#include "messages.h"
#include "module_case.h"
#include "textfile.h"

#include <cstdlib>

namespace bctest {
namespace {

std::wstring Take(wchar_t* heapText) {
    std::wstring text = heapText;
    std::free(heapText);
    return text;
}

struct MessageCase {
    UINT id;
    const wchar_t* expected; // for code 5, file a.txt and system text Denied
};

#ifdef BC_HOSTILE_TABLE
const MessageCase kMessages[] = {
    {MSG_TF_READ_FAILED, L"Error 5 reading file a.txt: Denied"},
    {MSG_TF_WRITE_FAILED, L"Error 5 writing file a.txt: Denied"},
    {MSG_TF_OPEN_READ_FAILED, L"Cannot open a.txt for reading (error 5): Denied"},
    {MSG_TF_OPEN_WRITE_FAILED, L"Cannot open a.txt for writing (error 5): Denied"},
};
const wchar_t kOpenReadPrefix[] = L"Cannot open ";
const wchar_t kOpenReadInfix[] = L" for reading (error 2): ";
#else
const MessageCase kMessages[] = {
    {MSG_TF_READ_FAILED, L"Fehler 5 beim Lesen von a.txt: Denied"},
    {MSG_TF_WRITE_FAILED, L"Fehler     5 beim Schreiben von a.txt: Denied"},
    {MSG_TF_OPEN_READ_FAILED, L"Kann a.txt nicht zum Lesen oeffnen (Fehler 5): Denied"},
    {MSG_TF_OPEN_WRITE_FAILED, L"Kann a.txt nicht zum Schreiben oeffnen (Fehler 5): Denied"},
};
const wchar_t kOpenReadPrefix[] = L"Kann ";
const wchar_t kOpenReadInfix[] = L" nicht zum Lesen oeffnen (Fehler 2): ";
#endif

TEST(HostStringTable, DecidesEachMessagesTextByItsArguments) {
    for (const MessageCase& message : kMessages) {
        SCOPED_TRACE(message.id);
        const bool fileFirst =
            message.id == MSG_TF_OPEN_READ_FAILED || message.id == MSG_TF_OPEN_WRITE_FAILED;
        const std::wstring text =
            fileFirst
                ? Take(FormatMessageText(MAKEINTRESOURCEW(message.id), L"a.txt", 5, L"Denied"))
                : Take(FormatMessageText(MAKEINTRESOURCEW(message.id), 5, L"a.txt", L"Denied"));
        EXPECT_EQ(text, message.expected);
    }
}

TEST(HostStringTable, AFailedOpenExplainsItselfInTheTextChosen) {
    TempDir dir;
    const std::wstring path = dir.File(L"missing.txt");
    TextFile file;
    EXPECT_NE(file.Open(path.c_str(), TF_READ, 0, 0), 0);
    const std::wstring systemText = Take(GetSystemErrorText(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(std::wstring(GetLastErrorText()),
              kOpenReadPrefix + path + kOpenReadInfix + systemText);
}

using HostStrings = ModuleCase;

// Opening the log fails, so the module's first message formats the failed-open text while the
// host loads it.
TEST_F(HostStrings, TheModuleLoadsAndWorksWhenItsLogCannotBeOpened) {
    AddPlugin(L"fx_alpha", L"Alpha.dll");
    HANDLE held =
        CreateFileW((ModulePath() + L".log").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    LoadedModule& m = Load();
    ASSERT_TRUE(m.IsLoaded()) << "LoadLibrary failed with " << GetLastError();
    EXPECT_EQ(Define(1).Name(), "SUM");
    EXPECT_EQ(m.korbat_external(1, 1, 0), 2 * 1000 + 10);
    EXPECT_EQ(m.funcversion_info(), 1);
    Unload();
    ExpectNoPluginLoaded({L"Alpha.dll"});
    CloseHandle(held);
}

} // namespace
} // namespace bctest
