// Standard output of the printers, captured for a test.
#pragma once
#include <cstdio>
#include <string>
#include "support/StdoutCapture.h"

// What f printed, CR removed from the text.
template <typename F>
std::string Printed(F f) {
  StdoutCapture capture;
  f();
  fflush(stdout);
  std::string text;
  for (char c : capture.Text())
    if (c != '\r') text += c;
  return text;
}
