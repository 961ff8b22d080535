// The drawing wrappers on a memory device context and on the screen: colours, status words of
// bad arguments, fonts by point size and text metrics, and the traces of the window manager.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <io.h>
#include <cstdio>
#include <string>
#include "GrainSide.h"

extern "C" {
void gff_RGB(const uint8_t *, const uint8_t *, const uint8_t *, uint32_t *, uint32_t *);
void gff_SetCursor(const uint32_t *, const uint32_t *, uint32_t *);
void gff_BeginEndPaint(const uint32_t *, uint32_t *, const uint32_t *, uint32_t *);
void gff_CreateTrueTypeFont(const uint32_t *, const wchar_t *, const uint32_t *, const uint32_t *,
                            const uint32_t *, const uint32_t *, uint32_t *, uint32_t *);
void gff_GetTextMetrics(const uint32_t *, uint32_t *, uint32_t *);
void gff_SelectObject(const uint32_t *, const uint32_t *, uint32_t *, uint32_t *);
void gff_GetStockObject(const uint32_t *, uint32_t *, uint32_t *);
void gff_FillRect(const uint32_t *, const RECT *, const uint32_t *, uint32_t *);
void gff_FrameRect(const uint32_t *, const RECT *, const uint32_t *, uint32_t *);
void gff_Polygon(const uint32_t *, const POINT *, const uint32_t *, uint32_t *);
void gff_Pie(const uint32_t *, const uint32_t *, const uint32_t *, const uint32_t *, const uint32_t *,
             const uint32_t *, const uint32_t *, const uint32_t *, const uint32_t *, uint32_t *);
void gff_SetMapMode(const uint32_t *, const uint32_t *, uint32_t *);
void gff_DebugBreak();
}

