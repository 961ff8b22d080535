// Which symbol each name of RTSRoutineNames.def is bound to.  A name is bound to the symbol of its
// own name, except those listed here (RTS_BIND_<name> expands to "~, <symbol>").
// Usable from C++ and from preprocessed .S.
#pragma once

// Language features that are not implemented: one stop serves them all.
#define RTS_BIND_CLONE_RTSSBCLDGotoExceptionHandler ~, RTSNotImplementedStop
#define RTS_BIND_CLONE_RTSSDCLDGotoExceptionHandler ~, RTSNotImplementedStop
#define RTS_BIND_CLONE_RTSSWCLDGotoExceptionHandler ~, RTSNotImplementedStop
#define RTS_BIND_HGDisconnectPort ~, RTSNotImplementedStop
#define RTS_BIND_HGPortConnectionCount ~, RTSNotImplementedStop
#define RTS_BIND_HGPortToPortIndex ~, RTSNotImplementedStop
#define RTS_BIND_RTSAtomicRegionEnter ~, RTSNotImplementedStop
#define RTS_BIND_RTSAtomicRegionExit ~, RTSNotImplementedStop
#define RTS_BIND_RTSGrainAttach ~, RTSNotImplementedStop
#define RTS_BIND_RTSGrainDetach ~, RTSNotImplementedStop
#define RTS_BIND_RTSGrainResume ~, RTSNotImplementedStop
#define RTS_BIND_RTSGrainSuspend ~, RTSNotImplementedStop
#define RTS_BIND_RTSPoolDestroy ~, RTSNotImplementedStop
#define RTS_BIND_RTSPoolInitialize ~, RTSNotImplementedStop

#define RTS_BIND_PICK2_(a, b, ...) b
#define RTS_BIND_PICK2(...) RTS_BIND_PICK2_(__VA_ARGS__)
#define RTS_BIND_PICK3_(a, b, c, ...) c
#define RTS_BIND_PICK3(...) RTS_BIND_PICK3_(__VA_ARGS__)
#define RTS_BIND_CAT_(a, b) a##b
#define RTS_BIND_CAT(a, b) RTS_BIND_CAT_(a, b)

// The symbol a name is bound to.
#define RTS_BOUND_SYMBOL(name) RTS_BIND_PICK2(RTS_BIND_##name, name, ~)
// OWN when the name is bound to a symbol of its own name, else OTHER.
#define RTS_BOUND_KIND(name) RTS_BIND_PICK3(RTS_BIND_##name, OTHER, OWN, ~)
