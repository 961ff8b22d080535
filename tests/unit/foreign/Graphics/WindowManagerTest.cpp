// The window manager and the drawing functions: a main window with its menu bar on a thread
// of its own, messages forwarded as six-word events with the test acting as the grains,
// drawing checked by reading pixels back, edit controls made through WM_CREATE requests, and
// the functions that must run on the window's own thread.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <io.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include "GrainSide.h"
#include <commdlg.h>

extern "C" {
void gff_SendMessage(uint32_t *, const uint32_t *, const uint32_t *, const uint32_t *, uint32_t *);
void gff_SetWindowText(const uint32_t *, const wchar_t *, uint32_t *);
void gff_GetWindowText(uint32_t, wchar_t *, const uint32_t *, uint32_t *, uint32_t *);
void gff_MoveWindow(const uint32_t *, const uint32_t *, const uint32_t *, const uint32_t *,
                    const uint32_t *, const uint32_t *, uint32_t *);
void gff_BeginEndPaint(const uint32_t *, uint32_t *, const uint32_t *, uint32_t *);
void gff_CreateSolidBrush(const uint8_t *, const uint8_t *, const uint8_t *, uint32_t *, uint32_t *);
void gff_DrawRect(const uint32_t *, const uint32_t *, const uint32_t *, const uint32_t *,
                  const uint32_t *, const uint32_t *, uint32_t *);
void gff_CreatePen(const uint32_t *, const uint32_t *, const uint8_t *, const uint8_t *,
                   const uint8_t *, uint32_t *, uint32_t *);
void gff_SelectObject(const uint32_t *, const uint32_t *, uint32_t *, uint32_t *);
void gff_Rectangle(const uint32_t *, const uint32_t *, const uint32_t *, const uint32_t *,
                   const uint32_t *, uint32_t *);
void gff_Ellipse(const uint32_t *, const uint32_t *, const uint32_t *, const uint32_t *,
                 const uint32_t *, uint32_t *);
void gff_MoveToEx(const uint32_t *, const uint32_t *, const uint32_t *, uint32_t *);
void gff_LineTo(const uint32_t *, const uint32_t *, const uint32_t *, uint32_t *);
void gff_TextOut(const uint32_t *, const uint32_t *, const uint32_t *, const wchar_t *, uint32_t *);
void gff_SetTextColor(const uint32_t *, const uint8_t *, const uint8_t *, const uint8_t *,
                      uint32_t *, uint32_t *);
void gff_SetBkColor(const uint32_t *, const uint8_t *, const uint8_t *, const uint8_t *,
                    uint32_t *, uint32_t *);
void gff_InvalidateRect(const uint32_t *, const uint32_t *, const uint32_t *, const uint32_t *,
                        const uint32_t *, const uint32_t *, uint32_t *);
void gff_CreateCaret(const uint32_t *, const uint32_t *, const uint32_t *, uint32_t *);
void gff_SetCaretPos(const uint32_t *, const uint32_t *, uint32_t *);
void gff_GetCaretPos(uint32_t *, uint32_t *, uint32_t *);
void gff_ShowCaret(const uint32_t *, uint32_t *);
void gff_DestroyCaret(uint32_t *);
void gff_Capture(const uint32_t *, const uint32_t *, uint32_t *, uint32_t *);
void gff_SetFocus(const uint32_t *, uint32_t *);
void gff_PopFindDlg(const uint32_t *, uint32_t *);
}

namespace {

constexpr uint32_t kOpen = 101, kQuit = 102;

// A menu description with one menu "File": "Open", a separator and "Quit".
void FileMenu(uint32_t (&menu)[GFX_MENU_WORDS]) {
    memset(menu, 0, sizeof menu);
    menu[0] = 1;
    uint32_t *m = menu + 1;
    m[0] = 3;
    wcscpy(reinterpret_cast<wchar_t *>(m + 1), L"File");
    auto item = [&](uint32_t j, uint32_t flags, const wchar_t *text, uint32_t id) {
        uint32_t *it = m + 11 + j * 12;
        it[0] = flags;
        wcscpy(reinterpret_cast<wchar_t *>(it + 1), text);
        it[11] = id;
    };
    item(0, MF_STRING, L"Open", kOpen);
    item(1, MF_SEPARATOR, L"", 0);
    item(2, MF_STRING, L"Quit", kQuit);
}

// One main window with its events and a thread that serves its messages as grains would.
struct Window {
    TestEvent created, answer, request, message, reply, destroyed;
    uint8_t table[GFX_MESSAGE_TABLE_SIZE] = {};
    uint32_t geometry[6] = {0, 200, 300, 40, 30, WS_OVERLAPPEDWINDOW};
    uint32_t menu[GFX_MENU_WORDS];
    uint32_t status = 0xDEADBEEF;
    HWND hwnd = nullptr;
    HANDLE windowThread = nullptr;
    uint32_t handleWord = 0;

