// The window manager: ten window slots, one window-manager thread per main window that
// creates the window and pumps its messages, the window procedure that forwards the messages
// a program asked for to its grains as events and waits for their replies, and edit controls.
//
// While a window thread waits for a grain it keeps serving messages that other threads send
// to its windows (a worker that sets a title or moves a window sends to this thread, and
// would otherwise wait for ever); such a message is not forwarded again but handled by the
// system's default procedure.
#include "Graphics.h"
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iterator>

extern "C" {
// A slot's handle passes through three states: null means free, kSlotTaken means claimed but
// without a usable handle, and any other value is a main window's handle. TakeSlot, SlotOf and
// GfxSomeMainWindow all depend on this distinction.
GraphicsWindowSlot gGraphicsWindowSlot[GFX_WINDOW_SLOTS];
volatile uint32_t gGraphicsTraceLevel = 0;
// This event, the answer event and the message table are shared by all main windows; each call of
// gff_CreateMainWindow replaces them for the windows that already exist too.
void *gWindowRequestEvent = nullptr;
void *gWindowAnswerEvent = nullptr;
const uint8_t *gWindowMessageTable = nullptr;
HWND gEditWindow = nullptr;
WNDPROC gEditWindowProc = nullptr;
HFONT gEditFont = nullptr;
// Counts from 1, whereas the edit control numbers its lines from 0.
uint32_t gEditCaretLine = 1;
uint32_t gEditCaretNow = 0;
uint32_t gEditCaretBefore = 0;
}

UINT gFindMessage = 0;
// While this is not null, each window thread offers its queued messages to the dialog before
// dispatching them.
HWND gFindDialog = nullptr;

