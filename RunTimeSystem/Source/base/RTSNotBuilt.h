// The one report of a placeholder: a routine, data item or foreign function of a part that is
// not built yet was reached.
#pragma once

extern "C" [[noreturn]] void RTSNotBuilt(const char *name);
