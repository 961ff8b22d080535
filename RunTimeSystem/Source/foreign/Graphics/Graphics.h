// Graphics foreign functions: the window manager (window slots, window-manager threads and
// their window procedures) and the drawing, dialog and printing wrappers, which share the
// helpers declared here.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>
#include "ForeignFunctions.h"

constexpr uint32_t GFX_APPLICATION_ERROR = 0x20000000;  // status of a failed graphics call
constexpr uint32_t GFX_WINDOW_SLOTS = 10;
constexpr uint32_t GFX_GEOMETRY_WORDS = 6;
constexpr uint32_t GFX_MENU_WORDS = 656;
constexpr uint32_t GFX_MENUS = 5;
constexpr uint32_t GFX_MENU_RECORD_WORDS = 131;
constexpr uint32_t GFX_MENU_ITEMS = 10;
constexpr uint32_t GFX_MENU_ITEM_WORDS = 12;
constexpr uint32_t GFX_MENU_TEXT_UNITS = 20;
constexpr uint32_t GFX_MESSAGE_TABLE_SIZE = 0x40F;    // messages below this can be forwarded
constexpr uint32_t GFX_MESSAGE_EVENT_WORDS = 6;
constexpr uint32_t GFX_EDIT_STYLE = 0x50B001C4;
constexpr int32_t GFX_NO_REPLY = -1;                  // a reply event's value before the reply
constexpr size_t GFX_EVENT_VALUE = sizeof(EventHeader);  // first value word of an EventRecord

static_assert(GFX_EVENT_VALUE == 0x10);
static_assert(1 + GFX_MENUS * GFX_MENU_RECORD_WORDS == GFX_MENU_WORDS);
static_assert(1 + GFX_MENU_TEXT_UNITS / 2 + GFX_MENU_ITEMS * GFX_MENU_ITEM_WORDS ==
              GFX_MENU_RECORD_WORDS);

// Geometry record of a window, as the program lays it out.
struct GfxGeometry {
    uint32_t parent, height, width, y, x, style;
};
static_assert(sizeof(GfxGeometry) == 4 * GFX_GEOMETRY_WORDS);

struct GraphicsWindowSlot {
    volatile HWND handle;  // 0 free, -1 taken and not created, else the window
    wchar_t *className;
    wchar_t *title;
    GfxGeometry geometry;
    uint32_t menu[GFX_MENU_WORDS];
    void *messageEvent;
    void *replyEvent;
    void *createdEvent;
    void *destroyedEvent;
    // Words whose addresses go to a grain during WM_CREATE; they outlive the reply.
    uint32_t createAnswer[2];
};

extern "C" {
extern GraphicsWindowSlot gGraphicsWindowSlot[GFX_WINDOW_SLOTS];
extern volatile uint32_t gGraphicsTraceLevel;
extern void *gWindowRequestEvent;
extern void *gWindowAnswerEvent;
extern const uint8_t *gWindowMessageTable;
extern HWND gEditWindow;
extern WNDPROC gEditWindowProc;
extern HFONT gEditFont;
extern uint32_t gEditCaretLine;  // the edit control's caret line as its key presses move it

void GffTrace(uint32_t level, const wchar_t *format, ...);
LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

void gff_SetGraphicsDebug(const uint32_t *level);
void gff_CreateMainWindow(const wchar_t *className, const wchar_t *title, void *created,
                          const uint32_t *geometry, const uint32_t *menu, void *answer,
                          void *request, void *message, void *reply, void *destroyed,
                          const uint8_t *table, uint32_t *status);
void gff_RegisterWndClass(const wchar_t *className, const uint32_t *style,
                          const uint32_t *brush, uint32_t *status);
void gff_CreateEditWindow(const uint32_t *parent, uint32_t *edit, uint32_t *status);
}

// The register of a word that the program passes by address, 0 for a null address.
inline uint32_t In(const uint32_t *p) { return p != nullptr ? *p : 0; }
inline int32_t InInt(const uint32_t *p) { return static_cast<int32_t>(In(p)); }
template <class T>
T InHandle(const uint32_t *p) {
    return reinterpret_cast<T>(static_cast<uintptr_t>(In(p)));
}
inline void Out(uint32_t *p, uint32_t value) {
    if (p != nullptr) *p = value;
}
template <class T>
uint32_t HandleWord(T handle) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}
inline COLORREF ColourOf(const uint8_t *r, const uint8_t *g, const uint8_t *b) {
    auto byte = [](const uint8_t *p) -> uint32_t { return p != nullptr ? *p : 0; };
    return byte(r) | byte(g) << 8 | byte(b) << 16;
}

// Prints a text of the window manager on the console.
void GfxPrint(const wchar_t *format, ...);

// Signals a program's event from this thread, counted in the pending completions first.
void GfxSignal(void *event, const uint32_t *payload, uint32_t count);

// Runs work on the thread that owns the window when that is one of ours and not this thread
// (carets, capture, focus and the find dialog belong to a thread); otherwise here.
typedef uint32_t (*GfxThreadWork)(void *context);
uint32_t GfxOnWindowThread(HWND window, GfxThreadWork work, void *context);
template <class F>
uint32_t OnWindowThread(HWND window, F &&f) {
    return GfxOnWindowThread(
        window, [](void *c) -> uint32_t { return (*static_cast<F *>(c))(); }, &f);
}
// A main window of the run that still exists, or 0.
HWND GfxSomeMainWindow();

// The registered message of the find dialog, 0 until a find dialog was asked for.
extern UINT gFindMessage;
extern HWND gFindDialog;
