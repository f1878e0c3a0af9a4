// Suspension over tgsigqueueinfo: each request carries its slot and a ticket in
// the signal's value, so a late signal of an abandoned request finds another
// ticket and returns at once.
#include "platform/ThreadSuspension.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#if !defined(__x86_64__)
#error "thread registers are read for x86-64"
#endif

namespace Korvanta::Platform {
namespace {

// Stops a thread by queuing it a signal whose handler copies its registers into a slot and then
// polls that slot until it is released. SuspendThread claims a slot, publishes kRequested, sends
// the signal and waits for kParked; ResumeThread publishes kReleased once the last suspension is
// undone and gives the handler time to answer kLeft. Both sides talk through the slot's atomic
// state, while Busy admits one requester at a time. The handler never takes Busy, so a requester
// can hold it while waiting for an answer.
constexpr size_t kSlots = 256;
constexpr uint64_t kAnswerMicroseconds = 1000000;  // how long a thread may take to park or to leave

// A request normally runs from kRequested to kLeft in this order; kAbandoned is the way out when
// no handler took it in time. The values must fit the low 8 bits of the state.
enum Phase : uint64_t { kIdle, kRequested, kCapturing, kParked, kReleased, kLeft, kAbandoned };

struct Slot {
    std::atomic<ThreadId> thread;  // 0 when free
    std::atomic<uint64_t> state;   // ticket << 8 | phase
    uint32_t depth;                // suspensions; changed only under g_busy
    ThreadRegisters registers;     // written by the handler before it publishes kParked
};

Slot g_slots[kSlots];
std::atomic<uint32_t> g_ticket{0};
std::atomic<bool> g_busy{false};
std::atomic<bool> g_installed{false};

// Ticket 5 with kParked (3) gives 5 * 256 + 3 = 1283. Comparing the whole word checks ticket and
// phase in one step.
uint64_t State(uint64_t ticket, Phase phase) {
    return ticket << 8 | phase;
}

void Pause(long microseconds) {
    timespec pause{0, microseconds * 1000};
    nanosleep(&pause, nullptr);
}

// Runs on the thread being suspended, at whatever point it was interrupted. errno is restored at
// the end because that code may be about to read it.
void ParkHandler(int, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    if (info->si_code == SI_QUEUE && info->si_pid == getpid()) {
        const auto value = reinterpret_cast<uintptr_t>(info->si_value.sival_ptr);
        // The reverse of the packing in SuspendThread: 327682 is ticket 5 (5 * 65536) and slot 2.
        const size_t index = value & 0xFFFF;
        const uint64_t ticket = value >> 16;
        uint64_t expected = State(ticket, kRequested);
        // This exchange competes with the one to kAbandoned in SuspendThread, and just one of them
        // can succeed. A handler that loses leaves the slot's registers alone.
        if (index < kSlots && g_slots[index].state.compare_exchange_strong(
                                  expected, State(ticket, kCapturing), std::memory_order_acq_rel)) {
            Slot& slot = g_slots[index];
            const mcontext_t& machine = static_cast<const ucontext_t*>(context)->uc_mcontext;
            slot.registers = {uint64_t(machine.gregs[REG_RIP]), uint64_t(machine.gregs[REG_RBP]),
                              uint64_t(machine.gregs[REG_RSP])};
            // The release store makes the registers visible to the requester that reads kParked
            // with acquire.
            slot.state.store(State(ticket, kParked), std::memory_order_release);
            while (slot.state.load(std::memory_order_acquire) == State(ticket, kParked)) {
                Pause(200);
            }
            slot.state.store(State(ticket, kLeft), std::memory_order_release);
        }
    }
    errno = savedErrno;
}

bool InstallHandler() {
    if (g_installed.load(std::memory_order_acquire)) {
        return true;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = ParkHandler;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    // With the mask filled, no other blockable signal can run a handler on this thread while it is
    // parked.
    sigfillset(&action.sa_mask);
    if (sigaction(SuspendSignal(), &action, nullptr) != 0) {
        return false;
    }
    g_installed.store(true, std::memory_order_release);
    return true;
}

// Serializes the requesting side; the parked handler only polls its slot.
class Busy {
public:
    Busy() {
        // Waits by sleeping and trying again. It is not recursive: a thread that already holds it
        // would wait here forever.
        while (g_busy.exchange(true, std::memory_order_acquire)) {
            Pause(1000);
        }
    }
    ~Busy() { g_busy.store(false, std::memory_order_release); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
};

Slot* FindSuspended(ThreadId thread) {
    for (Slot& slot : g_slots) {
        // The depth test passes over a slot that is claimed but whose thread has not been
        // confirmed as parked.
        if (slot.thread.load(std::memory_order_acquire) == thread && slot.depth > 0) {
            return &slot;
        }
    }
    return nullptr;
}

// The thread id is cleared last because a non-zero id is what keeps the slot from being claimed.
void FreeSlot(Slot& slot) {
    slot.depth = 0;
    slot.state.store(State(0, kIdle), std::memory_order_release);
    slot.thread.store(0, std::memory_order_release);
}

// Waits until the slot's state leaves the given one; answers the new state,
// or the old one after the time-out.
uint64_t WaitWhile(Slot& slot, uint64_t state) {
    // Counts the sleep asked for, at most 10000 rounds of 100 microseconds; real sleeps run
    // longer, so the limit is approximate.
    for (uint64_t waited = 0; waited < kAnswerMicroseconds; waited += 100) {
        const uint64_t now = slot.state.load(std::memory_order_acquire);
        if (now != state) {
            return now;
        }
        Pause(100);
    }
    return slot.state.load(std::memory_order_acquire);
}

}  // namespace

ThreadId CurrentThreadId() {
    return ThreadId(syscall(SYS_gettid));
}

int SuspendSignal() {
    // SIGRTMIN is a run-time value in the C library, so this cannot be a constant.
    return SIGRTMIN + 6;
}

size_t ListThreads(ThreadId* ids, size_t max) {
    const int folder = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return 0;
    }
    size_t count = 0;
    alignas(8) char buffer[4096];
    for (;;) {
        // The raw call fills a buffer on the stack, where opendir would allocate from the heap.
        const long n = syscall(SYS_getdents64, folder, buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            ThreadId id = 0;
            const char* p = entry->d_name;
            // "." and ".." stop at their first character and are skipped below. The limit keeps
            // the id in range: 99999999 with one more digit is still under a billion.
            for (; *p >= '0' && *p <= '9' && id < 100000000; ++p) {
                id = id * 10 + (*p - '0');
            }
            if (*p == '\0' && id > 0 && count < max) {
                ids[count++] = id;
            }
            at += entry->d_reclen;
        }
    }
    close(folder);
    return count;
}

bool SuspendThread(ThreadId thread, ThreadRegisters* registers) {
    if (thread <= 0 || thread == CurrentThreadId()) {
        return false;
    }
    Busy busy;
    // A nested suspension sends no signal; it raises the depth and answers the registers already
    // kept.
    if (Slot* slot = FindSuspended(thread)) {
        ++slot->depth;
        *registers = slot->registers;
        return true;
    }
    if (!InstallHandler()) {
        return false;
    }
    size_t index = 0;
    for (; index < kSlots; ++index) {
        ThreadId none = 0;
        if (g_slots[index].thread.compare_exchange_strong(none, thread, std::memory_order_acq_rel)) {
            break;
        }
    }
    if (index == kSlots) {
        return false;
    }
    Slot& slot = g_slots[index];
    // The mask leaves 48 bits, so the ticket still fits in 64 after the shift by 16 that makes
    // room for the slot index.
    const uint64_t ticket = (g_ticket.fetch_add(1, std::memory_order_relaxed) + 1) & 0xFFFFFFFFFFFF;
    // The state must be published before the signal is sent, or the handler would find no matching
    // request and return.
    slot.state.store(State(ticket, kRequested), std::memory_order_release);

    siginfo_t info;
    std::memset(&info, 0, sizeof(info));
    info.si_signo = SuspendSignal();
    info.si_code = SI_QUEUE;
    info.si_pid = getpid();
    info.si_uid = getuid();
    info.si_value.sival_ptr = reinterpret_cast<void*>(uintptr_t(ticket << 16 | index));
    // Addresses one thread of this process. It fails when that thread has already ended, and the
    // slot can be freed at once because no handler will come.
    if (syscall(SYS_rt_tgsigqueueinfo, getpid(), thread, SuspendSignal(), &info) != 0) {
        FreeSlot(slot);
        return false;
    }
    uint64_t state = WaitWhile(slot, State(ticket, kRequested));
    if (state == State(ticket, kRequested)) {
        uint64_t expected = state;
        // If this exchange fails, the handler took the request at the last moment; expected then
        // holds the newer state, and the wait goes on from there.
        if (slot.state.compare_exchange_strong(expected, State(ticket, kAbandoned),
                                               std::memory_order_acq_rel)) {
            FreeSlot(slot);
            return false;
        }
        state = expected;
    }
    if (state == State(ticket, kCapturing)) {
        state = WaitWhile(slot, state);
    }
    if (state != State(ticket, kParked)) {
        // The handler took the request but never parked: leave the slot to it.
        return false;
    }
    // From here on FindSuspended can find the slot.
    slot.depth = 1;
    *registers = slot.registers;
    return true;
}

bool ResumeThread(ThreadId thread) {
    Busy busy;
    Slot* slot = FindSuspended(thread);
    if (slot == nullptr) {
        return false;
    }
    if (--slot->depth > 0) {
        return true;
    }
    // The ticket is kept while the phase changes; the handler leaves its loop as soon as the word
    // differs from its kParked state.
    const uint64_t ticket = slot->state.load(std::memory_order_acquire) >> 8;
    slot->state.store(State(ticket, kReleased), std::memory_order_release);
    // kLeft is the handler's last write to the slot, so it gets up to about a second to store it
    // before the slot is offered again.
    WaitWhile(*slot, State(ticket, kReleased));
    FreeSlot(*slot);
    return true;
}

}  // namespace Korvanta::Platform
