// The common dialogs (font, find, colour and file) and printing. The colour and file dialogs
// run on helper threads that signal the program's event; the font dialog is modal on the
// calling worker; the find dialog lives on the thread of its owner window, which pumps its
// messages and forwards its notification to the grains.
#include "Graphics.h"
#include <commdlg.h>
#include <winspool.h>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace {

uint32_t App(bool failed) { return failed ? GFX_APPLICATION_ERROR : 0; }

// The longest file name and title that the file dialog may write into the program's buffers,
// with their terminators: the program passes no capacities, so both are held to the system's
// path length.
constexpr DWORD kFileNameUnits = MAX_PATH;
constexpr DWORD kFileTitleUnits = MAX_PATH;

constexpr wchar_t kFileFilter[] =
    L"All File (*.*)\0*.*\0Text Files (*.TXT)\0*.txt\0Unicode Files (*.UNI)\0*.uni\0"
    L"Tallyscope Files (*.MFD)\0*.mfd\0";

FINDREPLACEW gFind;
wchar_t gFindText[256];  // 512 bytes
CHOOSECOLORW gColour;
COLORREF gCustomColours[16];
DOCINFOW gDocument = {sizeof(DOCINFOW), L"MirGraphics: Printing", nullptr, nullptr, 0};

static_assert(sizeof gFindText == 512);

unsigned long __stdcall ColourThread(void *argument) {
    FFHelperContext *c = FFHelperThreadBegin(argument, nullptr);
    auto owner = reinterpret_cast<const uint32_t *>(c->word[0]);
    auto colour = reinterpret_cast<uint32_t *>(c->word[1]);
    auto flags = reinterpret_cast<const uint32_t *>(c->word[2]);
    auto status = reinterpret_cast<uint32_t *>(c->word[3]);
    void *event = reinterpret_cast<void *>(c->word[4]);
    Out(status, 0);
    gColour = {};
    gColour.lStructSize = sizeof gColour;
    gColour.hwndOwner = InHandle<HWND>(owner);
    gColour.rgbResult = In(colour);
    gColour.lpCustColors = gCustomColours;
    gColour.Flags = In(flags) | CC_PREVENTFULLOPEN;
    if (!ChooseColorW(&gColour)) {
        DWORD error = CommDlgExtendedError();
        // A cancel has no error code of its own; it must not read as success.
        Out(status, error != 0 ? error : GFX_APPLICATION_ERROR);
    }
    Out(colour, gColour.rgbResult);
    const uint32_t done = 1;
    FFHelperThreadEnd(c, event, &done, 1);
    return 0;
}

unsigned long __stdcall FileThread(void *argument) {
    FFHelperContext *c = FFHelperThreadBegin(argument, nullptr);
    auto owner = reinterpret_cast<const uint32_t *>(c->word[0]);
    auto title = reinterpret_cast<wchar_t *>(c->word[1]);
    auto name = reinterpret_cast<wchar_t *>(c->word[2]);
    auto mode = reinterpret_cast<const uint32_t *>(c->word[3]);
    auto status = reinterpret_cast<uint32_t *>(c->word[4]);
    void *event = reinterpret_cast<void *>(c->word[5]);
    Out(status, 0);
    GffTrace(5, L"fff_PopFileDlg : top");
    OPENFILENAMEW f{};
    f.lStructSize = sizeof f;
    f.hwndOwner = InHandle<HWND>(owner);
    f.lpstrFilter = kFileFilter;
    f.lpstrFile = name;
    f.nMaxFile = name != nullptr ? kFileNameUnits : 0;
    f.lpstrFileTitle = title;
    f.nMaxFileTitle = title != nullptr ? kFileTitleUnits : 0;
    f.Flags = OFN_HIDEREADONLY | OFN_CREATEPROMPT;
    f.lpstrDefExt = L"txt";
    BOOL ok = name == nullptr ? FALSE : In(mode) == 1 ? GetOpenFileNameW(&f) : GetSaveFileNameW(&f);
    if (!ok) Out(status, GFX_APPLICATION_ERROR);
    GffTrace(5, L"gff_PopFileDlg : ends");
    const uint32_t done = 1;
    FFHelperThreadEnd(c, event, &done, 1);
    return 0;
}

}  // namespace

