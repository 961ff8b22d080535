// Drives the windows and dialogs of another process for the display tests. It finds them by
// the process and its threads (never by their titles), checks pixels, posts messages, fills
// dialog fields and presses their buttons.
//
//   windriver.exe STEPS program [arguments]   starts the program (sharing this console's
//                                            handles), runs the steps, ends with its status
//   windriver.exe --attach PID STEPS          runs the steps against a running process
//
// STEPS is a list separated by ';':
//   window                 wait for a visible top-level window of the process (no dialog)
//   pixel X Y RRGGBB       wait until the window's client pixel has that colour
//   post MSG WPARAM LPARAM post a message to the window (numbers in C notation)
//   title TEXT             wait until the window's title is TEXT
//   ok / cancel            wait for a dialog of the process and press OK / Cancel
//   file NAME              wait for a file dialog, type NAME as the file name, press OK
// A step that is not done within 20 seconds fails: the driver reports it on its error stream,
// ends the program and ends with status 200 plus the step's number.
#include <windows.h>
#include <tlhelp32.h>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

DWORD gPid = 0;
std::vector<HWND> gDone;  // dialogs already answered

bool Seen(HWND w) {
    for (HWND d : gDone)
        if (d == w) return true;
    return false;
}

bool IsDialog(HWND w) {
    wchar_t cls[16] = {};
    GetClassNameW(w, cls, 16);
    return wcscmp(cls, L"#32770") == 0;
}

struct Search {
    bool dialog;
    HWND found;
};

BOOL CALLBACK OfThread(HWND w, LPARAM p) {
    auto *s = reinterpret_cast<Search *>(p);
    if (!IsWindowVisible(w) || IsDialog(w) != s->dialog || Seen(w)) return TRUE;
    s->found = w;
    return FALSE;
}

// A visible top-level window (or dialog) of one of the process's threads.
HWND FindWindowOfProcess(bool dialog) {
    Search s{dialog, nullptr};
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return nullptr;
    THREADENTRY32 t{};
    t.dwSize = sizeof t;
    for (BOOL more = Thread32First(snap, &t); more && s.found == nullptr;
         more = Thread32Next(snap, &t))
        if (t.th32OwnerProcessID == gPid) EnumThreadWindows(t.th32ThreadID, OfThread, reinterpret_cast<LPARAM>(&s));
    CloseHandle(snap);
    return s.found;
}

template <class F>
bool Within(F &&done) {
    for (int i = 0; i < 2000; i++) {
        if (done()) return true;
        Sleep(10);
    }
    return false;
}

HWND gWindow = nullptr;

COLORREF ClientPixel(HWND w, int x, int y) {
    HDC dc = GetDC(w);
    COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(w, dc);
    return c;
}