namespace {

// An address that no real window has. It keeps a slot reserved between the claim and the moment
// the handle is known, and lookups must skip it.
const HWND kSlotTaken = reinterpret_cast<HWND>(-1);

// The message by which work reaches the thread that owns a window.
UINT gRunOnThreadMessage = 0;
INIT_ONCE gRunOnThreadOnce = INIT_ONCE_STATIC_INIT;

// Set while this window thread waits for a grain's reply.
thread_local bool tForwardPending = false;

// Lives on the stack of the thread that asks for the work. That is enough because SendMessageW
// returns only after the window's thread has handled the message.
struct ThreadWork {
    GfxThreadWork work;
    void *context;
};

BOOL CALLBACK RegisterRunOnThreadMessage(PINIT_ONCE, PVOID, PVOID *) {
    gRunOnThreadMessage = RegisterWindowMessageW(L"MirvaldoRunOnWindowThread");
    return TRUE;
}

// Registers the message number on first use, whichever thread comes first. The window procedures
// read gRunOnThreadMessage directly, so this has to be called before a window that relies on it is
// created.
UINT RunOnThreadMessage() {
    InitOnceExecuteOnce(&gRunOnThreadOnce, RegisterRunOnThreadMessage, nullptr, nullptr);
    return gRunOnThreadMessage;
}

// The word is volatile because another thread writes it while WaitForReply polls it; each pass of
// the loop must read memory again.
volatile int32_t *ValueWord(void *event) {
    return reinterpret_cast<volatile int32_t *>(static_cast<uint8_t *>(event) + GFX_EVENT_VALUE);
}

void ResetReply(void *event) {
    if (event != nullptr) RTSEventResetNative(event);
}

// Waits until a grain replies through the event, serving messages sent to this thread
// meanwhile, and returns the reply's value (the address of a word of the grain's).
uint32_t WaitForReply(void *event) {
    if (event == nullptr) return 0;
    bool saved = tForwardPending;
    // From here on WndProc sends ordinary messages to the default procedure, so a message served
    // during the wait cannot start a second forward on the same reply event. The old value is put
    // back at the end, so that an inner wait does not clear the flag of an outer one.
    tForwardPending = true;
    uint32_t spins = 0;
    while (*ValueWord(event) == GFX_NO_REPLY) {
        MSG m;
        // Called for its side effect: the peek delivers pending sent messages to their window
        // procedures. Posted messages stay in the queue for the main loop. Serving a message can
        // take a while, hence the second look at the value right after it.
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        if (*ValueWord(event) != GFX_NO_REPLY) break;
        // The first 64 passes only yield the processor, which keeps quick replies quick. After
        // that each pass sleeps for at most 1 ms or until a sent message arrives. The timeout is
        // needed because a reply changes a word in memory and does not wake this wait.
        if (spins < 64) {
            spins++;
            SwitchToThread();
        } else {
            MsgWaitForMultipleObjectsEx(0, nullptr, 1, QS_SENDMESSAGE, 0);
        }
    }
    tForwardPending = saved;
    return static_cast<uint32_t>(*ValueWord(event));
}

// The word that a reply addresses, 0 for no address.
uint32_t ReplyWord(uint32_t address) {
    return address != 0 ? *reinterpret_cast<const volatile uint32_t *>(address) : 0;
}

GraphicsWindowSlot *SlotOf(HWND window) {
    for (GraphicsWindowSlot &s : gGraphicsWindowSlot)
        if (s.handle == window && window != nullptr && window != kSlotTaken) return &s;
    return nullptr;
}

// Claims a slot by swapping null for kSlotTaken in one atomic step, so two threads creating
// windows at the same time cannot get the same index. Returns -1 when no slot is free.
int32_t TakeSlot() {
    for (uint32_t i = 0; i < GFX_WINDOW_SLOTS; i++)
        if (InterlockedCompareExchangePointer(
                reinterpret_cast<void *volatile *>(&gGraphicsWindowSlot[i].handle), kSlotTaken,
                nullptr) == nullptr)
            return static_cast<int32_t>(i);
    return -1;
}

// Null text becomes an empty string, so a null result means only that memory ran out. The caller
// owns the copy.
wchar_t *HeapCopy(const wchar_t *text) {
    if (text == nullptr) text = L"";
    size_t n = wcslen(text);
    auto *copy = static_cast<wchar_t *>(malloc((n + 1) * sizeof(wchar_t)));
    if (copy != nullptr) wmemcpy(copy, text, n + 1);
    return copy;
}

// A menu text from its 20-unit field, terminated within the field.
void MenuText(const uint32_t *field, wchar_t (&text)[GFX_MENU_TEXT_UNITS + 1]) {
    auto units = reinterpret_cast<const wchar_t *>(field);
    uint32_t n = 0;
    while (n < GFX_MENU_TEXT_UNITS && units[n] != 0) {
        text[n] = units[n];
        n++;
    }
    text[n] = 0;
}

// Word 0 of the menu block is the number of menus, and the records of fixed size follow it. Unused
// item places still take up room in a record.
const uint32_t *MenuRecord(const uint32_t *menu, uint32_t i) {
    return menu + 1 + i * GFX_MENU_RECORD_WORDS;
}
// A menu record holds its item count in word 0 and its title in words 1 to 10 (20 units, two to a
// word), so item 0 starts at word 11.
const uint32_t *ItemRecord(const uint32_t *menuRecord, uint32_t j) {
    return menuRecord + 1 + GFX_MENU_TEXT_UNITS / 2 + j * GFX_MENU_ITEM_WORDS;
}

HMENU create_menubar(const uint32_t *menu) {
    HMENU bar = CreateMenu();
    if (bar == nullptr) return nullptr;
    // The counts come from the program, so they are cut to the sizes of the arrays; a larger count
    // would read past the slot's menu block.
    uint32_t menus = menu[0] < GFX_MENUS ? menu[0] : GFX_MENUS;
    for (uint32_t i = 0; i < menus; i++) {
        const uint32_t *m = MenuRecord(menu, i);
        HMENU popup = CreatePopupMenu();
        if (popup == nullptr) continue;
        uint32_t items = m[0] < GFX_MENU_ITEMS ? m[0] : GFX_MENU_ITEMS;
        for (uint32_t j = 0; j < items; j++) {
            const uint32_t *item = ItemRecord(m, j);
            wchar_t text[GFX_MENU_TEXT_UNITS + 1];
            MenuText(item + 1, text);
            // Word 0 of an item is passed as the Windows menu flags and word 11 as the command id;
            // the text lies between them in words 1 to 10. The id comes back in the low word of
            // wParam when the user picks the item.
            AppendMenuW(popup, item[0], item[11], text);
        }
        wchar_t title[GFX_MENU_TEXT_UNITS + 1];
        MenuText(m + 1, title);
        // Once attached, the popup belongs to the bar and is destroyed along with it.
        AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), title);
    }
    return bar;
}