    // Served events, in order: the message numbers and the payloads.
    std::mutex lock;
    std::vector<std::vector<uint32_t>> events;
    std::function<uint32_t(const std::vector<uint32_t> &)> onMessage;  // the reply word
    std::thread server;
    std::atomic<bool> stop{false};
    uint32_t replyWord = 0;

    bool Open(const wchar_t *title) {
        FileMenu(menu);
        gff_CreateMainWindow(L"MirTestWindow", title, &created, geometry, menu, &answer,
                             &request, &message, &reply, &destroyed, table, &status);
        if (status != 0 || !WaitForSignals(created, 1)) return false;
        hwnd = reinterpret_cast<HWND>(SignalValue(created, 1)[0]);
        handleWord = HandleWord(hwnd);
        if (hwnd != nullptr)
            windowThread = OpenThread(SYNCHRONIZE, FALSE, GetWindowThreadProcessId(hwnd, nullptr));
        server = std::thread([this] { Serve(); });
        return hwnd != nullptr;
    }

    void Serve() {
        uint32_t seen = 0;
        while (!stop) {
            if (!WaitForSignals(message, seen + 1, 50)) continue;
            seen++;
            std::vector<uint32_t> e = SignalValue(message, seen);
            uint32_t word = onMessage ? onMessage(e) : 0;
            {
                std::lock_guard<std::mutex> hold(lock);
                events.push_back(e);
            }
            replyWord = word;
            reply.Reply(&replyWord);
            if (e[1] == WM_DESTROY) return;
        }
    }

    std::vector<uint32_t> Messages() {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<uint32_t> m;
        for (auto &e : events) m.push_back(e[1]);
        return m;
    }

    bool WaitForMessage(uint32_t number, DWORD milliseconds = 20000) {
        DWORD start = GetTickCount();
        for (;;) {
            for (uint32_t m : Messages())
                if (m == number) return true;
            if (GetTickCount() - start > milliseconds) return false;
            Sleep(2);
        }
    }

    // A closed window's thread ends once its destruction is done: a test that closes its window
    // waits for that, so that the next window is not created while the system still destroys
    // this one (its menu goes with it).
    void Close() {
        if (hwnd != nullptr && IsWindow(hwnd)) PostMessageW(hwnd, WM_CLOSE, 0, 0);
        if (server.joinable()) server.join();
        if (windowThread != nullptr && !stop) {
            EXPECT_EQ(WaitForSingleObject(windowThread, 20000), WAIT_OBJECT_0) << "the window thread goes on";
            CloseHandle(windowThread);
            windowThread = nullptr;
        }
    }
    ~Window() {
        stop = true;
        Close();
        if (windowThread != nullptr) CloseHandle(windowThread);
    }
};

void RegisterTestClass() {
    static bool done = false;
    if (done) return;
    uint32_t style = CS_HREDRAW | CS_VREDRAW, brush = WHITE_BRUSH, status = 1;
    gff_RegisterWndClass(L"MirTestWindow", &style, &brush, &status);
    ASSERT_EQ(status, 0u);
    done = true;
}

// The colour of a client pixel of the window, read back from its device context.
COLORREF PixelAt(HWND window, int x, int y) {
    HDC dc = GetDC(window);
    COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    return c;
}

// Standard output of a piece of work, as text without line-end carriage returns.
template <class F>
std::string Printed(F &&work) {
    wchar_t path[MAX_PATH];
    GetTempPathW(MAX_PATH, path);
    wcscat(path, L"gfxtrace2.txt");
    fflush(stdout);
    int file = _wopen(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
    if (file < 0) return "";
    int saved = _dup(1);
    _dup2(file, 1);
    _close(file);
    work();
    fflush(stdout);
    _dup2(saved, 1);
    _close(saved);
    std::string text;
    FILE *in = _wfopen(path, L"rb");
    if (in == nullptr) return "";
    char chunk[512];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, in)) > 0;)
        for (size_t i = 0; i < n; i++)
            if (chunk[i] != 0 && chunk[i] != '\r') text += chunk[i];
    fclose(in);
    DeleteFileW(path);
    return text;
}

