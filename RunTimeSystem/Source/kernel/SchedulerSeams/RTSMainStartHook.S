// Placeholder for the main grain's start hook, until its owner builds it. This file is one member of an archive
// linked after the run-time objects, so it is used only while nothing else defines RTSMainStartHook.
        .intel_syntax noprefix
        .text
// An empty routine by definition.
        .globl  _RTSMainStartHook
_RTSMainStartHook:
        ret