void TraceMenu(const uint32_t *menu) {
    GffTrace(7, L"menucnt = %u", menu[0]);
    uint32_t menus = menu[0] < GFX_MENUS ? menu[0] : GFX_MENUS;
    for (uint32_t i = 0; i < menus; i++) {
        const uint32_t *m = MenuRecord(menu, i);
        wchar_t title[GFX_MENU_TEXT_UNITS + 1];
        MenuText(m + 1, title);
        GffTrace(7, L"menuname = %s", title);
        GffTrace(7, L"itemcnt = %u", m[0]);
        uint32_t items = m[0] < GFX_MENU_ITEMS ? m[0] : GFX_MENU_ITEMS;
        for (uint32_t j = 0; j < items; j++) {
            const uint32_t *item = ItemRecord(m, j);
            wchar_t text[GFX_MENU_TEXT_UNITS + 1];
            MenuText(item + 1, text);
            GffTrace(7, L"itemname = %s", text);
            GffTrace(7, L"type = %u", item[0]);
            GffTrace(7, L"label = %u", item[11]);
        }
    }
    // A key to the type numbers printed above.
    GffTrace(7, L"STRING=%u SEPARATOR=%u, POPUP=%u", 0u, 2048u, 16u);
}

// Runs one main window from creation to its end. Windows delivers a window's messages to the
// thread that created it, so creation and the message loop have to stay together on this thread.
unsigned long __stdcall WindowManagerThread(void *argument) {
    TlsSetValue(TLS_INDEX_THREADID, reinterpret_cast<void *>(THREADID_FOREIGN_HELPER));
    GraphicsWindowSlot &slot = gGraphicsWindowSlot[reinterpret_cast<uintptr_t>(argument)];
    RunOnThreadMessage();
    GffTrace(5, L"WindowManagerThread: top");
    GffTrace(5, L"WindowManagerThread: create_menubar");
    HMENU bar = create_menubar(slot.menu);
    if (bar == nullptr) GfxPrint(L"WindowsThread failed to create menu\n");
    GffTrace(5, L"WindowManagerThread: CreateWindow");
    const GfxGeometry &g = slot.geometry;
    HWND window = CreateWindowExW(0, slot.className, slot.title, g.style,
                                  static_cast<int>(g.x), static_cast<int>(g.y),
                                  static_cast<int>(g.width), static_cast<int>(g.height),
                                  reinterpret_cast<HWND>(static_cast<uintptr_t>(g.parent)), bar,
                                  nullptr, nullptr);
    if (window == nullptr) GfxPrint(L"WindowsThread failed to create window\n");
    // Stored before the created event is signalled, so a grain that wakes on the event finds the
    // window in its slot. A failed creation stores null, which makes the slot free again.
    slot.handle = window;
    GffTrace(5, L"WindowManagerThread: hwnd : %x", HandleWord(window));
    const uint32_t created = FFSignalWord(slot.createdEvent, HandleWord(window));
    GfxSignal(slot.createdEvent, &created, 1);
    if (window == nullptr) return 0;
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    MSG m;
    for (;;) {
        BOOL got = GetMessageW(&m, nullptr, 0, 0);
        // GetMessageW gives 0 for the quit message that WndProc posts on WM_DESTROY; that is how
        // this thread normally ends.
        if (got == 0) break;
        if (got == -1) {
            GfxPrint(L"WindowManager: erroneous return, quitting\n");
            break;
        }
        // One read into a local, so that the null test and the call use the same handle even if
        // another thread changes the global in between. A message the dialog has consumed must not
        // be dispatched a second time.
        HWND find = gFindDialog;
        if (find != nullptr && IsDialogMessageW(find, &m)) continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}

// Forwards a message to the grains and waits for the reply: true when the reply asks the
// window procedure to return 0.
bool Forward(GraphicsWindowSlot &slot, const uint32_t (&event)[GFX_MESSAGE_EVENT_WORDS]) {
    // The reset must come before the signal. A value left from the last reply would end the wait
    // at once, and a reset after the signal could wipe out a fast reply and leave this thread
    // waiting.
    ResetReply(slot.replyEvent);
    GfxSignal(slot.messageEvent, event, GFX_MESSAGE_EVENT_WORDS);
    return ReplyWord(WaitForReply(slot.replyEvent)) == 1;
}

// Performs a foreign call, chosen by number, on the current thread, which then owns the window it
// creates. The status is not passed on; failure shows as a result of 0.
uint32_t CallByFFNum(uint32_t number, HWND window) {
    if (number == 1007) {
        uint32_t parent = HandleWord(window), edit = 0, status = 0;
        gff_CreateEditWindow(&parent, &edit, &status);
        return edit;
    }
    GffTrace(5, L"CallByFFNum : no such foreign function\n");
    return 0;
}

LRESULT CreateRequest(GraphicsWindowSlot &slot, HWND window, UINT message) {
    GffTrace(5, L"WndProc : WM_CREATE iMsg %u", message);
    GffTrace(5, L"WndProc : WM_CREATE signal sig1 %u", message);
    slot.createAnswer[0] = HandleWord(window);
    // Cleared before the grain can see the answer, so that it cannot replay an old request.
    ResetReply(gWindowRequestEvent);
    // The grain receives an address, not the value, so the answer is kept in the slot, where it
    // outlives this call.
    const uint32_t handleAddress = reinterpret_cast<uint32_t>(&slot.createAnswer[0]);
    GfxSignal(gWindowAnswerEvent, &handleAddress, 1);
    GffTrace(5, L"WndProc : WM_CREATE wait sig2");
    uint32_t request = ReplyWord(WaitForReply(gWindowRequestEvent));
    if (request != 0) {
        GffTrace(5, L"WndProc : WM_CREATE sig2 %u", request);
        slot.createAnswer[1] = CallByFFNum(request, window);
        const uint32_t answerAddress = reinterpret_cast<uint32_t>(&slot.createAnswer[1]);
        GfxSignal(gWindowAnswerEvent, &answerAddress, 1);
    }
    GffTrace(5, L"WndProc : WM_CREATE done");
    return 0;
}

LRESULT RunWork(LPARAM lParam) {
    auto *w = reinterpret_cast<ThreadWork *>(lParam);
    return w != nullptr ? static_cast<LRESULT>(w->work(w->context)) : 0;
}

}  // namespace

