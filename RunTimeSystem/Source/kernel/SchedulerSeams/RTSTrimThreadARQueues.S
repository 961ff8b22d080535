// Placeholder for the free-list trim, until its owner builds it. This file is one member of an archive
// linked after the run-time objects, so it is used only while nothing else defines RTSTrimThreadARQueues.
        .intel_syntax noprefix
        .text
// No trim yet: eax = 0 (the trim did not complete).
        .globl  _RTSTrimThreadARQueues
_RTSTrimThreadARQueues:
        xor     eax, eax
        ret
