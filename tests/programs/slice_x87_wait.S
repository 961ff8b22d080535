// slice_x87 for the runs that must see a preemption: the second grain repeats its computation
// until the first has started.
#define UNTIL_PREEMPTED 1
#include "slice_x87.S"
