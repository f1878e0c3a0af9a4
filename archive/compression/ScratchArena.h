// The per-thread scratch arena from which the LZMA coder takes its working
// memory, and the allocation pair handed to it (zlib units go through
// libdeflate, which keeps its coders per thread instead).
// Nothing is freed inside an arena: each coder call starts by resetting it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace System_ArcComp {

struct ArcCompScratchArena {
    static constexpr size_t kSize = 300000;
    // Every block handed out starts on this boundary, so that the coders'
    // records with pointers and 64-bit fields are properly aligned.
    static constexpr size_t kGranule = alignof(std::max_align_t);
    static_assert(kSize % kGranule == 0);

    ArcCompScratchArena() : m_next(m_storage) {}
    ArcCompScratchArena(const ArcCompScratchArena&) = delete;
    ArcCompScratchArena& operator=(const ArcCompScratchArena&) = delete;

    bool Contains(const void* pointer) const;
    size_t Remaining() const { return size_t(m_storage + kSize - m_next); }

    alignas(kGranule) uint8_t m_storage[kSize];
    uint8_t* m_next;  // the next free byte
};

// The calling thread's arena, made on its first use and deleted when the
// thread ends. Null when no memory could be had; the allocation pair then
// takes everything from the heap.
ArcCompScratchArena* GetThreadScratchArena();
// The calling thread's arena, reset: blocks handed out before are dead.
ArcCompScratchArena* ResetThreadScratchArena();
// Deletes the calling thread's arena at once and empties its slot, when the
// slot has been made; the next use makes a fresh arena.
void ReleaseThreadScratchArena();
// Arenas alive in the whole process: shows that arenas go with their threads.
size_t CountLiveScratchArenas();

// items x size rounded up to the granule, from the arena's bump pointer; from
// Korvanta::Memory::Allocate when that is not smaller than what the arena has
// left (or there is no arena). Null when the product or the rounding
// overflows, or the heap has nothing.
void* ScratchAlloc(ArcCompScratchArena* arena, size_t items, size_t size);
// Frees a block that came from the heap; null and arena blocks are ignored.
void ScratchFree(ArcCompScratchArena* arena, void* pointer);

}  // namespace System_ArcComp
