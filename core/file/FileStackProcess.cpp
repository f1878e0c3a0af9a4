// The process file stack: the head cell behind every Korvanta::File call,
// read and replaced only under its lock, and the operations on it.
#include <utility>

#include "core/file/File.h"
#include "core/file/FileStackHead.h"
#include "core/lock/Atomic.h"

namespace Korvanta::File {
namespace {

// Keeps one chain of layers for the whole process, built on first use with the bootstrap layer.
// Readers take their own reference to the chain under the lock and walk it after release, so a
// concurrent push or removal cannot free layers under them. Cleanup sends Shutdown through the
// chain before the head cell is deleted.
std::atomic<uint32_t> g_headFlag{0};
FileStackCell* g_head = nullptr;  // guarded by g_headFlag

// The caller must hold g_headFlag, or two threads could each build a head. After DestroyFileStack
// the next call builds a fresh one.
FileStackCell* HeadLocked() {
    if (g_head == nullptr) {
        g_head = new FileStackCell(new FileStackLayer(&::FileStack_Bootstrap));
    }
    return g_head;
}

}  // namespace

HeadLock::HeadLock() { Lock::TakeSpinFlag(&g_headFlag, false); }
HeadLock::~HeadLock() { Lock::GiveSpinFlag(&g_headFlag); }
FileStackCell* HeadLock::Head() { return HeadLocked(); }
// Never creates a head, so ModuleCleanup does not build a stack merely to shut it down.
FileStackCell* HeadLock::ExistingHead() { return g_head; }

FileStackCell* GetFileStackCell() {
    HeadLock lock;
    return lock.Head();
}

FileStackCell* GetFileStack(FileStackCell* out) {
    FileStackCell top;
    {
        HeadLock lock;
        top = *lock.Head();
    }
    *out = std::move(top);  // the caller's old reference goes outside the lock
    return out;
}

// For a chain A, streaming, B the answer is B; without a streaming layer it is the whole chain.
FileStackCell* GetFileStackBelowStreaming(FileStackCell* out) {
    GetFileStack(out);
    const FileStackOps* streaming = FileStack_Streaming::GetIdentity();
    if (streaming == nullptr) {
        return out;
    }
    for (FileStackLayer* layer = out->get(); layer; layer = layer->m_next.get()) {
        if (layer->GetIdentity() == streaming) {
            // Takes the reference first: overwriting out may free the very layer whose m_next is
            // being read.
            FileStackCell below(layer->m_next);
            *out = std::move(below);
            break;
        }
    }
    return out;
}

void PushLayer(const FileStackOps* table) {
    FileStackCell node(new FileStackLayer(table));
    HeadLock lock;
    FileStackCell* head = lock.Head();
    // The old chain must hang below the node before the head lets go of it.
    node->m_next = *head;
    FileStackLayer::Assign(head, node.get());
}

FileStackCell FindLayer(const FileStackOps* table) {
    FileStackCell chain;
    GetFileStack(&chain);
    return FileStack::FindLayer(&chain, table);
}

bool RemoveTopLayer(const FileStackOps* table) {
    // Declared before the lock, so it is destroyed after the lock is released, and the layer's
    // teardown runs outside it.
    FileStackCell removed;
    HeadLock lock;
    FileStackCell* head = lock.Head();
    if (!*head || (*head)->GetIdentity() != table) {
        return false;
    }
    removed = *head;
    FileStackLayer::Assign(head, removed->m_next.get());
    return true;
}

void ReplaceLayer(const FileStackOps* a, const FileStackOps* b) {
    HeadLock lock;
    FileStack::ReplaceLayer(lock.Head(), a, b);
}

FileStackCell* ExchangeFileStack(FileStackCell* chain) {
    FileStackCell incoming = std::move(*chain);
    // An empty chain becomes a bootstrap layer, so the head is not left empty. The caller gets the
    // previous stack back in its own cell.
    if (!incoming) {
        incoming = new FileStackLayer(&::FileStack_Bootstrap);
    }
    {
        HeadLock lock;
        std::swap(*lock.Head(), incoming);
    }
    *chain = std::move(incoming);
    return chain;
}

void DestroyFileStack() {
    FileStackCell* cell = nullptr;
    {
        HeadLock lock;
        cell = std::exchange(g_head, nullptr);
    }
    delete cell;
}

void ModuleCleanup() {
    FileStackCell chain;
    {
        HeadLock lock;
        if (FileStackCell* head = lock.ExistingHead()) {
            chain = *head;
        }
    }
    if (chain) {
        // Dispatched without the lock, so a layer may call back into functions that take it.
        FileStackRequest request(FileStackCode::kShutdown);
        FileStack::Dispatch(&chain, &request);
    }
    chain = nullptr;
    DestroyFileStack();
}

}  // namespace Korvanta::File
