// System_Vessa::LockingLayer: serialises every operation on one record under
// the record's own recursive mutex, so an operation may re-enter the record
// on the same thread.
#include <new>

#include "core/iolayers/CoreLayers.h"
#include "core/iostack/FileRecord.h"
#include "core/lock/Mutex.h"
#include "core/memory/Memory.h"

namespace System_Vessa {
namespace {

using Korvanta::Lock::Mutex;

bool Open(const IOLayer* node, IORequest* request) {
    if (!PassDown(node, request)) {
        return false;
    }
    // A record opened again on another stack (a patched file moving to the
    // delta stack) keeps the mutex its first open made.
    if (request->m_record->m_lock) {
        return true;
    }
    void* block = Korvanta::Memory::Allocate(sizeof(Mutex), Korvanta::Memory::kZeroFill, __FILE__, __LINE__,
                                             "LockingLayer");
    if (!block) {
        // What the layers beneath opened does not outlive a failed open.
        IORequest close{};
        close.m_code = kIOClose;
        close.m_record = request->m_record;
        PassDown(node, &close);
        return false;
    }
    auto* mutex = new (block) Mutex;
    Korvanta::Lock::MutexCreate(mutex);
    request->m_record->m_lock = mutex;
    return true;
}

bool Close(const IOLayer* node, IORequest* request) {
    bool closed = PassDown(node, request);
    FileRecord* record = request->m_record;
    if (record->m_lock) {
        Korvanta::Lock::MutexDestroy(record->m_lock);
        Korvanta::Memory::Free(record->m_lock);
        record->m_lock = nullptr;
    }
    return closed;
}

bool Locked(const IOLayer* node, IORequest* request) {
    Mutex* mutex = request->m_record->m_lock;
    if (!mutex) {
        return PassDown(node, request);
    }
    Korvanta::Lock::ScopedMutex lock(mutex);
    return PassDown(node, request);
}

}  // namespace

// clang-format off
constinit const IOLayer LockingLayer::kTemplate = MakeIOLayer(kLayerLocking, {
    {kIOOpen, Open},
    {kIOClose, Close},
    {kIORead, Locked},
    {kIOWrite, Locked},
    {kIOFlush, Locked},
    {kIOGetSize, Locked},
    {kIOSetSize, Locked},
    {kIOSetPosition, Locked},
    {kIOReopen, Locked},
    {kIOReleaseBuffers, Locked},
});
// clang-format on

}  // namespace System_Vessa