// Output is cut at 255 characters. _vsnwprintf leaves a full buffer without a terminator, so the
// last element is set by hand. The finished text is printed through %ls so that a percent sign in
// it is not read as a format.
void GfxPrint(const wchar_t *format, ...) {
    wchar_t text[256];
    va_list args;
    va_start(args, format);
    _vsnwprintf(text, std::size(text) - 1, format, args);
    va_end(args);
    text[std::size(text) - 1] = 0;
    RTSC_ConsoleLockStream();
    RTSC_wprintf(L"%ls", text);
    fflush(stdout);
    RTSC_ConsoleUnlockStream();
}

void GfxSignal(void *event, const uint32_t *payload, uint32_t count) {
    if (event == nullptr) return;
    // Counted before the signal, so that whoever wakes on the event already sees it in the count.
    // A null event is neither counted nor signalled.
    __atomic_fetch_add(&gPendingForeignCompletions, 1, __ATOMIC_SEQ_CST);
    RTSEventSignalNative(event, payload, count);
}

// Runs work on the thread that owns the window and returns its result; the caller blocks until it
// is done. If the window is null, gone, already owned by this thread or served by a foreign window
// procedure, the work runs directly on the calling thread.
uint32_t GfxOnWindowThread(HWND window, GfxThreadWork work, void *context) {
    if (window != nullptr && IsWindow(window)) {
        DWORD owner = GetWindowThreadProcessId(window, nullptr);
        auto proc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
        // Only WndProc and EditProc know the private message. Another procedure would ignore it,
        // and the work would silently not be done.
        if (owner != GetCurrentThreadId() && (proc == WndProc || proc == EditProc)) {
            ThreadWork w{work, context};
            return static_cast<uint32_t>(
                SendMessageW(window, RunOnThreadMessage(), 0, reinterpret_cast<LPARAM>(&w)));
        }
    }
    return work(context);
}

