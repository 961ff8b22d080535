// Placeholder for the traced-exception record until its owner builds it (one archive member):
// the record as it stands before any exception is traced.
#include "grains/RTSStops.h"
extern "C" FirstExceptionRecordLayout FirstExceptionRecord = {nullptr, 0, {}};
