// Standard output of a test captured into a file.
#pragma once
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

// Standard output goes to a file for the life of this object, both the C runtime's stream and
// the handle; Text() reads what has reached the file so far.
class StdoutCapture {
 public:
  StdoutCapture() {
    fflush(stdout);
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"cap", 0, path_);
    HANDLE file = CreateFileW(path_, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_TEXT);
    savedFd_ = _dup(1);
    _dup2(fd_, 1);
    savedHandle_ = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, file);
    static char buffer[4096];
    setvbuf(stdout, buffer, _IOFBF, sizeof buffer);   // buffered, as on a pipe
  }
  ~StdoutCapture() {
    fflush(stdout);
    _dup2(savedFd_, 1);
    _close(savedFd_);
    SetStdHandle(STD_OUTPUT_HANDLE, savedHandle_);
    _close(fd_);
    DeleteFileW(path_);
  }
  std::string Text() const {
    HANDLE file = CreateFileW(path_, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string text;
    char buffer[512];
    DWORD got;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(file);
    return text;
  }

 private:
  wchar_t path_[MAX_PATH];
  int fd_, savedFd_;
  HANDLE savedHandle_;
};
