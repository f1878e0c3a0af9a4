// Placeholder bodies until the thread module lands.
#include "core/thread/ThreadModule.h"

namespace Korvanta::Thread {
void InitializeModule() {}
void CleanupModule() {}
}  // namespace Korvanta::Thread

namespace Korvanta::ThreadLocalStorage {
void CleanupModule() {}
}  // namespace Korvanta::ThreadLocalStorage
