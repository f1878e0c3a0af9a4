// The callback variant of signal handling; this system installs none.
#include "core/crash/SignalHandlers.h"

#include <signal.h>

#include <atomic>
#include <cstring>

#include "core/symbols/CollectFrames.h"

namespace Korvanta::Debug {
namespace {

// Routes five signals to one callback, passing the interrupted thread's registers along.
// InstallSignalHandlers swaps the system's actions and keeps the previous ones; Handler then
// forwards each delivery to OnSignal, which builds the record and calls the callback. g_saved runs
// parallel to kSignals, and its contents count only while g_installed is true. That flag is a
// plain bool, so install and removal calls must not overlap.
constexpr int kSignals[] = {SIGINT, SIGILL, SIGFPE, SIGBUS, SIGSEGV};
constexpr size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

std::atomic<SignalCallback> g_callback{nullptr};
struct sigaction g_saved[kSignalCount];
bool g_installed = false;

void Handler(int signal, siginfo_t* info, void* context) {
    OnSignal(signal, info, context);
}

}  // namespace

int32_t SignalKind(int32_t signal) {
    switch (signal) {
        case SIGINT:
            return kSignalInterrupt;
        case SIGILL:
            return kSignalIllegalInstruction;
        case SIGFPE:
            return kSignalFloatingPoint;
        case SIGBUS:
        case SIGSEGV:
            return kSignalAccessViolation;
        default:
            return kSignalUnknown;
    }
}

bool InstallSignalHandlers(SignalCallback callback) {
    if (callback == nullptr) {
        if (!g_installed) {
            return false;
        }
        // The old actions go back before the callback is cleared, so a signal arriving in between
        // still finds it.
        for (size_t i = 0; i < kSignalCount; ++i) {
            sigaction(kSignals[i], &g_saved[i], nullptr);
        }
        g_installed = false;
        g_callback.store(nullptr, std::memory_order_release);
        return true;
    }
    if (g_installed) {
        return false;
    }
    struct sigaction action {};
    action.sa_sigaction = Handler;
    // SA_SIGINFO selects the three-argument handler. SA_ONSTACK uses the thread's alternate stack,
    // if it has set one, which is what lets a stack overflow be handled.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    struct sigaction previous[kSignalCount];
    // Published before the first sigaction, because a signal may arrive as soon as its handler is
    // in place.
    g_callback.store(callback, std::memory_order_release);
    for (size_t i = 0; i < kSignalCount; ++i) {
        if (sigaction(kSignals[i], &action, &previous[i]) != 0) {
            // Undoes only the signals already changed: a failure at index 2 restores 1 and then 0.
            while (i-- > 0) {
                sigaction(kSignals[i], &previous[i], nullptr);
            }
            g_callback.store(nullptr, std::memory_order_release);
            return false;
        }
    }
    std::memcpy(g_saved, previous, sizeof(previous));
    g_installed = true;
    return true;
}

void OnSignal(int signal, void* /*info*/, void* context) {
    const SignalCallback callback = g_callback.load(std::memory_order_acquire);
    if (callback == nullptr) {
        return;
    }
    SignalRecord record;
    Platform::ReadMachineRegisters(context, &record.m_machine);
    const Platform::MachineRegisters& m = record.m_machine;
    // Keeps the low 32 bits of each register, so 0x7fff12345678 becomes 0x12345678; m_machine
    // holds the full values.
    record.m_registers = {uint32_t(m.rax), uint32_t(m.rbx),   uint32_t(m.rcx), uint32_t(m.rdx),
                          uint32_t(m.rsi), uint32_t(m.rdi),   uint32_t(m.rbp), uint32_t(m.rsp),
                          uint32_t(m.rip), uint32_t(m.rflags)};
    // Set before the callback runs, so frames collected inside it can use the address.
    System_StackCrawl::SetFaultingInstruction(m.rip);
    // The address passed on is the interrupted instruction, not the memory address that faulted.
    callback(SignalKind(signal), signal, m.rip, record);
}

}  // namespace Korvanta::Debug
