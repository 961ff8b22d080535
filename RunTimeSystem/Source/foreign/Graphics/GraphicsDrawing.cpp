// The drawing wrappers: device contexts, pens, brushes, lines, shapes, text, fonts, mapping
// modes, and the window functions that work on the edit control when given no window. Every
// argument is the address of a program word; results go back through out-words.
#include <cmath>
#include <cstdlib>
#include <iterator>
#include "Graphics.h"

namespace {

// Callers pass the failure condition, not the success: true becomes the program's error status and
// false 0.
uint32_t App(bool failed) { return failed ? GFX_APPLICATION_ERROR : 0; }

// Lets the program pass 0 for the edit control instead of keeping its handle.
HWND WindowOrEdit(const uint32_t *window) {
    HWND w = InHandle<HWND>(window);
    return w != nullptr ? w : gEditWindow;
}

// The shared paint record of every window.
PAINTSTRUCT gPaint;

}  // namespace

extern "C" {

// A window word of 0 is replaced by the edit control's handle and written back, so the program's
// next call names the control directly. SendMessageW returns only after the window procedure has
// handled the message, so the worker waits for the window's thread.
void gff_SendMessage(uint32_t *window, const uint32_t *message, const uint32_t *wParam,
                     const uint32_t *lParam, uint32_t *result) {
    HWND w = InHandle<HWND>(window);
    if (w == nullptr) {
        w = gEditWindow;
        Out(window, HandleWord(w));
    }
    Out(result, static_cast<uint32_t>(SendMessageW(w, In(message), In(wParam), In(lParam))));
}

// Blocks the calling worker until the user answers. There is no status word: a result of 0 is the
// failure.
void gff_MessageBox(const uint32_t *window, const wchar_t *text, const wchar_t *caption,
                    const uint32_t *type, uint32_t *result) {
    Out(result, static_cast<uint32_t>(MessageBoxW(InHandle<HWND>(window), text, caption, In(type))));
}

void gff_SetWindowText(const uint32_t *window, const wchar_t *text, uint32_t *status) {
    // A leading byte-order mark is skipped so that it does not become part of the title or the
    // edited text.
    if (text != nullptr && text[0] == 0xFEFF) text++;
    Out(status, App(SetWindowTextW(WindowOrEdit(window), text) != 1));
}

// Reads the edit control whatever window is passed. The text starts at buffer[1] and unit 0 is
// left unwritten but counted: with capacity 10 and the text "abc", GetWindowTextW gets room for 9
// units, n is 3 and the length is 4. An empty text cannot be told from a failure: both give length
// 1 and the error status.
void gff_GetWindowText(uint32_t, wchar_t *buffer, const uint32_t *capacity, uint32_t *length,
                       uint32_t *status) {
    GffTrace(5, L"gff_GetWindowText : top");
    int32_t room = InInt(capacity);
    int n = 0;
    // Room for at least two units is needed, one for the skipped unit and one for the terminator
    // that GetWindowTextW writes.
    if (buffer != nullptr && room > 1) n = GetWindowTextW(gEditWindow, buffer + 1, room - 1);
    Out(length, static_cast<uint32_t>(n + 1));
    GffTrace(5, L"gff_GetWindowText : retlen = %u", static_cast<uint32_t>(n + 1));
    Out(status, App(n == 0));
}

// Windows sets the focus only for windows of the calling thread's own message queue, so the call
// is carried over to the window's thread. Its result is dropped and the status is 0 in every case.
void gff_SetFocus(const uint32_t *window, uint32_t *status) {
    HWND w = InHandle<HWND>(window);
    OnWindowThread(w, [w] {
        SetFocus(w);
        return 0u;
    });
    Out(status, 0);
}

// The coordinates are read as signed, so the word 0xFFFFFFF6 means -10, a place left of or above
// the origin.
void gff_MoveWindow(const uint32_t *window, const uint32_t *x, const uint32_t *y,
                    const uint32_t *width, const uint32_t *height, const uint32_t *repaint,
                    uint32_t *status) {
    Out(status, App(!MoveWindow(InHandle<HWND>(window), InInt(x), InInt(y), InInt(width),
                                InInt(height), InInt(repaint))));
}

// The window argument is ignored and the font goes to the edit control. The control does not take
// ownership, so the program must keep the font until another one is set.
void gff_SetFont(uint32_t, const uint32_t *font, uint32_t *status) {
    SendMessageW(gEditWindow, WM_SETFONT, In(font), 0);
    // The message above was sent with a redraw flag of 0, so the repaint is requested here, with
    // the background erased.
    InvalidateRect(gEditWindow, nullptr, TRUE);
    Out(status, 0);
}

// Mode 1 begins painting and stores the device context, mode 2 ends it. The paint record stays in
// gPaint between the two calls, so each begin must be followed by its end before another window
// begins.
void gff_BeginEndPaint(const uint32_t *window, uint32_t *dc, const uint32_t *mode,
                       uint32_t *status) {
    HWND w = InHandle<HWND>(window);
    switch (In(mode)) {
    case 1:
        Out(dc, HandleWord(BeginPaint(w, &gPaint)));
        break;
    case 2:
        EndPaint(w, &gPaint);
        break;
    default:
        Out(status, GFX_APPLICATION_ERROR);
        return;
    }
    // In mode 2 the status comes from the program's own dc word, so that word must still hold the
    // context from mode 1.
    Out(status, App(In(dc) == 0));
}

// Moves the current position from which gff_LineTo and the other "To" calls start; the old
// position is not returned.
void gff_MoveToEx(const uint32_t *dc, const uint32_t *x, const uint32_t *y, uint32_t *status) {
    Out(status, App(!MoveToEx(InHandle<HDC>(dc), InInt(x), InInt(y), nullptr)));
}

void gff_LineTo(const uint32_t *dc, const uint32_t *x, const uint32_t *y, uint32_t *status) {
    Out(status, App(!LineTo(InHandle<HDC>(dc), InInt(x), InInt(y))));
}

// The program owns the brush and gives it back through gff_DeleteObject. Red goes into the low
// byte, so 255, 128, 0 becomes 0x0080FF.
void gff_CreateSolidBrush(const uint8_t *r, const uint8_t *g, const uint8_t *b, uint32_t *brush,
                          uint32_t *status) {
    HBRUSH h = CreateSolidBrush(ColourOf(r, g, b));
    Out(brush, HandleWord(h));
    Out(status, App(h == nullptr));
}

// A window of 0 gives the context of the whole screen. The context must go back through
// gff_ReleaseDC, with the same window and on the same thread.
void gff_GetDC(const uint32_t *window, uint32_t *dc, uint32_t *status) {
    HDC h = GetDC(InHandle<HWND>(window));
    Out(dc, HandleWord(h));
    Out(status, App(h == nullptr));
}

void gff_ReleaseDC(const uint32_t *window, const uint32_t *dc, uint32_t *status) {
    Out(status, App(ReleaseDC(InHandle<HWND>(window), InHandle<HDC>(dc)) != 1));
}

// For contexts that were created, such as the one from gff_GetPrinterDC; those from gff_GetDC are
// released instead.
void gff_DeleteDC(const uint32_t *dc, uint32_t *status) {
    Out(status, App(DeleteDC(InHandle<HDC>(dc)) != 1));
}

// The right and bottom edges are not filled: left 10 and right 20 paint columns 10 to 19.
void gff_DrawRect(const uint32_t *dc, const uint32_t *left, const uint32_t *top,
                  const uint32_t *right, const uint32_t *bottom, const uint32_t *brush,
                  uint32_t *status) {
    RECT r;
    SetRect(&r, InInt(left), InInt(top), InInt(right), InInt(bottom));
    Out(status, App(FillRect(InHandle<HDC>(dc), &r, InHandle<HBRUSH>(brush)) != 1));
}

// The program should keep the previous object and select it back before it deletes the new one.
// The status is 0 in every case, so a failure shows only as a previous object of 0.
void gff_SelectObject(const uint32_t *dc, const uint32_t *object, uint32_t *previous,
                      uint32_t *status) {
    Out(previous, HandleWord(SelectObject(InHandle<HDC>(dc), InHandle<HGDIOBJ>(object))));
    Out(status, 0);
}

// The object must not be selected in any device context at this point.
void gff_DeleteObject(const uint32_t *object, uint32_t *status) {
    Out(status, App(DeleteObject(InHandle<HGDIOBJ>(object)) != 1));
}

// Windows draws a pen of width 0 one pixel wide in any mapping mode, and dashed or dotted styles
// need a width of at most 1.
void gff_CreatePen(const uint32_t *style, const uint32_t *width, const uint8_t *r,
                   const uint8_t *g, const uint8_t *b, uint32_t *pen, uint32_t *status) {
    HPEN h = CreatePen(InInt(style), InInt(width), ColourOf(r, g, b));
    Out(pen, HandleWord(h));
    Out(status, App(h == nullptr));
}

// Draws the outline with the selected pen and fills the inside with the selected brush, unlike
// gff_DrawRect, which takes its brush as an argument.
void gff_Rectangle(const uint32_t *dc, const uint32_t *left, const uint32_t *top,
                   const uint32_t *right, const uint32_t *bottom, uint32_t *status) {
    Out(status, App(Rectangle(InHandle<HDC>(dc), InInt(left), InInt(top), InInt(right),
                              InInt(bottom)) != 1));
}

void gff_Ellipse(const uint32_t *dc, const uint32_t *left, const uint32_t *top,
                 const uint32_t *right, const uint32_t *bottom, uint32_t *status) {
    Out(status, App(Ellipse(InHandle<HDC>(dc), InInt(left), InInt(top), InInt(right),
                            InInt(bottom)) != 1));
}

// The length is counted in units without the terminator; a null text is drawn as an empty one.
void gff_TextOut(const uint32_t *dc, const uint32_t *x, const uint32_t *y, const wchar_t *text,
                 uint32_t *status) {
    int n = text != nullptr ? static_cast<int>(wcslen(text)) : 0;
    Out(status, App(TextOutW(InHandle<HDC>(dc), InInt(x), InInt(y), text != nullptr ? text : L"",
                             n) != 1));
}

// The status is 0 even for an index the device does not support; the value is then 0.
void gff_GetDeviceCaps(const uint32_t *dc, const uint32_t *index, uint32_t *value,
                       uint32_t *status) {
    Out(value, static_cast<uint32_t>(GetDeviceCaps(InHandle<HDC>(dc), InInt(index))));
    Out(status, 0);
}

// Success returns the previous mode, which is nonzero, so 0 can stand for failure.
void gff_SetMapMode(const uint32_t *dc, const uint32_t *mode, uint32_t *status) {
    Out(status, App(SetMapMode(InHandle<HDC>(dc), InInt(mode)) == 0));
}

// The two extents count only in the isotropic and anisotropic mapping modes, so gff_SetMapMode
// comes first. In isotropic mode the window extent must be set before the viewport extent, which
// Windows adjusts to keep the units square.
void gff_SetWindowExtEx(const uint32_t *dc, const uint32_t *x, const uint32_t *y,
                        uint32_t *status) {
    Out(status, App(SetWindowExtEx(InHandle<HDC>(dc), InInt(x), InInt(y), nullptr) != 1));
}

void gff_SetViewportExtEx(const uint32_t *dc, const uint32_t *x, const uint32_t *y,
                          uint32_t *status) {
    Out(status, App(SetViewportExtEx(InHandle<HDC>(dc), InInt(x), InInt(y), nullptr) != 1));
}

// The viewport origin is in device units and, unlike the extents, takes effect in every mapping
// mode.
void gff_SetViewportOrgEx(const uint32_t *dc, const uint32_t *x, const uint32_t *y,
                          uint32_t *status) {
    Out(status, App(SetViewportOrgEx(InHandle<HDC>(dc), InInt(x), InInt(y), nullptr) != 1));
}

// Height and width are in tenths of a point. At 96 dots per inch with one logical unit per pixel,
// a height of 120 gives 120 * 96 / 72 = 160, and a tenth of that is the 16-pixel height of a
// 12-point font. The program owns the returned font.
void gff_CreateTrueTypeFont(const uint32_t *dc, const wchar_t *face, const uint32_t *height,
                            const uint32_t *width, const uint32_t *style, const uint32_t *units,
                            uint32_t *font, uint32_t *status) {
    Out(status, 0);
    // The face name must fit the logical-font record with its terminator.
    if (face != nullptr && wcslen(face) >= LF_FACESIZE) {
        Out(status, GFX_APPLICATION_ERROR);
        return;
    }
    HDC h = InHandle<HDC>(dc);
    // RestoreDC near the end undoes every change made from here on. A new return between the two
    // would leave the program's context altered.
    SaveDC(h);
    // World transforms work only in advanced mode, so this must precede the reset. With the
    // identity transform and zero origins, DPtoLP below only scales and does not shift.
    SetGraphicsMode(h, GM_ADVANCED);
    ModifyWorldTransform(h, nullptr, MWT_IDENTITY);
    SetViewportOrgEx(h, 0, 0, nullptr);
    SetWindowOrgEx(h, 0, 0, nullptr);
    float xResolution, yResolution;
    // Nonzero units take the system's logical dots per inch. Otherwise the resolution follows from
    // the physical size in millimetres: 1920 pixels across 508 mm give 1920 * 25.4 / 508 = 96.
    if (In(units) != 0) {
        xResolution = static_cast<float>(GetDeviceCaps(h, LOGPIXELSX));
        yResolution = static_cast<float>(GetDeviceCaps(h, LOGPIXELSY));
    } else {
        xResolution = GetDeviceCaps(h, HORZRES) * 25.4f /
                      static_cast<float>(GetDeviceCaps(h, HORZSIZE));
        yResolution = GetDeviceCaps(h, VERTRES) * 25.4f /
                      static_cast<float>(GetDeviceCaps(h, VERTSIZE));
    }
    POINT p;
    p.x = static_cast<LONG>(static_cast<float>(InInt(width)) * xResolution / 72.0f);
    p.y = static_cast<LONG>(static_cast<float>(InInt(height)) * yResolution / 72.0f);
    // Turns device pixels into the units of the current mapping mode, in which the font height is
    // expected.
    DPtoLP(h, &p, 1);
    LOGFONTW lf{};
    // The minus sign asks for the height of the characters rather than of the cell with its
    // internal leading. Adding 0.5 rounds to the nearest unit before the cast truncates.
    lf.lfHeight = -static_cast<LONG>(std::fabs(static_cast<float>(p.y)) / 10.0f + 0.5f);
    // Style is a set of bits: 1 bold, 2 italic, 4 underlined, 8 struck out, so 5 is bold and
    // underlined. Without the bold bit, weight 0 leaves the choice to the font mapper.
    uint32_t bits = In(style);
    lf.lfWeight = (bits & 1) ? 700 : 0;
    lf.lfItalic = (bits >> 1) & 1;
    lf.lfUnderline = (bits >> 2) & 1;
    lf.lfStrikeOut = (bits >> 3) & 1;
    if (face != nullptr) wcscpy(lf.lfFaceName, face);
    HFONT f = CreateFontIndirectW(&lf);
    // A width scales the font's own average width; a height of 0 leaves it the font's own.
    if (f != nullptr && In(width) != 0 && p.y != 0) {
        // The average width can be measured only while the font is selected, and the old object
        // must be back before the font is deleted.
        HGDIOBJ previous = SelectObject(h, f);
        TEXTMETRICW tm{};
        GetTextMetricsW(h, &tm);
        SelectObject(h, previous);
        DeleteObject(f);
        // Width relative to height scales the measured average: with p.x 80, p.y 160 and an
        // average of 8, the new width is 80 * 8 / 160 = 4. Equal width and height keep the font's
        // natural proportions.
        lf.lfWidth = static_cast<LONG>(labs(p.x) * tm.tmAveCharWidth / labs(p.y) + 0.5);
        f = CreateFontIndirectW(&lf);
    }
    // -1 names the most recent save, the one made above.
    RestoreDC(h, -1);
    Out(font, HandleWord(f));
    if (f == nullptr) Out(status, GFX_APPLICATION_ERROR);
}

// The record needs room for 20 words. The character and byte fields of the Windows structure are
// widened to a full word each, and the order of the words is the program's layout. The structure
// starts cleared, so a failed call does not pass on leftover stack contents.
void gff_GetTextMetrics(const uint32_t *dc, uint32_t *record, uint32_t *status) {
    TEXTMETRICW tm{};
    BOOL ok = GetTextMetricsW(InHandle<HDC>(dc), &tm);
    if (record != nullptr) {
        const uint32_t words[20] = {
            static_cast<uint32_t>(tm.tmHeight),          static_cast<uint32_t>(tm.tmAscent),
            static_cast<uint32_t>(tm.tmDescent),         static_cast<uint32_t>(tm.tmInternalLeading),
            static_cast<uint32_t>(tm.tmExternalLeading), static_cast<uint32_t>(tm.tmAveCharWidth),
            static_cast<uint32_t>(tm.tmMaxCharWidth),    static_cast<uint32_t>(tm.tmWeight),
            static_cast<uint32_t>(tm.tmOverhang),        static_cast<uint32_t>(tm.tmDigitizedAspectX),
            static_cast<uint32_t>(tm.tmDigitizedAspectY), tm.tmFirstChar,
            tm.tmLastChar,                               tm.tmDefaultChar,
            tm.tmBreakChar,                              tm.tmItalic,
            tm.tmUnderlined,                             tm.tmStruckOut,
            tm.tmPitchAndFamily,                         tm.tmCharSet};
        memcpy(record, words, sizeof words);
    }
    Out(status, App(ok != 1));
}

void gff_InvalidateRect(const uint32_t *window, const uint32_t *left, const uint32_t *top,
                        const uint32_t *right, const uint32_t *bottom, const uint32_t *erase,
                        uint32_t *status) {
    HWND w = InHandle<HWND>(window);
    RECT r{InInt(left), InInt(top), InInt(right), InInt(bottom)};
    BOOL ok;
    // Four zeros stand for the whole client area, which Windows wants as a null rectangle; passed
    // as they are, they would name an empty area.
    if (r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0) {
        ok = InvalidateRect(w, nullptr, InInt(erase));
        if (ok != 1) {
            DWORD e = GetLastError();
            GfxPrint(L"Invalidate Rect error %u  %x\n", e, e);
        }
    } else {
        ok = InvalidateRect(w, &r, InInt(erase));
    }
    Out(status, App(ok != 1));
}

// The program's cursor numbers run from 1 to 13 and index the table: 1 selects 32512 and 13
// selects 32651. The status tells only whether the number was in range.
void gff_SetCursor(const uint32_t *module, const uint32_t *number, uint32_t *status) {
    static constexpr uint16_t kCursors[] = {32512, 32513, 32514, 32515, 32516, 32642, 32643,
                                            32644, 32645, 32646, 32648, 32650, 32651};
    uint32_t n = In(number);
    // The test for 0 protects the n - 1 below, which would wrap around to a huge index.
    if (n < 1 || n > std::size(kCursors)) {
        Out(status, GFX_APPLICATION_ERROR);
        return;
    }
    HINSTANCE instance = InHandle<HINSTANCE>(module);
    uint16_t id = kCursors[n - 1];
    // The cursor is a thread's: set it on a window thread of the run when there is one.
    OnWindowThread(GfxSomeMainWindow(), [instance, id] {
        SetCursor(LoadCursorW(instance, MAKEINTRESOURCEW(id)));
        return 0u;
    });
    Out(status, 0);
}

// As in gff_SetMapMode, success returns the nonzero previous mode.
void gff_SetROP2(const uint32_t *dc, const uint32_t *mode, uint32_t *status) {
    Out(status, App(SetROP2(InHandle<HDC>(dc), InInt(mode)) == 0));
}

// Mode 1 captures the mouse for the window and mode 2 releases it. The previous word is written
// only in mode 1, where 0 just means that no window had the capture, so it is not taken as a
// failure.
void gff_Capture(const uint32_t *window, const uint32_t *mode, uint32_t *previous,
                 uint32_t *status) {
    HWND w = InHandle<HWND>(window);
    switch (In(mode)) {
    case 1: {
        uint32_t before = OnWindowThread(w, [w] { return HandleWord(SetCapture(w)); });
        Out(previous, before);
        Out(status, 0);
        break;
    }
    case 2:
        // ReleaseCapture has no window argument and acts on the calling thread, so the window here
        // only selects the thread: it should be the one that took the capture.
        Out(status, App(OnWindowThread(w, [] { return ReleaseCapture() ? 1u : 0u; }) == 0));
        break;
    default:
        Out(status, GFX_APPLICATION_ERROR);
        break;
    }
}

// The length -1 makes Windows look for the terminator. The rectangle is a local copy, so a format
// that only calculates the size does not hand its result back, and the status is 0 in every case.
void gff_DrawText(const uint32_t *dc, const wchar_t *text, const uint32_t *left,
                  const uint32_t *top, const uint32_t *right, const uint32_t *bottom,
                  const uint32_t *format, uint32_t *status) {
    RECT r{InInt(left), InInt(top), InInt(right), InInt(bottom)};
    DrawTextW(InHandle<HDC>(dc), text != nullptr ? text : L"", -1, &r, In(format));
    Out(status, 0);
}

// On failure the previous word receives CLR_INVALID, 0xFFFFFFFF, so the program must check the
// status before it restores that colour.
void gff_SetTextColor(const uint32_t *dc, const uint8_t *r, const uint8_t *g, const uint8_t *b,
                      uint32_t *previous, uint32_t *status) {
    COLORREF before = SetTextColor(InHandle<HDC>(dc), ColourOf(r, g, b));
    Out(previous, before);
    Out(status, App(before == CLR_INVALID));
}

// Pure arithmetic: 1, 2, 3 give 0x030201.
void gff_RGB(const uint8_t *r, const uint8_t *g, const uint8_t *b, uint32_t *colour,
             uint32_t *status) {
    Out(colour, ColourOf(r, g, b));
    Out(status, 0);
}

void gff_SetBkColor(const uint32_t *dc, const uint8_t *r, const uint8_t *g, const uint8_t *b,
                    uint32_t *previous, uint32_t *status) {
    COLORREF before = SetBkColor(InHandle<HDC>(dc), ColourOf(r, g, b));
    Out(previous, before);
    Out(status, App(before == CLR_INVALID));
}

// Stock objects belong to the system, so the program does not have to delete them.
void gff_GetStockObject(const uint32_t *number, uint32_t *object, uint32_t *status) {
    HGDIOBJ h = GetStockObject(InInt(number));
    if (h == nullptr) GffTrace(5, L"gff_GetStockObject : cnt=%u\n", In(number));
    Out(object, HandleWord(h));
    Out(status, App(h == nullptr));
}

// Windows closes the figure from the last point to the first. The points array must really hold
// count points, since nothing here can check it.
void gff_Polygon(const uint32_t *dc, const POINT *points, const uint32_t *count,
                 uint32_t *status) {
    GffTrace(5, L"gff_Polygon : cnt=%u\n", In(count));
    Out(status, App(Polygon(InHandle<HDC>(dc), points, InInt(count)) == 0));
}

// The last two sizes are the full width and height of the ellipse that rounds the corners, not its
// radii.
void gff_RoundRect(const uint32_t *dc, const uint32_t *left, const uint32_t *top,
                   const uint32_t *right, const uint32_t *bottom, const uint32_t *cornerWidth,
                   const uint32_t *cornerHeight, uint32_t *status) {
    GffTrace(5, L"gff_RoundRect : \n");
    Out(status, App(RoundRect(InHandle<HDC>(dc), InInt(left), InInt(top), InInt(right),
                              InInt(bottom), InInt(cornerWidth), InInt(cornerHeight)) == 0));
}

// The points of the polygons follow one another in a single array, and counts has one entry per
// polygon: counts 3 and 4 with 2 polygons use 7 points.
void gff_PolyPolygon(const uint32_t *dc, const POINT *points, const INT *counts,
                     const uint32_t *polygons, uint32_t *status) {
    GffTrace(5, L"gff_PolyPolygon : \n");
    Out(status, App(PolyPolygon(InHandle<HDC>(dc), points, counts, InInt(polygons)) == 0));
}

// Neither uses nor moves the current position, while gff_PolylineTo starts there and leaves it at
// the last point.
void gff_Polyline(const uint32_t *dc, const POINT *points, const uint32_t *count,
                  uint32_t *status) {
    GffTrace(5, L"gff_Polyline : \n");
    Out(status, App(Polyline(InHandle<HDC>(dc), points, InInt(count)) == 0));
}

void gff_PolylineTo(const uint32_t *dc, const POINT *points, const uint32_t *count,
                    uint32_t *status) {
    GffTrace(5, L"gff_PolylineTo : \n");
    Out(status, App(PolylineTo(InHandle<HDC>(dc), points, In(count)) == 0));
}

// Laid out as for gff_PolyPolygon, but the lines stay open.
void gff_PolyPolyline(const uint32_t *dc, const POINT *points, const DWORD *counts,
                      const uint32_t *lines, uint32_t *status) {
    GffTrace(5, L"gff_PolyPolyline : \n");
    Out(status, App(PolyPolyline(InHandle<HDC>(dc), points, counts, In(lines)) == 0));
}

// One body serves the four GDI calls that share an argument list: a bounding rectangle, then two
// points whose directions from its centre mark where the curve starts and ends. A call added here
// must have this signature and return 0 on failure.
#define GFX_ARC_LIKE(name, call, trace)                                                        \
    void name(const uint32_t *dc, const uint32_t *l, const uint32_t *t, const uint32_t *r,    \
              const uint32_t *b, const uint32_t *x1, const uint32_t *y1, const uint32_t *x2,  \
              const uint32_t *y2, uint32_t *status) {                                         \
        GffTrace(5, trace);                                                                    \
        Out(status, App(call(InHandle<HDC>(dc), InInt(l), InInt(t), InInt(r), InInt(b),        \
                             InInt(x1), InInt(y1), InInt(x2), InInt(y2)) == 0));               \
    }
GFX_ARC_LIKE(gff_Arc, Arc, L"gff_Arc : \n")
GFX_ARC_LIKE(gff_ArcTo, ArcTo, L"gff_ArcTo : \n")
GFX_ARC_LIKE(gff_Pie, Pie, L"gff_Pie : \n")
GFX_ARC_LIKE(gff_Chord, Chord, L"gff_Pie : \n")
#undef GFX_ARC_LIKE

void gff_AngleArc(const uint32_t *dc, const uint32_t *x, const uint32_t *y,
                  const uint32_t *radius, const float *start, const float *sweep,
                  uint32_t *status) {
    // Draws a line from the current position to the start of the arc, then the arc itself. The
    // angles are in degrees and are passed by the address of a float; a null address counts as 0.
    GffTrace(5, L"gff_AngleArc : \n");
    Out(status, App(AngleArc(InHandle<HDC>(dc), InInt(x), InInt(y), In(radius),
                             start != nullptr ? *start : 0.0f,
                             sweep != nullptr ? *sweep : 0.0f) == 0));
}

// Sets the direction in which later arcs are drawn. A previous direction of 0 is the error value.
void gff_SetArcDirection(const uint32_t *dc, const uint32_t *direction, uint32_t *previous,
                         uint32_t *status) {
    GffTrace(5, L"gff_SetArcDirection : \n");
    int before = SetArcDirection(InHandle<HDC>(dc), InInt(direction));
    Out(previous, static_cast<uint32_t>(before));
    Out(status, App(before == 0));
}

// The count must be one more than a multiple of three: a start point, then two control points and
// an end point per curve, so 4 for one curve and 7 for two.
void gff_PolyBezier(const uint32_t *dc, const POINT *points, const uint32_t *count,
                    uint32_t *status) {
    GffTrace(5, L"gff_PolyBezier : \n");
    Out(status, App(PolyBezier(InHandle<HDC>(dc), points, In(count)) == 0));
}

// The current position serves as the start point, so the count is a plain multiple of three and
// the position moves to the last end point.
void gff_PolyBezierTo(const uint32_t *dc, const POINT *points, const uint32_t *count,
                      uint32_t *status) {
    GffTrace(5, L"gff_PolyBezierTo : \n");
    Out(status, App(PolyBezierTo(InHandle<HDC>(dc), points, In(count)) == 0));
}

// Takes a whole rectangle by address, where gff_DrawRect takes four words; a null one is reported
// as a failure without a call to Windows.
void gff_FillRect(const uint32_t *dc, const RECT *rect, const uint32_t *brush, uint32_t *status) {
    Out(status, App(rect == nullptr || FillRect(InHandle<HDC>(dc), rect, InHandle<HBRUSH>(brush)) == 0));
}

// Draws only a border, one logical unit wide, and draws it with the brush, not the pen.
void gff_FrameRect(const uint32_t *dc, const RECT *rect, const uint32_t *brush,
                   uint32_t *status) {
    Out(status,
        App(rect == nullptr || FrameRect(InHandle<HDC>(dc), rect, InHandle<HBRUSH>(brush)) == 0));
}

// Carets belong to the thread that created them: every caret call runs on the thread of the
// window that the caret was made for.
HWND gCaretWindow = nullptr;

// The last error belongs to a thread, so this must run inside the work given to OnWindowThread,
// directly after the caret call; read on the worker afterwards, it would be another thread's code.
// Caret calls thus report Windows error codes, not GFX_APPLICATION_ERROR.
static uint32_t CaretStatus(bool ok) { return ok ? 0 : GetLastError(); }

// A window of 0 means the caret's own window, so the thread is then found through gCaretWindow.
// Hiding adds up in Windows: after two gff_HideCaret calls it takes two shows to bring the caret
// back.
void gff_ShowCaret(const uint32_t *window, uint32_t *status) {
    HWND w = InHandle<HWND>(window);
    GffTrace(5, L"gff_ShowCaret : hwnd = %u\n", HandleWord(w));
    Out(status, OnWindowThread(w != nullptr ? w : gCaretWindow,
                               [w] { return CaretStatus(ShowCaret(w)); }));
}

void gff_HideCaret(const uint32_t *window, uint32_t *status) {
    HWND w = InHandle<HWND>(window);
    Out(status, OnWindowThread(w != nullptr ? w : gCaretWindow,
                               [w] { return CaretStatus(HideCaret(w)); }));
}

// No window is passed, so gCaretWindow alone decides the thread, and gff_CreateCaret must have
// succeeded before.
void gff_SetCaretPos(const uint32_t *x, const uint32_t *y, uint32_t *status) {
    int px = InInt(x), py = InInt(y);
    Out(status, OnWindowThread(gCaretWindow, [px, py] { return CaretStatus(SetCaretPos(px, py)); }));
}

void gff_GetCaretPos(uint32_t *x, uint32_t *y, uint32_t *status) {
    POINT p{};
    // The work writes into p on this stack by reference, which relies on OnWindowThread returning
    // only after the work is done.
    uint32_t s = OnWindowThread(gCaretWindow, [&p] { return CaretStatus(GetCaretPos(&p)); });
    if (s == 0) {
        Out(x, static_cast<uint32_t>(p.x));
        Out(y, static_cast<uint32_t>(p.y));
    }
    Out(status, s);
}

// A new caret replaces any earlier one of the same thread and starts hidden, so gff_ShowCaret has
// to follow.
void gff_CreateCaret(const uint32_t *window, const uint32_t *width, const uint32_t *height,
                     uint32_t *status) {
    HWND w = InHandle<HWND>(window);
    int cx = InInt(width), cy = InInt(height);
    uint32_t s = OnWindowThread(w, [w, cx, cy] { return CaretStatus(CreateCaret(w, nullptr, cx, cy)); });
    // Recorded only on success, so a failed creation does not redirect the other caret calls to a
    // window without a caret.
    if (s == 0) gCaretWindow = w;
    Out(status, s);
}

void gff_DestroyCaret(uint32_t *status) {
    uint32_t s = OnWindowThread(gCaretWindow, [] { return CaretStatus(DestroyCaret()); });
    // Cleared only on success; after a failure the later caret calls still reach the thread that
    // owns the caret.
    if (s == 0) gCaretWindow = nullptr;
    Out(status, s);
}

}  // extern "C"
