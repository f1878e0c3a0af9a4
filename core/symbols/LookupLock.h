// The lock that serializes every symbol lookup and every change of the
// process-wide symbol table: one recursive mutex, created on first use.
#pragma once

#include "core/lock/Mutex.h"

namespace System_StackCrawl {

Korvanta::Lock::Mutex* LookupMutex();

// Holds the lookup lock for a scope.
class LookupLock {
public:
    LookupLock() : m_scope(LookupMutex()) {}

private:
    Korvanta::Lock::ScopedMutex m_scope;
};

}  // namespace System_StackCrawl