// At level 7 the creation prints the menu description and the window thread its steps.
TEST(WindowManager, MainWindowHasItsMenuAndItsOwnThread) {
    RegisterTestClass();
    Window w;
    bool opened = false;
    std::string printed = Printed([&] {
        uint32_t level = 7;
        gff_SetGraphicsDebug(&level);
        opened = w.Open(L"menus");
        level = 0;
        gff_SetGraphicsDebug(&level);
    });
    ASSERT_TRUE(opened);
    const char *lines[] = {"classname=MirTestWindow appname=menus\n", "menucnt = 1\n",
                           "menuname = File\n", "itemcnt = 3\n", "itemname = Open\n",
                           "type = 0\n", "label = 101\n", "itemname = \n", "type = 2048\n",
                           "itemname = Quit\n", "label = 102\n",
                           "STRING=0 SEPARATOR=2048, POPUP=16\n", "WindowManagerThread: top\n",
                           "WindowManagerThread: CreateWindow\n"};
    size_t at = 0;
    for (const char *line : lines) {
        size_t found = printed.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " in\n" << printed;
        at = found + strlen(line);
    }
    EXPECT_EQ(printed.find("idx = "), 0u);
    EXPECT_NE(GetWindowThreadProcessId(w.hwnd, nullptr), GetCurrentThreadId());
    HMENU bar = GetMenu(w.hwnd);
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(GetMenuItemCount(bar), 1);
    wchar_t text[32];
    GetMenuStringW(bar, 0, text, 32, MF_BYPOSITION);
    EXPECT_STREQ(text, L"File");
    HMENU file = GetSubMenu(bar, 0);
    ASSERT_EQ(GetMenuItemCount(file), 3);
    EXPECT_EQ(GetMenuItemID(file, 0), kOpen);
    EXPECT_EQ(GetMenuItemID(file, 2), kQuit);
    GetMenuStringW(file, 2, text, 32, MF_BYPOSITION);
    EXPECT_STREQ(text, L"Quit");
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE;
    GetMenuItemInfoW(file, 1, TRUE, &info);
    EXPECT_TRUE(info.fType & MFT_SEPARATOR);
    w.Close();
}

// The program's paint handler, as a grain runs it while the window thread waits: shapes and
// text in known colours, all through the foreign functions.
uint32_t Paint(uint32_t window) {
    uint32_t dc = 0, mode = 1, st = 0;
    gff_BeginEndPaint(&window, &dc, &mode, &st);
    if (st != 0) return 0;
    uint8_t red = 255, green = 0, blue = 0, zero = 0, full = 255;
    uint32_t brush = 0, previous = 0;
    gff_CreateSolidBrush(&red, &green, &blue, &brush, &st);
    uint32_t l = 10, t = 10, r = 60, b = 40;
    gff_DrawRect(&dc, &l, &t, &r, &b, &brush, &st);
    uint32_t style = PS_SOLID, width = 3, pen = 0;
    gff_CreatePen(&style, &width, &zero, &zero, &full, &pen, &st);
    gff_SelectObject(&dc, &pen, &previous, &st);
    uint32_t x0 = 100, y0 = 20, x1 = 180, y1 = 20;
    gff_MoveToEx(&dc, &x0, &y0, &st);
    gff_LineTo(&dc, &x1, &y1, &st);
    uint32_t greenBrush = 0;
    gff_CreateSolidBrush(&zero, &full, &zero, &greenBrush, &st);
    gff_SelectObject(&dc, &greenBrush, &previous, &st);
    uint32_t el = 100, et = 50, er = 160, eb = 110;
    gff_Ellipse(&dc, &el, &et, &er, &eb, &st);
    uint32_t rl = 10, rt = 60, rr = 70, rb = 120;
    gff_Rectangle(&dc, &rl, &rt, &rr, &rb, &st);
    uint32_t before = 0;
    gff_SetTextColor(&dc, &zero, &zero, &zero, &before, &st);
    gff_SetBkColor(&dc, &full, &full, &zero, &before, &st);
    uint32_t tx = 200, ty = 60;
    gff_TextOut(&dc, &tx, &ty, L"MMMM", &st);
    mode = 2;
    gff_BeginEndPaint(&window, &dc, &mode, &st);
    return 1;
}

