// The process's threads: listing them, and suspending one (parked in a handler
// of its own real-time signal, its registers kept) while its stack is read.
// Suspensions nest; no heap and no mutex, so crash handling may use it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvanta::Platform {

using ThreadId = int32_t;  // the kernel's thread id

ThreadId CurrentThreadId();

// Stores up to max ids of the process's threads (from /proc/self/task) and
// answers how many it stored; 0 when they cannot be listed.
size_t ListThreads(ThreadId* ids, size_t max);

struct ThreadRegisters {
    uint64_t m_pc;
    uint64_t m_fp;
    uint64_t m_sp;
};

// The signal that parks suspended threads.
int SuspendSignal();

// Parks the thread and answers its registers (those of the first suspension
// when already suspended). False for the calling thread, for a thread that
// does not answer within a second (it has ended or blocks the signal), or
// when 256 threads are suspended already.
bool SuspendThread(ThreadId thread, ThreadRegisters* registers);

// Undoes one SuspendThread; the thread runs on after the last one. False when
// the thread is not suspended.
bool ResumeThread(ThreadId thread);

}  // namespace Korvanta::Platform