HWND GfxSomeMainWindow() {
    for (GraphicsWindowSlot &s : gGraphicsWindowSlot) {
        HWND w = s.handle;
        // A slot keeps its handle after the window is destroyed, so the handle has to be checked
        // with Windows too.
        if (w != nullptr && w != kSlotTaken && IsWindow(w) &&
            reinterpret_cast<WNDPROC>(GetWindowLongPtrW(w, GWLP_WNDPROC)) == WndProc)
            return w;
    }
    return nullptr;
}

// Has a small format language of its own, not that of printf: %d and %u both print unsigned, so -1
// appears as 4294967295; %f expects a pointer to a float; any letter not listed takes a pointer to
// a character and prints that one character. Widths and %% are not supported.
extern "C" void GffTrace(uint32_t level, const wchar_t *format, ...) {
    if (level > gGraphicsTraceLevel) return;
    va_list args;
    va_start(args, format);
    for (const wchar_t *p = format; *p != 0; p++) {
        if (*p != L'%') {
            wprintf(L"%lc", *p);
            continue;
        }
        p++;
        switch (*p) {
        case 0:
            // A lone percent sign at the end: stepping back lets the loop's own increment land on
            // the terminator and stop, instead of running past it.
            p--;
            break;
        case L'd':
        case L'u':
            wprintf(L"%u", va_arg(args, unsigned));
            break;
        case L'x':
            wprintf(L"%x", va_arg(args, unsigned));
            break;
        case L's': {
            const wchar_t *s = va_arg(args, const wchar_t *);
            wprintf(L"%ls", s != nullptr ? s : L"");
            break;
        }
        case L'f':
            wprintf(L"%f", static_cast<double>(*va_arg(args, const float *)));
            break;
        default:
            wprintf(L"%lc", *va_arg(args, const wchar_t *));
            break;
        }
    }
    va_end(args);
    wprintf(L"\n");
    fflush(stdout);
}

extern "C" void gff_SetGraphicsDebug(const uint32_t *level) {
    if (level != nullptr) gGraphicsTraceLevel = *level;
}

extern "C" void gff_CreateMainWindow(const wchar_t *className, const wchar_t *title,
                                     void *created, const uint32_t *geometry,
                                     const uint32_t *menu, void *answer, void *request,
                                     void *message, void *reply, void *destroyed,
                                     const uint8_t *table, uint32_t *status) {
    gWindowMessageTable = table;
    gWindowAnswerEvent = answer;
    gWindowRequestEvent = request;
    Out(status, 0);
    // The slots start free (static storage) and a run never gives one back.
    int32_t index = TakeSlot();
    if (index < 0) {
        Out(status, GFX_APPLICATION_ERROR);
        return;
    }
    GffTrace(5, L"idx = %u", static_cast<uint32_t>(index));
    GraphicsWindowSlot &slot = gGraphicsWindowSlot[index];
    // The texts, geometry and menu are copied because the new thread reads them after this
    // function may have returned and the caller's memory may have changed.
    slot.className = HeapCopy(className);
    slot.title = HeapCopy(title);
    if (geometry != nullptr) memcpy(&slot.geometry, geometry, sizeof slot.geometry);
    if (menu != nullptr)
        memcpy(slot.menu, menu, sizeof slot.menu);
    else
        memset(slot.menu, 0, sizeof slot.menu);
    slot.messageEvent = message;
    slot.replyEvent = reply;
    slot.createdEvent = created;
    slot.destroyedEvent = destroyed;
    GffTrace(5, L"classname=%s appname=%s", slot.className, slot.title);
    if (gGraphicsTraceLevel >= 7) TraceMenu(slot.menu);
    // Makes sure the message number is set before the new thread's window procedure compares
    // against it.
    RunOnThreadMessage();
    HANDLE thread = CreateThread(nullptr, 0, WindowManagerThread,
                                 reinterpret_cast<void *>(static_cast<uintptr_t>(index)), 0,
                                 nullptr);
    if (thread != nullptr) {
        // Closing the handle does not stop the thread; it only gives up a reference that nobody
        // here needs.
        CloseHandle(thread);
        return;
    }
    GffTrace(5, L"ff_CreateWindow : CreateThread returns NULL");
    // Without this signal a grain waiting for the window would never wake. The status stays 0 in
    // this case, so the created event is the only report of the failure.
    const uint32_t failed = FFSignalWord(created, 0);
    GfxSignal(created, &failed, 1);
}

