// The names of the modules that the core start-up registers, and the mutex
// that the "Korvanta::Inode" holder carries for the state of that module.
#pragma once

#include "core/lock/Mutex.h"

namespace Korvanta::Using {

inline constexpr const char kVessaModule[] = "Korvanta::Vessa";
inline constexpr const char kInodeModule[] = "Korvanta::Inode";
inline constexpr const char kFileModule[] = "Korvanta::File";
inline constexpr const char kLogModule[] = "Korvanta::Log";
inline constexpr const char kMemoryModule[] = "Korvanta::Memory";
inline constexpr const char kThreadModule[] = "Korvanta::Thread";
inline constexpr const char kThreadLocalStorageModule[] = "Korvanta::ThreadLocalStorage";
inline constexpr const char kIOStackManagerModule[] = "System_Vessa::IOStackManager";
inline constexpr const char kGlobalUseModule[] = "Korvanta::Using::GlobalUse";
inline constexpr const char kTimeModule[] = "Korvanta::Time";

// Guards the path identifier registry. Made when "Korvanta::Inode" is
// registered and destroyed only by that module's own cleanup, which still
// needs it after the holder has let go.
Lock::Mutex* InodeMutex();

}  // namespace Korvanta::Using