void Press(HWND dialog, int id) {
    HWND button = GetDlgItem(dialog, id);
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

bool Step(const std::wstring &step) {
    wchar_t verb[16] = {};
    swscanf(step.c_str(), L"%15ls", verb);
    std::wstring rest = step.size() > wcslen(verb) ? step.substr(wcslen(verb) + 1) : L"";
    if (wcscmp(verb, L"window") == 0)
        return Within([] { return (gWindow = FindWindowOfProcess(false)) != nullptr; });
    if (wcscmp(verb, L"pixel") == 0) {
        int x = 0, y = 0;
        unsigned rgb = 0;
        swscanf(rest.c_str(), L"%d %d %x", &x, &y, &rgb);
        COLORREF want = RGB(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF);
        COLORREF got = 0;
        if (Within([&] { return (got = ClientPixel(gWindow, x, y)) == want; })) return true;
        fwprintf(stderr, L"windriver: pixel %d %d is %06x\n", x, y,
                 GetRValue(got) << 16 | GetGValue(got) << 8 | GetBValue(got));
        return false;
    }
    if (wcscmp(verb, L"post") == 0) {
        wchar_t *end = nullptr;
        unsigned long m = wcstoul(rest.c_str(), &end, 0);
        unsigned long wp = wcstoul(end, &end, 0);
        unsigned long lp = wcstoul(end, &end, 0);
        return PostMessageW(gWindow, m, wp, lp) != 0;
    }
    if (wcscmp(verb, L"title") == 0) {
        return Within([&] {
            wchar_t text[128] = {};
            GetWindowTextW(gWindow, text, 128);
            return rest == text;
        });
    }
    bool ok = wcscmp(verb, L"ok") == 0, cancel = wcscmp(verb, L"cancel") == 0,
         file = wcscmp(verb, L"file") == 0;
    if (ok || cancel || file) {
        HWND d = nullptr;
        if (!Within([&] { return (d = FindWindowOfProcess(true)) != nullptr; })) return false;
        gDone.push_back(d);
        Sleep(100);  // let the dialog finish its own set-up
        if (file) {
            // The file-name field: a combo box in the newer layout, an edit in the older.
            if (!SetDlgItemTextW(d, 0x47c, rest.c_str())) SetDlgItemTextW(d, 0x480, rest.c_str());
        }
        Press(d, cancel ? IDCANCEL : IDOK);
        return Within([&] { return !IsWindow(d) || !IsWindowVisible(d); });
    }
    fwprintf(stderr, L"windriver: unknown step %ls\n", step.c_str());
    return false;
}

std::vector<std::wstring> Steps(const wchar_t *text) {
    std::vector<std::wstring> steps;
    std::wstring s(text);
    size_t at = 0;
    while (at <= s.size()) {
        size_t end = s.find(L';', at);
        if (end == std::wstring::npos) end = s.size();
        if (end > at) steps.push_back(s.substr(at, end - at));
        at = end + 1;
    }
    return steps;
}

// The command line after the first n arguments, as typed.
const wchar_t *Tail(int n) {
    const wchar_t *p = GetCommandLineW();
    for (int i = 0; i < n; i++) {
        while (*p == L' ') p++;
        bool quoted = false;
        while (*p != 0 && (quoted || *p != L' ')) {
            if (*p == L'"') quoted = !quoted;
            p++;
        }
    }
    while (*p == L' ') p++;
    return p;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc >= 4 && wcscmp(argv[1], L"--attach") == 0) {
        gPid = wcstoul(argv[2], nullptr, 0);
        std::vector<std::wstring> steps = Steps(argv[3]);
        for (size_t i = 0; i < steps.size(); i++)
            if (!Step(steps[i])) {
                fwprintf(stderr, L"windriver: step %u (%ls) failed\n", unsigned(i + 1), steps[i].c_str());
                return 200 + static_cast<int>(i + 1);
            }
        return 0;
    }
    if (argc < 3) {
        fwprintf(stderr, L"usage: windriver STEPS program [arguments]\n");
        return 2;
    }
    std::vector<std::wstring> steps = Steps(argv[1]);
    std::wstring command = Tail(2);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        fwprintf(stderr, L"windriver: cannot start %ls (%lu)\n", command.c_str(), GetLastError());
        return 2;
    }
    gPid = pi.dwProcessId;
    for (size_t i = 0; i < steps.size(); i++)
        if (!Step(steps[i])) {
            fwprintf(stderr, L"windriver: step %u (%ls) failed\n", unsigned(i + 1), steps[i].c_str());
            TerminateProcess(pi.hProcess, 1);
            return 200 + static_cast<int>(i + 1);
        }
    WaitForSingleObject(pi.hProcess, 30000);
    DWORD status = 1;
    GetExitCodeProcess(pi.hProcess, &status);
    if (status == STILL_ACTIVE) {
        fwprintf(stderr, L"windriver: the program did not end\n");
        TerminateProcess(pi.hProcess, 1);
        return 250;
    }
    return static_cast<int>(status);
}