extern "C" void gff_RegisterWndClass(const wchar_t *className, const uint32_t *style,
                                     const uint32_t *brush, uint32_t *status) {
    WNDCLASSW c{};
    c.style = In(style);
    c.lpfnWndProc = WndProc;
    c.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
    c.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    c.hbrBackground = static_cast<HBRUSH>(GetStockObject(InInt(brush)));
    c.lpszClassName = className;
    // RegisterClassW also fails when the class name is already registered, so registering a name
    // twice reports an error.
    Out(status, className != nullptr && RegisterClassW(&c) != 0 ? 0 : GFX_APPLICATION_ERROR);
}

extern "C" LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Tested before tForwardPending, so that work from other threads still runs while this thread
    // waits for a grain. The test for 0 keeps message 0 from being taken for work while no number
    // is registered.
    if (message == gRunOnThreadMessage && message != 0) return RunWork(lParam);
    if (tForwardPending) return DefWindowProcW(window, message, wParam, lParam);
    GraphicsWindowSlot *slot = SlotOf(window);
    if (slot == nullptr) {
        GfxPrint(L"WndProc: didn't find window %X\n", HandleWord(window));
        return DefWindowProcW(window, message, wParam, lParam);
    }
    // Both parameters are split into 16-bit halves, high half first: a wParam of 0x00010002
    // arrives as 1, then 2.
    const uint32_t event[GFX_MESSAGE_EVENT_WORDS] = {
        HandleWord(window),
        message,
        static_cast<uint32_t>(HIWORD(wParam)),
        static_cast<uint32_t>(LOWORD(wParam)),
        static_cast<uint32_t>(HIWORD(lParam)),
        static_cast<uint32_t>(LOWORD(lParam)),
    };
    if (message == WM_CREATE) return CreateRequest(*slot, window, message);
    if (message == WM_DESTROY) {
        GffTrace(5, L"WndProc : WM_DESTROY iMsg %u ", message);
        // Forwarded whatever the message table says, and the reply's value is ignored. The
        // destroyed event follows only after the grain has replied.
        Forward(*slot, event);
        PostQuitMessage(0);
        // 0, or the window where 0 is the event's marker.
        uint32_t gone = FFSignalWord(slot->destroyedEvent, 0);
        if (gone != 0) gone = HandleWord(window);
        GfxSignal(slot->destroyedEvent, &gone, 1);
        return 0;
    }
    if (message == 0x401) return 0;
    // The range test must come first: message numbers can lie above the table, and the other two
    // tests would then index outside it.
    bool selected = message < GFX_MESSAGE_TABLE_SIZE && gWindowMessageTable != nullptr &&
                    gWindowMessageTable[message] != 0;
    // The find dialog's notification has a number of its own above the table.
    if (message == gFindMessage && message != 0) selected = true;
    // Only a reply word of 1 suppresses the default handling; after any other reply Windows treats
    // the message as usual.
    if (selected && Forward(*slot, event)) return 0;
    return DefWindowProcW(window, message, wParam, lParam);
}