TEST(WindowManager, PaintMenuCommandAndClickReachTheGrainsAndTheDrawingShows) {
    RegisterTestClass();
    Window w;
    w.table[WM_PAINT] = 1;
    w.table[WM_COMMAND] = 1;
    w.table[WM_LBUTTONDOWN] = 1;
    std::atomic<int> paints{0};
    w.onMessage = [&](const std::vector<uint32_t> &e) -> uint32_t {
        if (e[1] == WM_PAINT) {
            paints++;
            return Paint(e[0]);
        }
        if (e[1] == WM_LBUTTONDOWN) {
            // A title set from a grain while the window thread waits for this reply.
            uint32_t st = 1;
            gff_SetWindowText(&e[0], L"\xFEFF" L"clicked", &st);
            return st == 0 ? 1 : 0;
        }
        return 1;
    };
    ASSERT_TRUE(w.Open(L"paint"));
    ASSERT_TRUE(w.WaitForMessage(WM_PAINT));
    PostMessageW(w.hwnd, WM_COMMAND, MAKEWPARAM(kOpen, 0), 0);
    PostMessageW(w.hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(25, 35));
    ASSERT_TRUE(w.WaitForMessage(WM_LBUTTONDOWN));
    wchar_t title[32] = {};
    GetWindowTextW(w.hwnd, title, 32);
    EXPECT_STREQ(title, L"clicked");

    EXPECT_EQ(PixelAt(w.hwnd, 30, 25), RGB(255, 0, 0));      // filled rectangle
    EXPECT_EQ(PixelAt(w.hwnd, 140, 20), RGB(0, 0, 255));     // the line in the pen's colour
    EXPECT_EQ(PixelAt(w.hwnd, 130, 80), RGB(0, 255, 0));     // inside the ellipse
    EXPECT_EQ(PixelAt(w.hwnd, 101, 51), RGB(255, 255, 255)); // the ellipse's corner is outside
    EXPECT_EQ(PixelAt(w.hwnd, 40, 90), RGB(0, 255, 0));      // rectangle filled by the brush
    EXPECT_EQ(PixelAt(w.hwnd, 10, 90), RGB(0, 0, 255));      // and edged by the pen
    EXPECT_EQ(PixelAt(w.hwnd, 5, 5), RGB(255, 255, 255));    // class background
    // The text: black on the yellow background colour, somewhere in its cell.
    int black = 0, yellow = 0;
    for (int x = 200; x < 240; x++)
        for (int y = 60; y < 75; y++) {
            COLORREF c = PixelAt(w.hwnd, x, y);
            black += c == RGB(0, 0, 0);
            yellow += c == RGB(255, 255, 0);
        }
    EXPECT_GT(black, 10);
    EXPECT_GT(yellow, 10);

    w.Close();
    std::vector<uint32_t> m = w.Messages();
    ASSERT_GE(m.size(), 4u);
    EXPECT_EQ(m.front(), static_cast<uint32_t>(WM_PAINT));
    EXPECT_EQ(m.back(), static_cast<uint32_t>(WM_DESTROY));
    // The menu command and the click, with their halves of wParam and lParam.
    std::vector<std::vector<uint32_t>> e;
    {
        std::lock_guard<std::mutex> hold(w.lock);
        e = w.events;
    }
    auto find = [&](uint32_t number) {
        for (auto &x : e)
            if (x[1] == number) return x;
        return std::vector<uint32_t>{};
    };
    EXPECT_EQ(find(WM_COMMAND), (std::vector<uint32_t>{w.handleWord, WM_COMMAND, 0, kOpen, 0, 0}));
    EXPECT_EQ(find(WM_LBUTTONDOWN),
              (std::vector<uint32_t>{w.handleWord, WM_LBUTTONDOWN, 0, MK_LBUTTON, 35, 25}));
    // Destroyed after the last reply, with 0, and the thread's loop has ended.
    ASSERT_TRUE(WaitForSignals(w.destroyed, 1));
    EXPECT_EQ(SignalValue(w.destroyed, 1), std::vector<uint32_t>{0});
    for (int i = 0; i < 200 && IsWindow(w.hwnd); i++) Sleep(10);
    EXPECT_FALSE(IsWindow(w.hwnd));
}

