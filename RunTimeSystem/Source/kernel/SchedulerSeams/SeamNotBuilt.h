// Report of a placeholder that stands for a function not built yet.
#pragma once
extern "C" [[noreturn]] void SeamNotBuilt(const char *name);
