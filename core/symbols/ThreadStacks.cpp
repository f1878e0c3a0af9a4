// The crawl gathers every thread's addresses while the others are suspended
// and looks symbols up only after resuming them: a suspended thread may hold
// the heap's locks or the lookup lock, which formatting needs.
#include "core/symbols/ThreadStacks.h"

#include <cstring>

#include "core/memory/Memory.h"
#include "core/string/Copy.h"
#include "core/string/Printf.h"
#include "core/symbols/CollectFrames.h"
#include "core/symbols/SymbolLookup.h"
#include "platform/ThreadSuspension.h"

namespace {

// Text grown on the heap; stays null after any allocation failure.
class TextBuilder {
public:
    ~TextBuilder() { Korvanta::Memory::Free(m_text); }

    // Keeps the text terminated after each successful call. Once m_failed is set, further calls do
    // nothing, so callers need to check only the result of Release. The source must not point into
    // m_text, which may move.
    void Append(const char* text, size_t length) {
        if (m_failed) {
            return;
        }
        size_t needed = 0;
        if (!Korvanta::Memory::CheckedAdd(m_length, length, &needed) ||
            !Korvanta::Memory::CheckedAdd(needed, 1, &needed)) {
            Fail();
            return;
        }
        // The terminator is counted in needed: a first text of 300 bytes needs 301, so capacity
        // doubles from 256 to 512.
        if (needed > m_capacity) {
            size_t capacity = m_capacity < 256 ? 256 : m_capacity;
            while (capacity < needed) {
                if (!Korvanta::Memory::CheckedMul(capacity, 2, &capacity)) {
                    Fail();
                    return;
                }
            }
            auto* grown = static_cast<char*>(Korvanta::Memory::Reallocate(m_text, capacity));
            if (grown == nullptr) {
                Fail();
                return;
            }
            m_text = grown;
            m_capacity = capacity;
        }
        std::memcpy(m_text + m_length, text, length);
        m_length += length;
        m_text[m_length] = '\0';
    }

    void Append(const char* text) { Append(text, std::strlen(text)); }

    // The text, handed over to the caller.
    char* Release() {
        if (m_failed) {
            return nullptr;
        }
        // With nothing appended yet, the empty append allocates room for a terminator, so that
        // null is left to mean failure.
        if (m_text == nullptr) {
            Append("", 0);
        }
        // Clearing m_text keeps the destructor from freeing what the caller now owns. Length and
        // capacity are not reset, so Release must be the last call.
        char* text = m_text;
        m_text = nullptr;
        return text;
    }

    void Fail() {
        Korvanta::Memory::Free(m_text);
        m_text = nullptr;
        m_failed = true;
    }

private:
    char* m_text = nullptr;
    size_t m_length = 0;
    size_t m_capacity = 0;
    bool m_failed = false;
};

}  // namespace

namespace System_StackCrawl {

char* FormatThreadStack(const uintptr_t* addresses, uint32_t count, int32_t index, const char* name) {
    TextBuilder text;
    // Holds the longest frame line: 10 digits of index, 16 of address, 1023 characters of symbol
    // and 10 digits of offset come, with the separators, to 1065 characters.
    char line[1200];
    Korvanta::String::SNPrintf(line, sizeof(line), "Thread %d %s\n", index, name == nullptr ? "" : name);
    text.Append(line);
    for (uint32_t i = 0; i < count; ++i) {
        char symbol[1024];
        uint32_t offset = 0;
        // Each call takes the lookup lock by itself, so this function must not run while other
        // threads are suspended.
        SymbolicateAddress(addresses[i], symbol, sizeof(symbol), &offset, nullptr, 0, nullptr);
        const auto address = static_cast<unsigned long long>(addresses[i]);
        if (symbol[0] != '\0') {
            Korvanta::String::SNPrintf(line, sizeof(line), "%3d 0x%08llx %s+%u\n", int(i), address, symbol,
                                       offset);
        } else {
            Korvanta::String::SNPrintf(line, sizeof(line), "%3d 0x%08llx\n", int(i), address);
        }
        text.Append(line);
    }
    text.Append("\n\n\n");
    return text.Release();
}

}  // namespace System_StackCrawl