TEST(WindowManager, MessagesNotInTheTableAreNotForwarded) {
    RegisterTestClass();
    Window w;
    w.table[WM_USER + 5] = 1;
    w.onMessage = [](const std::vector<uint32_t> &e) -> uint32_t { return e[1] == WM_USER + 5; };
    ASSERT_TRUE(w.Open(L"table"));
    // Not selected, selected, above the table, and 0x401 which is always answered with 0.
    EXPECT_EQ(SendMessageW(w.hwnd, WM_USER + 6, 0, 0), 0);
    EXPECT_EQ(SendMessageW(w.hwnd, WM_USER + 5, 0x10002, 0x30004), 0);
    EXPECT_EQ(SendMessageW(w.hwnd, 0x40F, 0, 0), 0);
    EXPECT_EQ(SendMessageW(w.hwnd, 0x401, 0, 0), 0);
    // A reply word other than 1 lets the default procedure answer (WM_GETTEXTLENGTH here).
    w.table[WM_GETTEXTLENGTH] = 1;
    EXPECT_EQ(SendMessageW(w.hwnd, WM_GETTEXTLENGTH, 0, 0), 5);
    std::vector<uint32_t> m = w.Messages();
    EXPECT_EQ(m, (std::vector<uint32_t>{WM_USER + 5, WM_GETTEXTLENGTH}));
    std::lock_guard<std::mutex> hold(w.lock);
    EXPECT_EQ(w.events[0], (std::vector<uint32_t>{w.handleWord, WM_USER + 5, 1, 2, 3, 4}));
}

// Calls from a worker that send to the window while its thread waits for a grain: each is
// served by the waiting thread instead of deadlocking.
TEST(WindowManager, SendingToAWindowWhoseThreadWaitsForAReplyCompletes) {
    RegisterTestClass();
    Window w;
    w.table[WM_USER + 2] = 1;
    std::atomic<int> done{0};
    w.onMessage = [&](const std::vector<uint32_t> &e) -> uint32_t {
        if (e[1] != WM_USER + 2) return 0;
        uint32_t window = e[0], st = 1;
        gff_SetWindowText(&window, L"moved", &st);
        done += st == 0;
        uint32_t x = 5, y = 6, cx = 250, cy = 150, repaint = 1;
        gff_MoveWindow(&window, &x, &y, &cx, &cy, &repaint, &st);
        done += st == 0;
        uint32_t msg = WM_GETTEXTLENGTH, wp = 0, lp = 0, result = 0;
        gff_SendMessage(&window, &msg, &wp, &lp, &result);
        done += result == 5;
        uint32_t zero = 0, erase = 1;
        gff_InvalidateRect(&window, &zero, &zero, &zero, &zero, &erase, &st);
        done += st == 0;
        // Four zeros invalidate the whole client area; it stays invalid while this reply is
        // pending, as the window thread cannot paint before it.
        HWND h = reinterpret_cast<HWND>(window);
        RECT update{}, client{};
        GetUpdateRect(h, &update, FALSE);
        GetClientRect(h, &client);
        done += EqualRect(&update, &client) && client.right > 0;
        return 1;
    };
    ASSERT_TRUE(w.Open(L"waits"));
    PostMessageW(w.hwnd, WM_USER + 2, 0, 0);
    ASSERT_TRUE(w.WaitForMessage(WM_USER + 2));
    EXPECT_EQ(done.load(), 5);
    RECT r;
    GetWindowRect(w.hwnd, &r);
    EXPECT_EQ(r.right - r.left, 250);
    // The nested messages went to the default procedure, not to the grains.
    EXPECT_EQ(w.Messages(), std::vector<uint32_t>{WM_USER + 2});
}