// Has to run on the thread that will pump the control's messages. The slot only supplies an index:
// its handle stays at kSlotTaken, so searches for main windows pass over it.
extern "C" void gff_CreateEditWindow(const uint32_t *parent, uint32_t *edit, uint32_t *status) {
    Out(status, 0);
    int32_t index = TakeSlot();
    if (index < 0) {
        Out(status, GFX_APPLICATION_ERROR);
        return;
    }
    GraphicsWindowSlot &slot = gGraphicsWindowSlot[index];
    GffTrace(5, L"gff_CreateEditWindow top=%u idx=%u", In(parent), static_cast<uint32_t>(index));
    slot.className = HeapCopy(L"edit");
    slot.title = nullptr;
    RunOnThreadMessage();
    // The control starts with zero size, so it cannot be seen until it is given one. For a child
    // window the menu parameter carries the control's id, here the slot index.
    HWND window = CreateWindowExW(0, L"edit", nullptr, GFX_EDIT_STYLE, 0, 0, 0, 0,
                                  InHandle<HWND>(parent),
                                  reinterpret_cast<HMENU>(static_cast<uintptr_t>(index)),
                                  nullptr, nullptr);
    if (window == nullptr) {
        Out(edit, 0);
        Out(status, GFX_APPLICATION_ERROR);
        return;
    }
    // EditProc takes the control's place in front and passes messages on to the procedure saved
    // here.
    gEditWindowProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditProc)));
    gEditWindow = window;
    Out(edit, HandleWord(window));
    GffTrace(5, L"gff_CreateEditWindow %u", HandleWord(window));
    // A limit of 0 lifts the control's default text limit to the largest it supports.
    SendMessageW(window, EM_LIMITTEXT, 0, 0);
    LOGFONTW font{};
    GetObjectW(GetStockObject(SYSTEM_FONT), sizeof font, &font);
    gEditFont = CreateFontIndirectW(&font);
    // The control uses this handle without owning or copying the font, so the font must not be
    // deleted while the control lives.
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(gEditFont), 0);
    GffTrace(5, L"gff_CreateEditWindow done");
}

namespace {

// EM_GETSEL returns the selection's end in its high word, so positions are meaningful only up to
// 65535.
uint32_t CaretPosition(HWND window) {
    return HIWORD(static_cast<DWORD>(SendMessageW(window, EM_GETSEL, 0, 0)));
}
uint32_t LineOf(HWND window, uint32_t position) {
    return static_cast<uint32_t>(SendMessageW(window, EM_LINEFROMCHAR, position, 0));
}

int32_t EditLineStep(HWND window, uint32_t key) {
    uint32_t c = CaretPosition(window);
    uint32_t here = LineOf(window, c);
    uint32_t there = LineOf(window, key == VK_RIGHT ? c + 2 : c - 1);
    return there > here ? 1 : there < here ? -1 : 0;
}

void UpdateCaretLine(HWND window, uint32_t key) {
    gEditCaretNow = CaretPosition(window);
    // Position 0 can only be on the first line, so this puts the running count right again
    // whenever the caret is there.
    if (gEditCaretNow == 0) gEditCaretLine = 1;
    switch (key) {
    case VK_BACK:
    case VK_UP:
        if (gEditCaretLine != 1) gEditCaretLine--;
        break;
    case VK_RETURN:
    case VK_DOWN:
        gEditCaretLine++;
        break;
    case VK_LEFT:
    case VK_RIGHT:
        gEditCaretLine += EditLineStep(window, key);
        break;
    case VK_PRIOR: {
        // The order matters: LineOf sends a message that re-enters EditProc, which copies
        // gEditCaretNow over gEditCaretBefore. The old position is therefore handed over in the
        // first call, before it is lost.
        uint32_t a = LineOf(window, gEditCaretBefore), b = LineOf(window, gEditCaretNow);
        gEditCaretLine += a - b;
        if (b >= a) gEditCaretLine -= 0x10000;
        break;
    }
    case VK_NEXT: {
        uint32_t a = LineOf(window, gEditCaretBefore), b = LineOf(window, gEditCaretNow);
        GfxPrint(L"%u %u %u %u \n", gEditCaretBefore, a, gEditCaretNow, b);
        gEditCaretLine += b - a;
        if (b <= a) gEditCaretLine += 0x10000;
        break;
    }
    default:
        break;
    }
    GffTrace(5, L"EditProc : WM_KEYDOWN ev= %x line=%u", key, gEditCaretLine);
}

}  // namespace

extern "C" LRESULT CALLBACK EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == gRunOnThreadMessage && message != 0) return RunWork(lParam);
    // Runs before the control handles the key, so the caret position read there is the one from
    // before the key takes effect.
    if (message == WM_KEYDOWN) UpdateCaretLine(window, LOWORD(wParam));
    // Copied after the update, so that the next key press can still compare with the caret
    // position of this one.
    gEditCaretBefore = gEditCaretNow;
    return CallWindowProcW(gEditWindowProc, window, message, wParam, lParam);
}
