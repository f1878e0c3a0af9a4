// Process-wide state of the thread module shared by its own files: the
// current-record key, the thread set and its mutex, the main record and the
// slot-list mutex of thread-local storage.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "core/lock/Mutex.h"
#include "core/thread/Thread.h"

namespace Korvanta::Thread::Internal {

// Made once per process and kept to the end, so late callers at exit still
// find a working mutex and key.
struct ModuleGlobals {
    Lock::Mutex threadSetMutex;
    Lock::Mutex slotListMutex;
    pthread_key_t currentRecordKey;
};

// The globals, made on first call.
ModuleGlobals& Globals();
// True once the globals exist (without making them).
bool GlobalsMade();

// The calling thread's own record, as stored under the current-record key.
void SetCurrentRecord(ThreadRecord* record);

void InsertIntoThreadSet(ThreadRecord* record);
void RemoveFromThreadSet(ThreadRecord* record);

// The main thread's record, null before initialisation and after cleanup.
ThreadRecord* MainRecord();

int32_t DefaultStackSize();

// Initialises the module if it never was; a module cleaned up at exit stays
// down.
void EnsureModule();

}  // namespace Korvanta::Thread::Internal
