// The dialogs, driven from outside by windriver, which finds them through this process's
// threads: the message box and the font dialog are modal on the calling thread, the colour
// and file dialogs run on helper threads that signal the program's event when they end.
#include <gtest/gtest.h>
#include <string>
#include "GrainSide.h"
#include <commdlg.h>

extern "C" {
void gff_MessageBox(const uint32_t *, const wchar_t *, const wchar_t *, const uint32_t *, uint32_t *);
void gff_PopFontChoose(const uint32_t *, uint32_t *, uint32_t *);
void gff_PopColorDlg(const uint32_t *, uint32_t *, const uint32_t *, uint32_t *, void *);
void gff_PopFileDlg(const uint32_t *, wchar_t *, wchar_t *, const uint32_t *, uint32_t *, void *);
}

namespace {

// Starts windriver on this process with the steps; Finish waits for it and gives its status.
struct Driver {
    PROCESS_INFORMATION pi{};
    // The command line puts the program path and the steps in quotes of their own, so steps with a
    // space, such as "file chosen.txt", arrive as one argument.
    explicit Driver(const std::wstring &steps) {
        wchar_t path[MAX_PATH];
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring dir(path);
        dir.resize(dir.find_last_of(L'\\'));             // build\tests
        dir.resize(dir.find_last_of(L'\\'));             // build
        std::wstring command = L"\"" + dir + L"\\windriver.exe\" --attach " +
                               std::to_wstring(GetCurrentProcessId()) + L" \"" + steps + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        // CreateProcessW may write into its command line, so it gets the string's own writable
        // buffer and not a constant.
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &si, &pi))
            pi.hProcess = nullptr;
    }
    DWORD Finish() {
        // A null process handle marks a driver that did not start. The 999 then fails the caller's
        // check for status 0.
        if (pi.hProcess == nullptr) return 999;
        // The wait is bounded. If the driver still runs after 30 seconds, the exit code read is
        // STILL_ACTIVE (259), which is not 0 either and fails the check.
        WaitForSingleObject(pi.hProcess, 30000);
        DWORD status = 999;
        GetExitCodeProcess(pi.hProcess, &status);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return status;
    }
};

TEST(Dialogs, MessageBoxReportsTheButtonPressed) {
    const std::pair<const wchar_t *, uint32_t> cases[] = {{L"ok", IDOK}, {L"cancel", IDCANCEL}};
    for (auto &c : cases) {
        // The driver has to start before the dialog opens: the call below blocks this thread until
        // a button is pressed, so nothing after it could press one.
        Driver d(c.first);
        uint32_t owner = 0, type = MB_OKCANCEL, result = 0;
        gff_MessageBox(&owner, L"text", L"caption", &type, &result);
        EXPECT_EQ(d.Finish(), 0u) << c.first;
        EXPECT_EQ(result, c.second) << c.first;
    }
}

TEST(Dialogs, FontDialogMakesTheChosenFontOrReportsTheCancel) {
    {
        Driver d(L"ok");
        // The results start at values that would fail the checks (font 0, status 1), so a pass
        // shows that the call wrote both.
        uint32_t owner = 0, font = 0, st = 1;
        gff_PopFontChoose(&owner, &font, &st);
        EXPECT_EQ(d.Finish(), 0u);
        EXPECT_EQ(st, 0u);
        LOGFONTW lf{};
        // GetObjectW returns the number of bytes it stored, which equals the size of a LOGFONTW
        // only if the word is the handle of a live font.
        EXPECT_EQ(GetObjectW(reinterpret_cast<HFONT>(font), sizeof lf, &lf), int(sizeof lf));
    }
    {
        Driver d(L"cancel");
        // The marker in font shows that a cancel leaves the caller's font word untouched.
        uint32_t owner = 0, font = 0xDEADBEEF, st = 0;
        gff_PopFontChoose(&owner, &font, &st);
        EXPECT_EQ(d.Finish(), 0u);
        EXPECT_EQ(st, GFX_APPLICATION_ERROR);
        EXPECT_EQ(font, 0xDEADBEEFu);
    }
}

TEST(Dialogs, ColourDialogOnItsHelperThread) {
    // OK keeps the colour it started from; a cancel is not reported as success.
    const std::pair<const wchar_t *, uint32_t> cases[] = {{L"ok", 0},
                                                          {L"cancel", GFX_APPLICATION_ERROR}};
    for (auto &c : cases) {
        TestEvent done;
        // CC_RGBINIT makes the dialog start from the given colour, here 0x0038220C, so OK without
        // a choice must hand the same value back.
        uint32_t owner = 0, colour = RGB(12, 34, 56), flags = CC_RGBINIT, st = 0xDEADBEEF;
        // The native signal of the tests takes one off this count. It can match again at the end
        // only if the call added one for its own completion.
        int32_t pending = gPendingForeignCompletions;
        Driver d(c.first);
        gff_PopColorDlg(&owner, &colour, &flags, &st, &done);
        // The helper thread fills in st and colour, so they are read only after its signal has
        // arrived.
        ASSERT_TRUE(WaitForSignals(done, 1, 20000)) << c.first;
        EXPECT_EQ(d.Finish(), 0u) << c.first;
        // The payload is the single word 1 after OK and after a cancel alike; only st tells the
        // two apart.
        EXPECT_EQ(SignalValue(done, 1), std::vector<uint32_t>{1}) << c.first;
        EXPECT_EQ(st, c.second) << c.first;
        EXPECT_EQ(colour, static_cast<uint32_t>(RGB(12, 34, 56))) << c.first;
        EXPECT_EQ(gPendingForeignCompletions, pending) << c.first;
    }
}

TEST(Dialogs, FileDialogOnItsHelperThread) {
    {
        TestEvent done;
        wchar_t title[MAX_PATH] = {}, name[MAX_PATH] = {};
        // The mode word is 2 here and 1 in the cancel case below, so both values are run.
        uint32_t owner = 0, save = 2, st = 0xDEADBEEF;
        Driver d(L"file chosen.txt");
        gff_PopFileDlg(&owner, title, name, &save, &st, &done);
        ASSERT_TRUE(WaitForSignals(done, 1, 20000));
        EXPECT_EQ(d.Finish(), 0u);
        EXPECT_EQ(st, 0u);
        EXPECT_STREQ(title, L"chosen.txt");
        std::wstring full(name);
        // The tail "\chosen.txt" has 11 characters. The length is asserted first because size() -
        // 11 would wrap round for a shorter name and substr would throw. The folder before the
        // tail is left open.
        ASSERT_GE(full.size(), 11u);
        EXPECT_EQ(full.substr(full.size() - 11), L"\\chosen.txt");
    }
    {
        TestEvent done;
        // The title starts as "kept" to show that a cancel does not overwrite it.
        wchar_t title[MAX_PATH] = L"kept", name[MAX_PATH] = {};
        uint32_t owner = 0, open = 1, st = 0;
        Driver d(L"cancel");
        gff_PopFileDlg(&owner, title, name, &open, &st, &done);
        ASSERT_TRUE(WaitForSignals(done, 1, 20000));
        EXPECT_EQ(d.Finish(), 0u);
        EXPECT_EQ(st, GFX_APPLICATION_ERROR);
        EXPECT_STREQ(title, L"kept");
    }
}

}  // namespace