// Carets, capture and focus belong to the window's thread: set from a worker, they act there.
TEST(WindowManager, CaretCaptureAndFocusActOnTheWindowThread) {
    RegisterTestClass();
    Window w;
    ASSERT_TRUE(w.Open(L"caret"));
    uint32_t window = w.handleWord, width = 2, height = 12, st = 1;
    gff_CreateCaret(&window, &width, &height, &st);
    EXPECT_EQ(st, 0u);
    uint32_t x = 17, y = 23;
    gff_SetCaretPos(&x, &y, &st);
    EXPECT_EQ(st, 0u);
    gff_ShowCaret(&window, &st);
    EXPECT_EQ(st, 0u);
    uint32_t gx = 0, gy = 0;
    gff_GetCaretPos(&gx, &gy, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(gx, 17u);
    EXPECT_EQ(gy, 23u);
    DWORD thread = GetWindowThreadProcessId(w.hwnd, nullptr);
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetGUIThreadInfo(thread, &info));
    EXPECT_EQ(info.hwndCaret, w.hwnd);
    gff_DestroyCaret(&st);
    EXPECT_EQ(st, 0u);

    uint32_t mode = 1, previous = 0xDEADBEEF;
    gff_Capture(&window, &mode, &previous, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(previous, 0u);
    ASSERT_TRUE(GetGUIThreadInfo(thread, &info));
    EXPECT_EQ(info.hwndCapture, w.hwnd);
    mode = 2;
    gff_Capture(&window, &mode, &previous, &st);
    EXPECT_EQ(st, 0u);
    ASSERT_TRUE(GetGUIThreadInfo(thread, &info));
    EXPECT_EQ(info.hwndCapture, nullptr);
    mode = 3;
    gff_Capture(&window, &mode, &previous, &st);
    EXPECT_EQ(st, GFX_APPLICATION_ERROR);

    gff_SetFocus(&window, &st);
    EXPECT_EQ(st, 0u);
    ASSERT_TRUE(GetGUIThreadInfo(thread, &info));
    EXPECT_EQ(info.hwndFocus, w.hwnd);
}

// An edit control made on the window's thread through a WM_CREATE request: one grain sends
// WM_CREATE and blocks, another serves the answer and request events.
TEST(WindowManager, CreationRequestsMakeEditWindowsOnTheWindowThread) {
    RegisterTestClass();
    Window w;
    ASSERT_TRUE(w.Open(L"requests"));
    auto request = [&](uint32_t number, uint32_t answersBefore) -> std::vector<uint32_t> {
        std::thread sender([&] {
            uint32_t window = w.handleWord, msg = WM_CREATE, wp = 0, lp = 0, result = 7;
            gff_SendMessage(&window, &msg, &wp, &lp, &result);
        });
        std::vector<uint32_t> got;
        if (WaitForSignals(w.answer, answersBefore + 1)) {
            uint32_t handleAddress = SignalValue(w.answer, answersBefore + 1)[0];
            got.push_back(*reinterpret_cast<uint32_t *>(handleAddress));
            // The request event was cleared before the answer: the thread waits, and does not
            // act on the previous request.
            Sleep(30);
            got.push_back(SignalsOf(w.answer) - answersBefore);
            static uint32_t word;
            word = number;
            w.request.Reply(&word);
            if (number != 0 && WaitForSignals(w.answer, answersBefore + 2))
                got.push_back(*reinterpret_cast<uint32_t *>(SignalValue(w.answer, answersBefore + 2)[0]));
        }
        sender.join();
        return got;
    };
    std::vector<uint32_t> first = request(1007, 0);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0], w.handleWord);
    EXPECT_EQ(first[1], 1u);
    HWND edit = reinterpret_cast<HWND>(first[2]);
    ASSERT_TRUE(IsWindow(edit));
    EXPECT_EQ(GetParent(edit), w.hwnd);
    EXPECT_EQ(GetWindowThreadProcessId(edit, nullptr), GetWindowThreadProcessId(w.hwnd, nullptr));
    wchar_t cls[16];
    GetClassNameW(edit, cls, 16);
    EXPECT_EQ(_wcsicmp(cls, L"edit"), 0);
    EXPECT_EQ(static_cast<uint32_t>(GetWindowLongW(edit, GWL_STYLE)) & 0xFFFF,
              GFX_EDIT_STYLE & 0xFFFF);
    EXPECT_EQ(gEditWindow, edit);

    std::vector<uint32_t> second = request(5, 2);
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[1], 1u);
    EXPECT_EQ(second[2], 0u);  // an unknown request answers 0
    std::vector<uint32_t> third = request(0, 4);
    EXPECT_EQ(third.size(), 2u);
    EXPECT_EQ(SignalsOf(w.answer), 5u);  // no answer for the request word 0

    // Text of the edit control: the byte-order mark is skipped, the first unit is the program's.
    uint32_t none = 0, st = 1;
    gff_SetWindowText(&none, L"\xFEFF" L"ab", &st);
    EXPECT_EQ(st, 0u);
    wchar_t buffer[10];
    wmemset(buffer, L'#', 10);
    uint32_t capacity = 10, length = 0;
    gff_GetWindowText(0, buffer, &capacity, &length, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(buffer[0], L'#');
    EXPECT_EQ(buffer[1], L'a');
    EXPECT_EQ(buffer[2], L'b');

    // The caret line follows the keys: a caret at 0 starts again at line 1.
    struct Key {
        uint32_t caret, key, line;
    };
    const Key keys[] = {{2, VK_RETURN, 2}, {2, VK_DOWN, 3}, {2, VK_UP, 2}, {2, VK_BACK, 1},
                        {2, VK_BACK, 1},   {0, VK_DOWN, 2}, {0, 'A', 1}};
    for (const Key &k : keys) {
        SendMessageW(edit, EM_SETSEL, k.caret, k.caret);
        SendMessageW(edit, WM_KEYDOWN, k.key, 0);
        SendMessageW(edit, EM_SETSEL, k.caret, k.caret);
        EXPECT_EQ(gEditCaretLine, k.line) << k.key;
    }
}