extern "C" {

void gff_PopFontChoose(const uint32_t *owner, uint32_t *font, uint32_t *status) {
    LOGFONTW lf{};
    GetObjectW(GetStockObject(SYSTEM_FONT), sizeof lf, &lf);
    CHOOSEFONTW c{};
    c.lStructSize = sizeof c;
    c.hwndOwner = InHandle<HWND>(owner);
    c.lpLogFont = &lf;
    c.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT | CF_EFFECTS;
    if (ChooseFontW(&c)) {
        Out(font, HandleWord(CreateFontIndirectW(&lf)));
        Out(status, 0);
    } else {
        Out(status, GFX_APPLICATION_ERROR);
    }
}

void gff_PopFindDlg(const uint32_t *owner, uint32_t *status) {
    HWND w = InHandle<HWND>(owner);
    if (gFindMessage == 0) gFindMessage = RegisterWindowMessageW(FINDMSGSTRINGW);
    // The dialog belongs to the thread that creates it: the owner's window thread pumps it.
    uint32_t dialog = OnWindowThread(w, [w] {
        gFind = {};
        gFind.lStructSize = sizeof gFind;
        gFind.hwndOwner = w;
        gFind.Flags = FR_HIDEUPDOWN | FR_HIDEMATCHCASE | FR_HIDEWHOLEWORD;
        gFind.lpstrFindWhat = gFindText;
        gFind.wFindWhatLen = sizeof gFindText;
        HWND d = FindTextW(&gFind);
        if (d != nullptr) gFindDialog = d;
        return HandleWord(d);
    });
    Out(status, App(dialog == 0));
}

void gff_PopColorDlg(const uint32_t *owner, uint32_t *colour, const uint32_t *flags,
                     uint32_t *status, void *event) {
    const uint32_t words[] = {reinterpret_cast<uint32_t>(owner), reinterpret_cast<uint32_t>(colour),
                              reinterpret_cast<uint32_t>(flags), reinterpret_cast<uint32_t>(status),
                              reinterpret_cast<uint32_t>(event)};
    FFStartBlockingCall(ColourThread, event, words, std::size(words));
}

void gff_PopFileDlg(const uint32_t *owner, wchar_t *title, wchar_t *name, const uint32_t *mode,
                    uint32_t *status, void *event) {
    const uint32_t words[] = {reinterpret_cast<uint32_t>(owner), reinterpret_cast<uint32_t>(title),
                              reinterpret_cast<uint32_t>(name),  reinterpret_cast<uint32_t>(mode),
                              reinterpret_cast<uint32_t>(status), reinterpret_cast<uint32_t>(event)};
    FFStartBlockingCall(FileThread, event, words, std::size(words));
}

// The printer of the second record of the list when there are two or more, else the only
// one; local printers and connections both count.
void gff_GetPrinterDC(uint32_t *dc, uint32_t *status) {
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0, count = 0;
    EnumPrintersW(flags, nullptr, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> area(needed > 1600 ? needed : 1600);
    if (!EnumPrintersW(flags, nullptr, 1, area.data(), static_cast<DWORD>(area.size()), &needed,
                       &count)) {
        Out(status, GetLastError());
        return;
    }
    if (count == 0) {
        Out(dc, 0);
        Out(status, GFX_APPLICATION_ERROR);
        return;
    }
    auto *printers = reinterpret_cast<PRINTER_INFO_1W *>(area.data());
    const PRINTER_INFO_1W &p = printers[count >= 2 ? 1 : 0];
    HDC h = CreateDCW(nullptr, p.pName, nullptr, nullptr);
    Out(dc, HandleWord(h));
    Out(status, App(h == nullptr));
}

void gff_StartDoc(const uint32_t *dc, uint32_t *job, uint32_t *status) {
    Out(job, static_cast<uint32_t>(StartDocW(InHandle<HDC>(dc), &gDocument)));
    Out(status, 0);
}

void gff_EndDoc(const uint32_t *dc, uint32_t *result, uint32_t *status) {
    Out(result, static_cast<uint32_t>(EndDoc(InHandle<HDC>(dc))));
    Out(status, 0);
}

void gff_StartPage(const uint32_t *dc, uint32_t *result, uint32_t *status) {
    Out(result, static_cast<uint32_t>(StartPage(InHandle<HDC>(dc))));
    Out(status, 0);
}

void gff_EndPage(const uint32_t *dc, uint32_t *result, uint32_t *status) {
    Out(result, static_cast<uint32_t>(EndPage(InHandle<HDC>(dc))));
    Out(status, 0);
}

// A break for an attached debugger; without one the call does nothing.
void gff_DebugBreak() {
    if (IsDebuggerPresent()) DebugBreak();
}

}  // extern "C"
