// Standard output of the printers, captured for a test.
#pragma once
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

// Standard output into a file for the length of one capture; CR removed from the text.
class StdoutCapture {
 public:
  StdoutCapture() {
    fflush(stdout);
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"dia", 0, path_);
    HANDLE file = CreateFileW(path_, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_TEXT);
    savedFd_ = _dup(1);
    _dup2(fd_, 1);
  }
  ~StdoutCapture() {
    fflush(stdout);
    _dup2(savedFd_, 1);
    _close(savedFd_);
    _close(fd_);
    DeleteFileW(path_);
  }
  std::string Text() const {
    fflush(stdout);
    FILE *f = _wfopen(path_, L"rb");
    std::string s;
    if (!f) return s;
    int c;
    while ((c = fgetc(f)) != EOF)
      if (c != '\r') s += static_cast<char>(c);
    fclose(f);
    return s;
  }

 private:
  wchar_t path_[MAX_PATH];
  int fd_, savedFd_;
};

template <typename F>
std::string Printed(F f) {
  StdoutCapture capture;
  f();
  return capture.Text();
}
