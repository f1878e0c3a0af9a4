// Entry points of the thread and thread-local-storage modules that the core
// start-up registers: initialisation and the cleanups run at exit.
#pragma once

namespace Korvanta::Thread {
// Makes the main thread's record, the thread set and the thread-local key.
// Idempotent; after CleanupModule it makes a fresh main record.
void InitializeModule();
// Frees the main thread's record and destroys the default thread pool.
void CleanupModule();
}  // namespace Korvanta::Thread

namespace Korvanta::ThreadLocalStorage {
// Runs, on the calling thread, the value destructor of every slot with a key.
void CleanupModule();
}  // namespace Korvanta::ThreadLocalStorage
