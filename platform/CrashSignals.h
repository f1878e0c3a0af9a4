// The platform's exception delivery: hardware faults (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE) are taken on the faulting thread's alternate stack, which stores
// what happened in a static slot and wakes a handler thread through a pipe;
// the handler runs there on a normal stack while the faulting thread waits.
#pragma once

#include <cstdint>

#include "platform/ThreadSuspension.h"

namespace Korvanta::Platform {

// The x86-64 registers of an interrupted thread, as the kernel saved them.
struct MachineRegisters {
    uint64_t rax, rbx, rcx, rdx, rdi, rsi, rbp, rsp;
    uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
    uint64_t rip, rflags;
    uint16_t cs, fs, gs;
    uint16_t fpuControl, fpuStatus;  // x87 control and status words
    uint32_t mxcsr;                  // SSE control and status
    uint8_t x87[80];                 // st0-st7, 10 bytes each
    uint8_t xmm[128];                // xmm0-xmm7
};

// Copies the registers out of a signal handler's context argument (a
// ucontext_t); the floating-point part stays zero when the kernel saved none.
void ReadMachineRegisters(const void* signalContext, MachineRegisters* out);

// One fault, as the handler thread receives it.
struct CrashEvent {
    ThreadId m_thread;   // the faulting thread
    int32_t m_signal;    // SIGSEGV, SIGBUS, SIGILL or SIGFPE
    int32_t m_code;      // si_code: SEGV_MAPERR, FPE_INTDIV, ...
    uint64_t m_address;  // si_addr: the address at fault (the instruction for SIGILL and SIGFPE)
    MachineRegisters m_registers;
};

// Runs on the handler thread for the first fault of the process; it is
// expected to end the process. Faults of other threads meanwhile wait for
// ever; a fault of the handler thread itself ends the process with status 1.
using CrashHandler = void (*)(const CrashEvent& event);

// Installs the four handlers (on alternate stacks; the calling thread gets
// one), the pipe and the handler thread, once. False, with nothing left
// installed, when any part cannot be had; later calls answer whether the
// first one succeeded and change nothing.
bool InstallCrashSignals(CrashHandler handler);
bool CrashSignalsInstalled();
// The handler thread's id; 0 before installation.
ThreadId CrashHandlerThread();

}  // namespace Korvanta::Platform
