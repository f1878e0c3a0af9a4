// Korvanta::Debug signal handlers that report through a callback instead of
// the fatal-error sequence: the signal's exception kind (the kinds of
// Korvanta::Log::WriteException) with the interrupted thread's registers.
#pragma once

#include <cstdint>

#include "core/log/Log.h"
#include "platform/CrashSignals.h"

namespace Korvanta::Debug {

// Exception kinds.
constexpr int32_t kSignalUnknown = 1;
constexpr int32_t kSignalIllegalInstruction = 2;
constexpr int32_t kSignalAccessViolation = 3;
constexpr int32_t kSignalFloatingPoint = 5;
constexpr int32_t kSignalInterrupt = 6;

struct SignalRecord {
    Log::ExceptionRegisters m_registers;  // the low halves, as WriteException takes them
    Platform::MachineRegisters m_machine;
};

using SignalCallback = void (*)(int32_t kind, int32_t signal, uint64_t address, const SignalRecord& record);

// SIGINT 6, SIGILL 2, SIGFPE 5, SIGBUS and SIGSEGV 3, anything else 1.
int32_t SignalKind(int32_t signal);

// With a callback, installs OnSignal for SIGINT, SIGILL, SIGFPE, SIGBUS and
// SIGSEGV, keeping each previous action (all or none; a second install does
// nothing). With null, puts the kept actions back. False when nothing changed.
bool InstallSignalHandlers(SignalCallback callback);

// Records the faulting instruction for the frame collector and calls the callback.
void OnSignal(int signal, void* info, void* context);

}  // namespace Korvanta::Debug
