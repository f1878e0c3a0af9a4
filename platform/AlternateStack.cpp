// Stacks come from whole pages (mmap) with a guard page below, so that a
// handler that overruns its stack faults instead of writing over memory.
#include "platform/AlternateStack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace Korvanta::Platform {
namespace {

// Room for the crash handler and the suspension handler nested on top of it.
constexpr size_t kStackSize = 64 * 1024;

// The mapping this thread made, guard page included; null when none.
thread_local void* t_mapping = nullptr;
// Installs still to be matched by a removal: the thread's start and its
// body may each hold the one stack.
thread_local int t_holds = 0;

size_t PageSize() {
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? size_t(size) : 4096;
}

}  // namespace

bool InstallAlternateStack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0) {
        return false;
    }
    if (!(current.ss_flags & SS_DISABLE)) {
        if (t_mapping != nullptr) {
            ++t_holds;
        }
        return true;
    }
    const size_t guard = PageSize();
    void* mapping =
        mmap(nullptr, guard + kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        return false;
    }
    mprotect(mapping, guard, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + guard;
    stack.ss_size = kStackSize;
    stack.ss_flags = 0;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(mapping, guard + kStackSize);
        return false;
    }
    t_mapping = mapping;
    t_holds = 1;
    return true;
}

void RemoveAlternateStack() {
    if (t_mapping == nullptr || --t_holds > 0) {
        return;
    }
    t_holds = 1;  // until it is really gone
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_ONSTACK)) {
        return;  // never pull the stack from under a running handler
    }
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    if (sigaltstack(&off, nullptr) == 0) {
        munmap(t_mapping, PageSize() + kStackSize);
        t_mapping = nullptr;
        t_holds = 0;
    }
}

}  // namespace Korvanta::Platform
