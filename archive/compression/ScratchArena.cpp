// The per-thread scratch arena in its thread-local slot, and the bump
// allocation with the heap behind it.
#include "archive/compression/ScratchArena.h"

#include <atomic>
#include <cstdint>
#include <new>

#include "core/memory/Memory.h"
#include "core/thread/ThreadLocalStorage.h"

namespace System_ArcComp {
namespace {

Korvanta::ThreadLocalStorage::Slot g_arenaSlot;
std::atomic<size_t> g_liveArenas{0};

void* MakeArena(void*) {
    ArcCompScratchArena* arena = new (std::nothrow) ArcCompScratchArena;
    if (arena) {
        g_liveArenas.fetch_add(1, std::memory_order_relaxed);
    }
    return arena;
}

void DeleteArena(void* value) {
    delete static_cast<ArcCompScratchArena*>(value);
    g_liveArenas.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

bool ArcCompScratchArena::Contains(const void* pointer) const {
    const uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
    const uintptr_t start = reinterpret_cast<uintptr_t>(m_storage);
    // The first test keeps the subtraction from wrapping below the start; the address just past
    // the storage gives kSize and counts as outside.
    return address >= start && address - start < kSize;
}

ArcCompScratchArena* GetThreadScratchArena() {
    return static_cast<ArcCompScratchArena*>(
        Korvanta::ThreadLocalStorage::GetValue(&g_arenaSlot, MakeArena, nullptr, DeleteArena));
}

ArcCompScratchArena* ResetThreadScratchArena() {
    ArcCompScratchArena* arena = GetThreadScratchArena();
    if (arena) {
        // Only the pointer moves back: blocks that ScratchAlloc took from the heap are untouched
        // and still need ScratchFree.
        arena->m_next = arena->m_storage;
    }
    return arena;
}

void ReleaseThreadScratchArena() {
    if (Korvanta::ThreadLocalStorage::IsCreated(&g_arenaSlot)) {
        Korvanta::ThreadLocalStorage::ClearValue(&g_arenaSlot);
    }
}

size_t CountLiveScratchArenas() {
    return g_liveArenas.load(std::memory_order_relaxed);
}

void* ScratchAlloc(ArcCompScratchArena* arena, size_t items, size_t size) {
    constexpr size_t kMask = ArcCompScratchArena::kGranule - 1;
    size_t n = 0;
    if (!Korvanta::Memory::CheckedMul(items, size, &n) || !Korvanta::Memory::CheckedAdd(n, kMask, &n)) {
        return nullptr;
    }
    // With a granule of 16, 3 items of 7 bytes make 21, then 36 with the mask added, then 32.
    n &= ~kMask;
    // A request for exactly the rest also goes to the heap, so m_next never reaches the end of the
    // storage and even a zero-size block lies where Contains finds it.
    if (!arena || n >= arena->Remaining()) {
        return Korvanta::Memory::Allocate(n, 0, __FILE__, __LINE__, "ArcCompScratch");
    }
    void* block = arena->m_next;
    arena->m_next += n;
    return block;
}

void ScratchFree(ArcCompScratchArena* arena, void* pointer) {
    // The arena must be the one the ScratchAlloc call was given: a block of another arena would
    // pass for a heap block here.
    if (pointer && !(arena && arena->Contains(pointer))) {
        Korvanta::Memory::Free(pointer);
    }
}

}  // namespace System_ArcComp
