// Placeholder for the free-list return, until its owner builds it. This file is one member of an archive
// linked after the run-time objects, so it is used only while nothing else defines RTSReturnThreadARQueues.
        .intel_syntax noprefix
        .text
// Nothing is returned to the shared lists yet.
        .globl  _RTSReturnThreadARQueues
_RTSReturnThreadARQueues:
        ret
