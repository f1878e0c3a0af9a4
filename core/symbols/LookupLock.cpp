// Created through CallOnce and never destroyed.
#include "core/symbols/LookupLock.h"

#include "core/lock/Atomic.h"

namespace System_StackCrawl {
namespace {

Korvanta::Lock::Mutex g_mutex;
Korvanta::Lock::OnceRecord g_once;

void CreateMutex(void*) {
    Korvanta::Lock::MutexCreate(&g_mutex);
}

}  // namespace

Korvanta::Lock::Mutex* LookupMutex() {
    Korvanta::Lock::CallOnce(&g_once, CreateMutex, nullptr);
    return &g_mutex;
}

}  // namespace System_StackCrawl
