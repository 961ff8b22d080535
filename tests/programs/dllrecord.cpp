// A DLL for the DLL-call tests: every export appends one line with the arguments it received
// to calls.txt in the current directory and returns a value of its own, so that a case sees
// what arrived, in which order, and what came back.
#include <windows.h>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace {

// Each record gets an open, a write and a close of its own, so it is in the file before the export
// returns and no handle is kept between calls. Nothing reports a failure: if the file cannot be
// opened, the record is dropped and the export still returns its number.
void Append(const char *format, ...) {
    char line[1200];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the length the whole text would have had. For 1500 characters that is
    // 1500, while line holds 1199 and a zero, so the count is cut to 1199; such a record also
    // loses its newline.
    if (n >= static_cast<int>(sizeof line)) n = sizeof line - 1;
    // OPEN_ALWAYS creates the file on the first call and keeps the earlier records afterwards;
    // FILE_APPEND_DATA as the sole access right puts each write at the end.
    HANDLE file = CreateFileW(L"calls.txt", FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written;
    WriteFile(file, line, static_cast<DWORD>(n), &written, nullptr);
    CloseHandle(file);
}

// The words of one call as text: "name w1 w2 ...".
void Words(const char *name, int count, const uint32_t *w) {
    char text[200];
    int at = snprintf(text, sizeof text, "%s", name);
    // A word takes at most eleven characters, the space and ten digits, so the ten words of the
    // longest calls need 110 and fit with the name. Std2(5, 7) is recorded as "Std2 5 7".
    for (int i = 0; i < count; i++) at += snprintf(text + at, sizeof text - at, " %u", w[i]);
    Append("%s\n", text);
}

// A pair of an 8-bit text and its length as "[text]length".
int Pair(char *out, size_t room, const char *text, uint32_t length) {
    // The precision ends the read after length bytes, so the text needs no terminator: "abc" with
    // length 2 gives " [ab]2". A zero byte ends the text earlier, but the number still shows the
    // length as received.
    return snprintf(out, room, " [%.*s]%u", static_cast<int>(length), text, length);
}

// A UTF-16 text narrowed for the record.
int Wide(char *out, size_t room, const wchar_t *text) {
    // The copy stops early enough to leave space for '>' and the zero. Only the low byte of each
    // unit is kept, so U+0141 is recorded as 'A' (0x41).
    int at = snprintf(out, room, " <");
    while (*text != 0 && at + 3 < static_cast<int>(room)) out[at++] = static_cast<char>(*text++);
    out[at++] = '>';
    out[at] = 0;
    return at;
}

}  // namespace

#define EXPORT extern "C" __declspec(dllexport)

EXPORT uint32_t __stdcall Std1(uint32_t a) {
    const uint32_t w[] = {a};
    Words("Std1", 1, w);
    return 101;
}
EXPORT uint32_t __stdcall Std2(uint32_t a, uint32_t b) {
    const uint32_t w[] = {a, b};
    Words("Std2", 2, w);
    return 102;
}
EXPORT uint32_t __stdcall Std3(uint32_t a, uint32_t b, uint32_t c) {
    const uint32_t w[] = {a, b, c};
    Words("Std3", 3, w);
    return 103;
}
// The third argument is the address of a word: it is read, recorded and overwritten.
EXPORT uint32_t __stdcall Ref3(uint32_t a, uint32_t b, uint32_t *c) {
    // The word is copied before the export overwrites it, so the record shows what the caller
    // stored.
    const uint32_t w[] = {a, b, *c};
    Words("Ref3", 3, w);
    *c = 7777;
    return 203;
}
EXPORT uint32_t __stdcall Std4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    const uint32_t w[] = {a, b, c, d};
    Words("Std4", 4, w);
    return 104;
}
EXPORT uint32_t __stdcall Std6(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                               uint32_t f) {
    const uint32_t w[] = {a, b, c, d, e, f};
    Words("Std6", 6, w);
    return 106;
}
EXPORT uint32_t __stdcall Std8(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                               uint32_t f, uint32_t g, uint32_t h) {
    const uint32_t w[] = {a, b, c, d, e, f, g, h};
    Words("Std8", 8, w);
    return 108;
}
EXPORT uint32_t __stdcall Std10(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                uint32_t f, uint32_t g, uint32_t h, uint32_t i, uint32_t j) {
    const uint32_t w[] = {a, b, c, d, e, f, g, h, i, j};
    Words("Std10", 10, w);
    return 110;
}
// Removes no arguments: the caller's stack pointer must survive it.
EXPORT uint32_t __cdecl Cdecl10(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                uint32_t f, uint32_t g, uint32_t h, uint32_t i, uint32_t j) {
    const uint32_t w[] = {a, b, c, d, e, f, g, h, i, j};
    Words("Cdecl10", 10, w);
    return 210;
}
EXPORT uint32_t __stdcall Pairs3(const char *s1, uint32_t n1, const char *s2, uint32_t n2,
                                 const char *s3, uint32_t n3) {
    // Smaller than the buffer in Append, so that the ending added there still fits behind a full
    // text.
    char text[1100];
    int at = snprintf(text, sizeof text, "Pairs3");
    at += Pair(text + at, sizeof text - at, s1, n1);
    at += Pair(text + at, sizeof text - at, s2, n2);
    Pair(text + at, sizeof text - at, s3, n3);
    // Looks at the byte just past each counted length, which must therefore be readable. The
    // record ends in 1 if all three are zero, otherwise in 0.
    Append("%s terminated %d\n", text, s1[n1] == 0 && s2[n2] == 0 && s3[n3] == 0);
    return 302;
}
EXPORT uint32_t __stdcall ValuePairs3(uint32_t a, const char *s2, uint32_t n2, const char *s3,
                                      uint32_t n3, const char *s4, uint32_t n4) {
    char text[1100];
    int at = snprintf(text, sizeof text, "ValuePairs3 %u", a);
    at += Pair(text + at, sizeof text - at, s2, n2);
    at += Pair(text + at, sizeof text - at, s3, n3);
    Pair(text + at, sizeof text - at, s4, n4);
    Append("%s\n", text);
    return 303;
}
EXPORT uint32_t __stdcall Chars6(uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                 const wchar_t *e, uint32_t f) {
    char text[400];
    int at = snprintf(text, sizeof text, "Chars6 %u %u %u %u", a, b, c, d);
    at += Wide(text + at, sizeof text - at, e);
    snprintf(text + at, sizeof text - at, " %u", f);
    Append("%s\n", text);
    return 306;
}
EXPORT uint32_t __stdcall Chars10(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                  uint32_t f, uint32_t g, const wchar_t *h, uint32_t i,
                                  uint32_t j) {
    char text[400];
    int at = snprintf(text, sizeof text, "Chars10 %u %u %u %u %u %u %u", a, b, c, d, e, f, g);
    at += Wide(text + at, sizeof text - at, h);
    // These two follow the pointer in the argument list, so the record also shows whether the
    // arguments after it arrived in their places.
    snprintf(text + at, sizeof text - at, " %u %u", i, j);
    Append("%s\n", text);
    return 310;
}
