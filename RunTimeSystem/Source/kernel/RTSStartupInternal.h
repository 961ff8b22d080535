// What the start-up files share among themselves.
#pragma once

constexpr unsigned kVersionMajor = 19, kVersionMinor = 1, kVersionPatch = 59;

// Start-up's console output, under the console lock.
void Say(const char *format, ...);
void SayWide(const wchar_t *format, ...);
