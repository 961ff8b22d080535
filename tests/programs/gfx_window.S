// A main window with a menu, served by the main grain: it paints a filled rectangle, a line,
// an ellipse, a framed rectangle and text in known colours on WM_PAINT, prints the menu
// commands and clicks that reach it as events, sets the title after a click, and prints the
// destruction. The window driver checks the pixels, sends the command, the click and the close.
#include "m0b.inc"
#include "forks.inc"
#include "events.inc"
#include "gfx.inc"

        SOURCE_FILE "gfx_window.mv"

// The six words of the message event, copied out of its value words.
#define EV_WINDOW 0
#define EV_MESSAGE 4
#define EV_WPARAM_LOW 12
#define EV_LPARAM_HIGH 16
#define EV_LPARAM_LOW 20

        PROC main, 8
        EH_FRAME
        LINE 1
        FFCALL 1004, className, classStyle, whiteBrush, status
        FFCALL 3, status
        PRINT newline
        EV_INIT created, -1
        EV_INIT message, -1
        EV_INIT reply, -1
        EV_INIT destroyed, -1
        EV_INIT answer, -1
        EV_INIT request, -1
        FFCALL 1001, className, title, created, geometry, menu, answer, request, message, reply, destroyed, table, status
        // The window thread prints while it creates the window: the status is printed once
        // the window is there, so that the lines keep one order.
        mov edi, offset created + 16
        call RTSEventWaitSingle1
        mov [window], eax
        FFCALL 3, status
        PRINT newline
        LINE 2
.Lnext:
        mov esi, offset message + 16
        mov edi, esi
        call RTSEventWaitSingleN
        mov edi, offset event
        mov ecx, 6
        rep movsd
        EV_INIT message, -1                     // ready for the next message
        mov eax, [event + EV_MESSAGE]
        cmp eax, 0xF
        je .Lpaint
        cmp eax, 0x111
        je .Lcommand
        cmp eax, 0x201
        je .Lclick
        cmp eax, 2
        je .Ldestroy
        mov eax, offset zero
        jmp .Lreply
.Lpaint:
        LINE 3
        FFCALL 1014, window, dc, one, status
        FFCALL 1017, full, none, none, brush, status
        FFCALL 1021, dc, c10, c10, c60, c40, brush, status
        FFCALL 1024, solid, three, none, none, full, pen, status
        FFCALL 1022, dc, pen, previous, status
        FFCALL 1015, dc, c100, c20, status
        FFCALL 1016, dc, c180, c20, status
        FFCALL 1017, none, full, none, green, status
        FFCALL 1022, dc, green, previous, status
        FFCALL 1026, dc, c100, c50, c160, c110, status
        FFCALL 1025, dc, c10, c60, c70, c120, status
        FFCALL 1045, dc, none, none, none, previous, status
        FFCALL 1047, dc, full, full, none, previous, status
        FFCALL 1027, dc, c200, c60, text, status
        FFCALL 1014, window, dc, two, status
        FFCALL 1023, brush, status
        cmp dword ptr [painted], 0
        jne 1f
        mov dword ptr [painted], 1
        PRINT s_paint
        FFCALL 3, status
        PRINT newline
1:      mov eax, offset one
        jmp .Lreply
.Lcommand:
        PRINT s_command
        FFCALL 3, event + EV_WPARAM_LOW
        PRINT newline
        mov eax, offset one
        jmp .Lreply
.Lclick:
        PRINT s_click
        FFCALL 3, event + EV_LPARAM_LOW
        FFCALL 3, event + EV_LPARAM_HIGH
        PRINT newline
        FFCALL 1006, window, clicked, status
        mov eax, offset one
        jmp .Lreply
.Ldestroy:
        LINE 4
        PRINT s_destroy
        mov edi, offset reply + 16
        mov eax, offset zero
        call RTSEventSignal1
        mov edi, offset destroyed + 16
        call RTSEventWaitSingle1
        mov [status], eax
        FFCALL 3, status
        PRINT newline
        RETURN
.Lreply:
        mov edi, offset reply + 16
        call RTSEventSignal1
        jmp .Lnext

        DATA
        .balign 4
status:   .long 0xDEADBEEF
window:   .long 0
dc:       .long 0
brush:    .long 0
green:    .long 0
pen:      .long 0
previous: .long 0
painted:  .long 0
event:    .fill 6, 4, 0
        CODE
        WORDS zero, 0
        WORDS one, 1
        WORDS two, 2
        WORDS three, 3
        WORDS solid, 0
        WORDS classStyle, 3
        WORDS whiteBrush, 0
        WORDS c10, 10
        WORDS c20, 20
        WORDS c40, 40
        WORDS c50, 50
        WORDS c60, 60
        WORDS c70, 70
        WORDS c100, 100
        WORDS c110, 110
        WORDS c120, 120
        WORDS c160, 160
        WORDS c180, 180
        WORDS c200, 200
        BYTES full, 255
        BYTES none, 0
        // Geometry: no parent, 200 high, 300 wide, at y 40 and x 30, an overlapped window.
        WORDS geometry, 0, 200, 300, 40, 30, 0x00CF0000
        EVENT created, 1
        EVENT message, 6
        EVENT reply, 1
        EVENT destroyed, 1
        EVENT answer, 1
        EVENT request, 1
        .text 2
        .balign 4
menu:   .long 1
        .long 3
        TEXT20 "File"
        MENU_ITEM 0, "Open", 101
        MENU_ITEM 0x800, "", 0
        MENU_ITEM 0, "Quit", 102
        .fill 7 * 12, 4, 0
        .fill 4 * 131, 4, 0
table:  .fill 0xF, 1, 0
        .byte 1                                 // WM_PAINT
        .fill 0x111 - 0x10, 1, 0
        .byte 1                                 // WM_COMMAND
        .fill 0x201 - 0x112, 1, 0
        .byte 1                                 // WM_LBUTTONDOWN
        .fill 0x40F - 0x202, 1, 0
        .text 0
        ZSTRING className, "MirvaldoWindow"
        ZSTRING title, "Mirvaldo"
        ZSTRING clicked, "clicked"
        ZSTRING text, "MMMM"
        ZSTRING s_paint, "paint "
        ZSTRING s_command, "command "
        ZSTRING s_click, "click "
        ZSTRING s_destroy, "destroy "
        ZSTRING newline, "", 1
        PROGRAM_END main