namespace {

// A 200 x 100 top-down 32-bit DIB selected into a memory context, its pixels readable.
struct Canvas {
    // Member initialisers run before the constructor's body, so the device context already exists
    // when the bitmap is made for it.
    HDC dc = CreateCompatibleDC(nullptr);
    uint32_t *bits = nullptr;
    HBITMAP bitmap;
    HGDIOBJ old;
    uint32_t word;
    Canvas() {
        BITMAPINFO info{};
        // The negative height puts row 0 at the top, and 32 bits per pixel leave no padding
        // between rows. That is why At can index the pixels as y * 200 + x.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), 200, -100, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, reinterpret_cast<void **>(&bits),
                                  nullptr, 0);
        old = SelectObject(dc, bitmap);
        // Starting from white lets a test tell pixels that nothing has painted.
        PatBlt(dc, 0, 0, 200, 100, WHITENESS);
        word = HandleWord(dc);
    }
    ~Canvas() {
        // A bitmap cannot be deleted properly while it is selected, so the old one goes back in
        // first, and the context is deleted last.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // The pixel as a colour value 0x00BBGGRR.
    COLORREF At(int x, int y) {
        // GDI may hold drawing calls back in a batch; without the flush the memory could still
        // show the pixels from before them.
        GdiFlush();
        uint32_t p = bits[y * 200 + x];
        // The bitmap stores 0x00RRGGBB, so red and blue change places: the pixel 0x00FF0000
        // becomes RGB(255, 0, 0), which is 0x000000FF.
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
};

TEST(Drawing, RGBPacksRedIntoTheLowestByte) {
    const uint8_t cases[][3] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {1, 2, 3},
                                {255, 255, 255}};
    for (auto &c : cases) {
        uint32_t colour = 0xDEADBEEF, st = 1;
        gff_RGB(&c[0], &c[1], &c[2], &colour, &st);
        // For {1, 2, 3} this is 1 + 512 + 196608 = 197121, or 0x00030201.
        EXPECT_EQ(colour, c[0] + 256u * c[1] + 65536u * c[2]);
        EXPECT_EQ(st, 0u);
    }
}

TEST(Drawing, BadNumbersGiveTheApplicationStatus) {
    for (uint32_t n : {0u, 14u, 1000u}) {
        // The status starts at the opposite of what is expected: 0 for the refused numbers here, 1
        // for the accepted number below.
        uint32_t module = 0, st = 0;
        gff_SetCursor(&module, &n, &st);
        EXPECT_EQ(st, GFX_APPLICATION_ERROR) << n;
    }
    uint32_t module = 0, arrow = 1, st = 1;
    gff_SetCursor(&module, &arrow, &st);
    EXPECT_EQ(st, 0u);
    // The window manager tests use mode 1 to begin painting and mode 2 to end it; 3 is neither.
    // The status still holds 0 from the call before, so the error must be new.
    uint32_t window = 0, dc = 0, mode = 3;
    gff_BeginEndPaint(&window, &dc, &mode, &st);
    EXPECT_EQ(st, GFX_APPLICATION_ERROR);
}

TEST(Drawing, ShapesFromPointsAndRectangleRecords) {
    Canvas c;
    uint32_t black = BLACK_BRUSH, brush = 0, st = 1;
    gff_GetStockObject(&black, &brush, &st);
    ASSERT_EQ(st, 0u);
    RECT r{10, 10, 30, 30};
    gff_FillRect(&c.word, &r, &brush, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(c.At(20, 20), RGB(0, 0, 0));
    // FrameRect draws only a thin border: (40, 20) lies on the left edge and turns black, while
    // (50, 20) in the middle stays white.
    RECT frame{40, 10, 60, 30};
    gff_FrameRect(&c.word, &frame, &brush, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(c.At(40, 20), RGB(0, 0, 0));
    EXPECT_EQ(c.At(50, 20), RGB(255, 255, 255));
    uint32_t previous = 0;
    // FillRect and FrameRect were handed the brush, but Polygon and Pie fill with the one selected
    // in the device context.
    gff_SelectObject(&c.word, &brush, &previous, &st);
    // The slanted side runs along x + y = 150. The point (105, 15) adds up to 120 and is inside;
    // (138, 48) adds up to 186 and is outside, though still within the bounding box.
    const POINT triangle[] = {{100, 10}, {140, 10}, {100, 50}};
    uint32_t three = 3;
    gff_Polygon(&c.word, triangle, &three, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(c.At(105, 15), RGB(0, 0, 0));
    EXPECT_EQ(c.At(138, 48), RGB(255, 255, 255));
    // A quarter pie of the circle 150..190 from 3 o'clock to 12 o'clock: the upper right.
    uint32_t l = 150, t = 50, rr = 190, b = 90, x1 = 190, y1 = 70, x2 = 170, y2 = 50;
    // GDI draws the arc counterclockwise by default, from the first radial point to the second.
    gff_Pie(&c.word, &l, &t, &rr, &b, &x1, &y1, &x2, &y2, &st);
    EXPECT_EQ(st, 0u);
    // The centre is (170, 70). This point lies 8 right of it and 8 above, about 11 away and so
    // inside the radius of 20; the next one is its mirror image at the lower left.
    EXPECT_EQ(c.At(178, 62), RGB(0, 0, 0));
    EXPECT_EQ(c.At(162, 78), RGB(255, 255, 255));
    uint32_t badMode = 0;
    gff_SetMapMode(&c.word, &badMode, &st);
    EXPECT_EQ(st, GFX_APPLICATION_ERROR);
}

TEST(Drawing, FontsByPointSizeAndTheirMetrics) {
    Canvas c;
    // The pixel height expected below holds only at 96 dots per inch, so another resolution stops
    // the test here.
    ASSERT_EQ(GetDeviceCaps(c.dc, LOGPIXELSY), 96);
    uint32_t height = 120, width = 0, style = 0, units = 1, font = 0, st = 1;
    gff_CreateTrueTypeFont(&c.word, L"Arial", &height, &width, &style, &units, &font, &st);
    ASSERT_EQ(st, 0u);
    LOGFONTW lf{};
    GetObjectW(reinterpret_cast<HFONT>(font), sizeof lf, &lf);
    // A height of 120 means 12 points, and 12 * 96 / 72 = 16 pixels. The minus sign asks GDI for
    // the character height and not the cell height.
    EXPECT_EQ(lf.lfHeight, -16);
    EXPECT_EQ(lf.lfWidth, 0);
    EXPECT_STREQ(lf.lfFaceName, L"Arial");
    // Bold, italic, underlined, struck out; a width scales the font's own average width.
    style = 15;
    width = 120;
    uint32_t styled = 0;
    gff_CreateTrueTypeFont(&c.word, L"Arial", &height, &width, &style, &units, &styled, &st);
    ASSERT_EQ(st, 0u);
    GetObjectW(reinterpret_cast<HFONT>(styled), sizeof lf, &lf);
    // The style 15 is 1 + 2 + 4 + 8, so all four attributes are switched on at once; this does not
    // show which bit stands for which.
    EXPECT_EQ(lf.lfWeight, 700);
    EXPECT_EQ(lf.lfItalic, 1);
    EXPECT_EQ(lf.lfUnderline, 1);
    EXPECT_EQ(lf.lfStrikeOut, 1);
    // The scaled width depends on the installed font, so it is only required to differ from the 0
    // that leaves the choice to GDI.
    EXPECT_GT(lf.lfWidth, 0);
    // The metrics record holds the fields of the selected font, widened to words.
    uint32_t previous = 0;
    gff_SelectObject(&c.word, &font, &previous, &st);
    // TEXTMETRICW has 20 fields, which fill words 0 to 19. Word 20 is a guard that shows a write
    // past the end.
    uint32_t record[21];
    record[20] = 0xABCDEF01;
    gff_GetTextMetrics(&c.word, record, &st);
    EXPECT_EQ(st, 0u);
    // The expected numbers come from a direct call on the same device context, so none of the
    // font's own metrics are written into the test.
    TEXTMETRICW tm{};
    GetTextMetricsW(c.dc, &tm);
    EXPECT_EQ(record[0], static_cast<uint32_t>(tm.tmHeight));
    EXPECT_EQ(record[5], static_cast<uint32_t>(tm.tmAveCharWidth));
    EXPECT_EQ(record[7], static_cast<uint32_t>(tm.tmWeight));
    EXPECT_EQ(record[12], tm.tmLastChar);
    EXPECT_EQ(record[19], tm.tmCharSet);
    EXPECT_EQ(record[20], 0xABCDEF01u);
    // The device context is left as it was.
    EXPECT_EQ(GetGraphicsMode(c.dc), GM_COMPATIBLE);
}

TEST(Drawing, AFaceNameTooLongForTheFontRecordIsRefused) {
    Canvas c;
    // lfFaceName has room for 32 characters with the terminating zero, so 31 is the longest name
    // that fits.
    const std::wstring longest(31, L'F'), tooLong(32, L'F');
    uint32_t height = 100, width = 0, style = 0, units = 1, font = 0xDEADBEEF, st = 1;
    // No font of this name needs to exist: GDI creates the font object anyway and picks a
    // substitute face when it is selected.
    gff_CreateTrueTypeFont(&c.word, longest.c_str(), &height, &width, &style, &units, &font, &st);
    EXPECT_EQ(st, 0u);
    // The successful call replaced the marker, so it is set again before the call that must leave
    // it alone.
    font = 0xDEADBEEF;
    gff_CreateTrueTypeFont(&c.word, tooLong.c_str(), &height, &width, &style, &units, &font, &st);
    EXPECT_EQ(st, GFX_APPLICATION_ERROR);
    EXPECT_EQ(font, 0xDEADBEEFu);
    // A height of 0 with a width: no division by zero, a font of the face's own size.
    height = 0;
    width = 100;
    gff_CreateTrueTypeFont(&c.word, L"Arial", &height, &width, &style, &units, &font, &st);
    EXPECT_EQ(st, 0u);
}

TEST(Drawing, TheDebuggerBreakDoesNothingWithoutADebugger) {
    // Returning at all is the check, since an unhandled breakpoint would end the test process.
    gff_DebugBreak();
    SUCCEED();
}

// Window-manager traces at level 7 print the menu description; level 0 prints nothing.
TEST(Drawing, TracesFollowTheLevel) {
    // Text still buffered from earlier output would otherwise end up in the trace file.
    fflush(stdout);
    wchar_t path[MAX_PATH];
    GetTempPathW(MAX_PATH, path);
    wcscat(path, L"gfxtrace.txt");
    int file = _wopen(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
    ASSERT_GE(file, 0);
    // The real standard output is kept in saved. Descriptor 1 then refers to the file and keeps it
    // open after the first descriptor is closed.
    int saved = _dup(1);
    _dup2(file, 1);
    _close(file);
    uint32_t level = 0;
    gff_SetGraphicsDebug(&level);
    GffTrace(1, L"hidden %u", 1u);
    level = 7;
    gff_SetGraphicsDebug(&level);
    GffTrace(7, L"shown %u %x %s", 12u, 255u, L"text");
    float f = 1.5f;
    wchar_t ch = L'Q';
    GffTrace(8, L"too deep");
    // Floats and characters are passed by address, unlike the numbers and the string above. Both
    // %c and %q print the character, which gives "QQ".
    GffTrace(5, L"%f %c%q", &f, &ch, &ch);
    level = 0;
    gff_SetGraphicsDebug(&level);
    // The flush must come before descriptor 1 is put back, or buffered traces would go to the real
    // output and be missing from the file.
    fflush(stdout);
    _dup2(saved, 1);
    _close(saved);
    FILE *in = _wfopen(path, L"rb");
    ASSERT_NE(in, nullptr);
    char bytes[400] = {};
    size_t n = fread(bytes, 1, sizeof bytes - 2, in);
    fclose(in);
    DeleteFileW(path);
    // The console stream writes wide characters as they are or narrowed; read either.
    std::string text;
    // The text starts with "s", which is 73 00 as a wide character, so a zero second byte means
    // wide output. The loop then takes every other byte.
    bool wide = n >= 2 && bytes[1] == 0;
    for (size_t i = 0; i < n; i += wide ? 2 : 1)
        if (bytes[i] != '\r') text += bytes[i];
    // The traces at level 1 under level 0 and at level 8 under level 7 are absent, and each
    // printed one ends in a line break that its format does not contain.
    EXPECT_EQ(text, "shown 12 ff text\n1.500000 QQ\n");
}

}  // namespace
