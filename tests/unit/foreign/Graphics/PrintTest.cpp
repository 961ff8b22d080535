// Printing to the test printer that the set-up script makes in the display prefix: its port
// is the file printer/print.ps of the build directory, which the test reads back.
#include <gtest/gtest.h>
#include <cstdio>
#include <regex>
#include <string>
#include "GrainSide.h"

extern "C" {
void gff_GetPrinterDC(uint32_t *, uint32_t *);
void gff_StartDoc(const uint32_t *, uint32_t *, uint32_t *);
void gff_EndDoc(const uint32_t *, uint32_t *, uint32_t *);
void gff_StartPage(const uint32_t *, uint32_t *, uint32_t *);
void gff_EndPage(const uint32_t *, uint32_t *, uint32_t *);
void gff_TextOut(const uint32_t *, const uint32_t *, const uint32_t *, const wchar_t *, uint32_t *);
void gff_GetDeviceCaps(const uint32_t *, const uint32_t *, uint32_t *, uint32_t *);
void gff_DeleteDC(const uint32_t *, uint32_t *);
}

namespace {

// The path is worked out from the program's own location, so the current directory does not
// matter.
std::wstring PrintFile() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path);
    dir.resize(dir.find_last_of(L'\\'));  // build\tests
    dir.resize(dir.find_last_of(L'\\'));  // build
    return dir + L"\\printer\\print.ps";
}

// The text that the PostScript shows, from its glyph names.
std::string ShownText(const std::string &ps) {
    std::string text;
    std::regex glyph("/([A-Za-z]+) glyphshow");
    for (auto it = std::sregex_iterator(ps.begin(), ps.end(), glyph); it != std::sregex_iterator(); ++it) {
        std::string name = (*it)[1];
        // A one-letter glyph name is its own character, so "/P glyphshow /space glyphshow" gives
        // "P" and a blank. Other names become "?", which makes an unexpected glyph fail the
        // comparison.
        text += name == "space" ? " " : name.size() == 1 ? name : "?";
    }
    return text;
}

TEST(Printing, ADocumentReachesThePrinterFileWithItsNameAndText) {
    std::wstring file = PrintFile();
    // Without the old file, what is read below can only come from this run.
    DeleteFileW(file.c_str());
    uint32_t dc = 0, st = 1;
    gff_GetPrinterDC(&dc, &st);
    ASSERT_EQ(st, 0u);
    ASSERT_NE(dc, 0u);
    uint32_t index = TECHNOLOGY, technology = 0;
    gff_GetDeviceCaps(&dc, &index, &technology, &st);
    EXPECT_EQ(technology, static_cast<uint32_t>(DT_RASPRINTER));
    uint32_t job = 0, result = 0;
    // GDI needs this order: the document, then the page, the text, the end of the page and the end
    // of the document.
    gff_StartDoc(&dc, &job, &st);
    // Failure is zero or negative, so the word is compared as signed; an unsigned -1 would pass as
    // a large number.
    EXPECT_GT(static_cast<int32_t>(job), 0);
    gff_StartPage(&dc, &result, &st);
    EXPECT_GT(static_cast<int32_t>(result), 0);
    uint32_t x = 300, y = 300;
    gff_TextOut(&dc, &x, &y, L"Printed by Mirvaldo", &st);
    EXPECT_EQ(st, 0u);
    gff_EndPage(&dc, &result, &st);
    EXPECT_GT(static_cast<int32_t>(result), 0);
    gff_EndDoc(&dc, &result, &st);
    EXPECT_GT(static_cast<int32_t>(result), 0);
    gff_DeleteDC(&dc, &st);
    EXPECT_EQ(st, 0u);

    FILE *in = _wfopen(file.c_str(), L"rb");
    ASSERT_NE(in, nullptr);
    std::string ps;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, in)) > 0;) ps.append(chunk, n);
    fclose(in);
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // file's first four characters.
    EXPECT_EQ(ps.rfind("%!PS", 0), 0u);
    EXPECT_NE(ps.find("%%Title: MirGraphics: Printing"), std::string::npos);
    EXPECT_EQ(ShownText(ps), "Printed by Mirvaldo");
}

}  // namespace
