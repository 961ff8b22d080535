// A scratch file for unit tests. The C runtime's tmpfile() names its files by a per-process
// counter in the drive's root, so test programs running at once collide; the system's unique
// names in the temporary directory do not. The file is deleted when it is closed.
#pragma once
#include <cstdio>
#include <windows.h>

inline FILE *OpenScratchFile() {
  wchar_t dir[MAX_PATH], name[MAX_PATH];
  if (GetTempPathW(MAX_PATH, dir) == 0 || GetTempFileNameW(dir, L"mvt", 0, name) == 0) return nullptr;
  return _wfopen(name, L"w+bD");
}
