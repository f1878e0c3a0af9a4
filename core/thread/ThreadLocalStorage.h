// Korvanta::ThreadLocalStorage: per-thread values made on a thread's first
// access by a factory and destroyed by the slot's destructor when the thread
// ends; the process lists at most 128 slots.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace Korvanta::ThreadLocalStorage {

using Destructor = void (*)(void* value);
using Factory = void* (*)(void* argument);

constexpr int32_t kMaxSlots = 128;

// One static object per slot; zero-initialised it has no key yet.
struct Slot {
    pthread_key_t m_key{};
    Destructor m_destructor = nullptr;
    std::atomic<uint8_t> m_created{0};
};

// Makes the slot's key (once: a slot that has one keeps it) and lists it.
// False when no key can be had or the list is full.
bool CreateKey(Slot* slot, Destructor destructor);
bool CreateKey(Slot* slot);
// CreateKey unless the slot already has its key.
bool EnsureKey(Slot* slot, Destructor destructor);
// The calling thread's value; on the first access (or while it is null) the
// factory makes it. Null when the key cannot be made.
void* GetValue(Slot* slot, Factory factory, void* factoryArgument, Destructor destructor);
// The calling thread's 32-bit integer cell, made holding 0.
int32_t* GetInt(Slot* slot);
// Stores the value in the calling thread's integer cell and answers the cell.
int32_t* SetInt(Slot* slot, int32_t value);
// Destroys the calling thread's value, if any, and leaves null. True.
bool ClearValue(Slot* slot);
// Deletes the key and takes the slot off the list; values still held by
// threads are not destroyed.
void DeleteKey(Slot* slot);
bool IsCreated(const Slot* slot);

// The calling thread's raw value of a created slot (null otherwise), and
// storing one without running any destructor.
void* GetRawValue(const Slot* slot);
bool SetRawValue(Slot* slot, void* value);

}  // namespace Korvanta::ThreadLocalStorage