// The find dialog lives on its owner's thread and its notification reaches the grains.
TEST(WindowManager, FindDialogNotifiesTheGrains) {
    RegisterTestClass();
    Window w;
    ASSERT_TRUE(w.Open(L"find"));
    uint32_t owner = w.handleWord, st = 1;
    gff_PopFindDlg(&owner, &st);
    ASSERT_EQ(st, 0u);
    ASSERT_NE(gFindDialog, nullptr);
    EXPECT_EQ(GetWindowThreadProcessId(gFindDialog, nullptr),
              GetWindowThreadProcessId(w.hwnd, nullptr));
    SetDlgItemTextW(gFindDialog, 0x480, L"needle");
    PostMessageW(gFindDialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(gFindDialog, IDOK)));
    ASSERT_TRUE(w.WaitForMessage(gFindMessage));
    std::lock_guard<std::mutex> hold(w.lock);
    auto &e = w.events.back();
    auto *fr = reinterpret_cast<FINDREPLACEW *>(e[4] << 16 | e[5]);
    EXPECT_TRUE(fr->Flags & FR_FINDNEXT);
    EXPECT_STREQ(fr->lpstrFindWhat, L"needle");
}

// The destroyed event is signalled with 0, unless 0 is its marker: then with the window, so
// that a grain that waits after the signal is not left waiting.
TEST(WindowManager, DestroyedEventsAreSignalledWithAWordOtherThanTheirMarker) {
    RegisterTestClass();
    for (uint32_t marker : {0xFFFFFFFFu, 0u}) {
        // Kept for the run: no later window's events share its addresses.
        Window &w = *new Window;
        w.destroyed.header.marker = marker;
        ASSERT_TRUE(w.Open(L"marker"));
        w.Close();
        ASSERT_TRUE(WaitForSignals(w.destroyed, 1));
        EXPECT_EQ(SignalValue(w.destroyed, 1),
                  std::vector<uint32_t>{marker == 0 ? w.handleWord : 0u});
    }
}

// Last: every window takes one of ten slots for the rest of the run.
TEST(WindowManagerSlots, TheEleventhWindowOfARunFails) {
    RegisterTestClass();
    uint32_t taken = 0;
    for (auto &s : gGraphicsWindowSlot) taken += s.handle != nullptr;
    uint32_t parent = 0, edit = 0, st = 1;
    HWND host = CreateWindowExW(0, L"static", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    parent = HandleWord(host);
    for (uint32_t i = taken; i < 10; i++) {
        gff_CreateEditWindow(&parent, &edit, &st);
        ASSERT_EQ(st, 0u) << i;
    }
    gff_CreateEditWindow(&parent, &edit, &st);
    EXPECT_EQ(st, GFX_APPLICATION_ERROR);
    Window w;
    gff_CreateMainWindow(L"MirTestWindow", L"full", &w.created, w.geometry, w.menu, &w.answer,
                         &w.request, &w.message, &w.reply, &w.destroyed, w.table, &st);
    EXPECT_EQ(st, GFX_APPLICATION_ERROR);
    EXPECT_EQ(SignalsOf(w.created), 0u);
    DestroyWindow(host);
}

}  // namespace
