// The printf family of the whole run-time system, settled once.
//
// Ordinary output uses the C++ runtime's standard printf family (MinGW's C99 form, the default in
// C++). In it a wide format's %s is a NARROW string: every wide string is written %ls in wide
// formats and narrow strings %hs (or %s in narrow formats). 64-bit values are written %llu; the
// messages' %I64u is accepted as well.
//
// The platform's own runtime prints an infinite or undefined double as "1.#INF00", "-1.#INF00",
// "1.#QNAN0", "-1.#IND00", where the C99 form prints "inf" and "nan". Output that shows a program's
// double values (the PUT routines, traces of float arguments) goes through RTSPlatformWprintf, so a
// program prints the same text as it does with the platform's runtime. Its %s is a wide string.
#pragma once
#include <cstdio>
#include <cwchar>
#include <cstdarg>

inline int RTSPlatformWprintf(const wchar_t *format, ...) {
  va_list args;
  va_start(args, format);
  int n = __ms_vfwprintf(stdout, format, args);
  va_end(args);
  return n;
}

// The platform runtime's bounded form; the result is not terminated when it fills the buffer.
inline int RTSPlatformSwprintf(wchar_t *buffer, size_t units, const wchar_t *format, ...) {
  va_list args;
  va_start(args, format);
  int n = _vsnwprintf(buffer, units, format, args);
  va_end(args);
  return n;
}
