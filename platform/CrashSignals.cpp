// The faulting thread's side touches only its static slot, the pipe and
// sigaction: no heap, no lock. Signals sent by kill() are not faults and
// take their default action.
#include "platform/CrashSignals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/AlternateStack.h"

#if !defined(__x86_64__)
#error "crash registers are read for x86-64"
#endif

namespace Korvanta::Platform {
namespace {

// InstallCrashSignals counts to four by hand, for its loop and its array of previous actions;
// change them together with this list.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr size_t kHandlerStackSize = 16 * 1024 * 1024;  // the report's records live on it

std::atomic<bool> g_installed{false};
std::atomic<bool> g_failed{false};
// Set by Serve as it starts; 0 means that no handler thread runs yet, and StartHandlerThread waits
// for it to change.
std::atomic<ThreadId> g_handlerThread{0};
// Claimed by the first fault and never reset, so one crash is reported per process.
std::atomic<ThreadId> g_crashingThread{0};
CrashHandler g_handler = nullptr;
int g_pipe[2] = {-1, -1};
CrashEvent g_event;  // written by the crashing thread before it wakes the handler
std::atomic<bool> g_eventReady{false};

[[noreturn]] void WaitForEver() {
    // pause returns after each signal that was handled, a suspension for example, so it has to be
    // called again.
    for (;;) {
        pause();
    }
}

void OnCrashSignal(int signal, siginfo_t* info, void* context) {
    // Linux gives signals sent by a process a code of zero or less, and faults raised by the
    // kernel a positive one.
    if (info->si_code <= 0) {
        // Sent, not raised by the hardware: the default action, on return.
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        sigaction(signal, &standard, nullptr);
        // The signal is blocked while this handler runs, so the raised one stays pending and takes
        // the default action once the handler returns.
        raise(signal);
        return;
    }
    const ThreadId self = CurrentThreadId();
    // A fault inside the crash handler has no other thread left to report it; waiting here would
    // hang the process.
    if (self == g_handlerThread.load(std::memory_order_acquire)) {
        _exit(1);
    }
    ThreadId none = 0;
    // Only the thread that changes 0 to its own id goes on. Others park here, so g_event has a
    // single writer and needs no lock.
    if (!g_crashingThread.compare_exchange_strong(none, self, std::memory_order_acq_rel)) {
        WaitForEver();
    }
    g_event.m_thread = self;
    g_event.m_signal = signal;
    g_event.m_code = info->si_code;
    g_event.m_address = reinterpret_cast<uint64_t>(info->si_addr);
    ReadMachineRegisters(context, &g_event.m_registers);
    // Stored after all fields of g_event; the release pairs with the acquire load in Serve, which
    // therefore sees a complete event.
    g_eventReady.store(true, std::memory_order_release);
    const char wake = 1;
    ssize_t written;
    while ((written = write(g_pipe[1], &wake, 1)) < 0 && errno == EINTR) {
    }
    if (written != 1) {
        _exit(1);
    }
    // Returning would run the faulting instruction again. Waiting also keeps this thread's stack
    // in place while the handler reads it.
    WaitForEver();
}

void* Serve(void*) {
    g_handlerThread.store(CurrentThreadId(), std::memory_order_release);
    for (;;) {
        char wake = 0;
        const ssize_t n = read(g_pipe[0], &wake, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero is end of file: the write end was closed because the installation failed, and the
        // thread ends.
        if (n <= 0) {
            return nullptr;
        }
        if (g_eventReady.load(std::memory_order_acquire)) {
            g_handler(g_event);
            // Reached only when the handler returns; the process must not go on with a thread
            // stopped at its fault.
            _exit(1);
        }
    }
}

bool StartHandlerThread() {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    // Only the faults reach this thread; every other signal goes elsewhere.
    sigset_t blocked, previous;
    sigfillset(&blocked);
    for (int signal : kSignals) {
        sigdelset(&blocked, signal);
    }
    // A new thread inherits its creator's mask, so the mask is set before pthread_create and put
    // back after it. The handler thread thus never runs with other signals open.
    pthread_sigmask(SIG_SETMASK, &blocked, &previous);
    pthread_t thread;
    bool ok = pthread_attr_setstacksize(&attributes, kHandlerStackSize) == 0 &&
              pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
              pthread_create(&thread, &attributes, Serve, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
    if (!ok) {
        return false;
    }
    // The id must be known before the signal handlers go in, because OnCrashSignal compares
    // against it to recognise a fault of the handler thread.
    while (g_handlerThread.load(std::memory_order_acquire) == 0) {
        sched_yield();
    }
    return true;
}

}  // namespace

void ReadMachineRegisters(const void* signalContext, MachineRegisters* out) {
    // Cleared first, so that the floating-point fields read as zero when the context has no
    // fpregs.
    std::memset(out, 0, sizeof(*out));
    const auto* context = static_cast<const ucontext_t*>(signalContext);
    const greg_t* g = context->uc_mcontext.gregs;
    out->rax = uint64_t(g[REG_RAX]);
    out->rbx = uint64_t(g[REG_RBX]);
    out->rcx = uint64_t(g[REG_RCX]);
    out->rdx = uint64_t(g[REG_RDX]);
    out->rdi = uint64_t(g[REG_RDI]);
    out->rsi = uint64_t(g[REG_RSI]);
    out->rbp = uint64_t(g[REG_RBP]);
    out->rsp = uint64_t(g[REG_RSP]);
    out->r8 = uint64_t(g[REG_R8]);
    out->r9 = uint64_t(g[REG_R9]);
    out->r10 = uint64_t(g[REG_R10]);
    out->r11 = uint64_t(g[REG_R11]);
    out->r12 = uint64_t(g[REG_R12]);
    out->r13 = uint64_t(g[REG_R13]);
    out->r14 = uint64_t(g[REG_R14]);
    out->r15 = uint64_t(g[REG_R15]);
    out->rip = uint64_t(g[REG_RIP]);
    out->rflags = uint64_t(g[REG_EFL]);
    // cs, gs and fs share one word, low half first.
    const auto segments = uint64_t(g[REG_CSGSFS]);
    out->cs = uint16_t(segments);
    out->gs = uint16_t(segments >> 16);
    out->fs = uint16_t(segments >> 32);
    if (const auto* fp = context->uc_mcontext.fpregs) {
        out->fpuControl = fp->cwd;
        out->fpuStatus = fp->swd;
        out->mxcsr = fp->mxcsr;
        for (int i = 0; i < 8; ++i) {
            // The saved x87 slots are wider than the 10 bytes of a register, so they are packed
            // one by one: st2 lands at bytes 20 to 29.
            std::memcpy(out->x87 + i * 10, &fp->_st[i], 10);
            std::memcpy(out->xmm + i * 16, &fp->_xmm[i], 16);
        }
    }
}

bool InstallCrashSignals(CrashHandler handler) {
    // The outcome of the first attempt is final: after a failure, later calls return false without
    // trying again.
    if (g_installed.load(std::memory_order_acquire) || g_failed.load(std::memory_order_acquire)) {
        return g_installed.load(std::memory_order_acquire);
    }
    if (handler == nullptr || pipe2(g_pipe, O_CLOEXEC) != 0) {
        g_failed.store(true, std::memory_order_release);
        return false;
    }
    // Set before the thread and the signal handlers exist, since Serve calls it without a check.
    g_handler = handler;
    if (!InstallAlternateStack() || !StartHandlerThread()) {
        // A started thread would block on a pipe nobody writes; closing it ends the thread.
        close(g_pipe[0]);
        close(g_pipe[1]);
        g_failed.store(true, std::memory_order_release);
        return false;
    }
    struct sigaction action {};
    action.sa_sigaction = OnCrashSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // Blocks other signals while the crash handler runs, so that their handlers do not nest on its
    // alternate stack.
    sigfillset(&action.sa_mask);
    // The waiting thread must still answer a suspension while its stack is read.
    sigdelset(&action.sa_mask, SuspendSignal());
    struct sigaction previous[4];
    size_t done = 0;
    for (; done < 4; ++done) {
        if (sigaction(kSignals[done], &action, &previous[done]) != 0) {
            break;
        }
    }
    if (done < 4) {
        // done is the index that failed, so only the entries below it are restored: a failure at 2
        // restores 1, then 0.
        while (done-- > 0) {
            sigaction(kSignals[done], &previous[done], nullptr);
        }
        // The handler thread is blocked in read; closing the write end gives it end of file, and
        // it returns.
        close(g_pipe[1]);
        g_failed.store(true, std::memory_order_release);
        return false;
    }
    g_installed.store(true, std::memory_order_release);
    return true;
}

bool CrashSignalsInstalled() {
    return g_installed.load(std::memory_order_acquire);
}

ThreadId CrashHandlerThread() {
    return g_handlerThread.load(std::memory_order_acquire);
}

}  // namespace Korvanta::Platform