namespace Korvanta::Debug {
namespace {

constexpr size_t kMaxThreads = 1024;
constexpr uint32_t kFramesPerThread = 256;

char* EmptyText() {
    return String::Duplicate("");
}

}  // namespace

// Works in a fixed order: list the threads, allocate, suspend, collect, resume, format. Being
// noinline gives this function a frame of its own, so the number of frames that skip has to pass
// over does not shift with inlining.
__attribute__((noinline)) char* CrawlAllThreads(uint32_t options, uint32_t maxFrames, uint32_t skip) {
    Platform::ThreadId threads[kMaxThreads];
    const size_t count = Platform::ListThreads(threads, kMaxThreads);
    if (count == 0) {
        return EmptyText();
    }
    size_t slots = 0;
    // Each thread owns 256 consecutive slots, thread i starting at i * 256; 1024 threads come to
    // 262144 slots. The buffers are taken before any thread is stopped, since a stopped one could
    // hold the heap's lock.
    Memory::CheckedMul(count, kFramesPerThread, &slots);
    auto* addresses = static_cast<uintptr_t*>(Memory::Allocate(slots * sizeof(uintptr_t)));
    auto* counts = static_cast<uint32_t*>(Memory::Allocate(count * sizeof(uint32_t), Memory::kZeroFill));
    auto* suspended = static_cast<bool*>(Memory::Allocate(count * sizeof(bool), Memory::kZeroFill));
    if (addresses == nullptr || counts == nullptr || suspended == nullptr) {
        Memory::Free(addresses);
        Memory::Free(counts);
        Memory::Free(suspended);
        return EmptyText();
    }
    const Platform::ThreadId self = Platform::CurrentThreadId();
    if (options & kCrawlSuspendThreads) {
        for (size_t i = 0; i < count; ++i) {
            Platform::ThreadRegisters registers;
            // The calling thread must not stop itself. A thread that could not be suspended stays
            // false here and gets neither frames nor a resume.
            suspended[i] = threads[i] != self && Platform::SuspendThread(threads[i], &registers);
        }
    }
    // Nothing that allocates or looks up symbols may be added to this loop, because the suspended
    // threads cannot release a lock until the next loop resumes them.
    for (size_t i = 0; i < count; ++i) {
        uint32_t frames = kFramesPerThread;
        uintptr_t* list = addresses + i * kFramesPerThread;
        if (threads[i] == self) {
            System_StackCrawl::CollectFrames(0, list, &frames, 0, skip);
        } else if (suspended[i]) {
            System_StackCrawl::CollectFrames(0, list, &frames, threads[i], 0);
        } else {
            frames = 0;
        }
        // The cut is made after collecting: maxFrames 10 turns 37 frames into 10, while 0 leaves
        // all 37.
        counts[i] = maxFrames != 0 && frames > maxFrames ? maxFrames : frames;
    }
    for (size_t i = 0; i < count; ++i) {
        if (suspended[i]) {
            Platform::ResumeThread(threads[i]);
        }
    }

    TextBuilder text;
    for (size_t i = 0; i < count; ++i) {
        char name[64];
        String::SNPrintf(name, sizeof(name), "0x%08x%s", unsigned(threads[i]),
                         threads[i] == self ? " (Current)" : "");
        char* block = System_StackCrawl::FormatThreadStack(addresses + i * kFramesPerThread, counts[i],
                                                           int32_t(i), name);
        if (block == nullptr) {
            // One missing block makes the whole result null; the loop still runs on and frees the
            // later blocks.
            text.Fail();
        } else {
            text.Append(block);
            Memory::Free(block);
        }
    }
    Memory::Free(addresses);
    Memory::Free(counts);
    Memory::Free(suspended);
    return text.Release();
}

}  // namespace Korvanta::Debug
