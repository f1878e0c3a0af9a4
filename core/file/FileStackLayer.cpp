// FileStackLayer: making a node from a table, counted assignment, and
// letting layers inherit the slots of the layers beneath them.
#include "core/file/FileStack.h"

namespace {

// Slots 24 and 25 (SetFileInfo, SetPosition) come after the sparse-file
// slots 26 and 27 wherever all slots are walked.
constexpr uint32_t kSlotOrder[kFileStackSlots] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                                  11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                                  22, 23, 26, 27, 24, 25, 28, 29, 30, 31};

}  // namespace

FileStackLayer::FileStackLayer(const FileStackOps* table) : m_identity(table) {
    for (uint32_t slot = 0; slot < kFileStackSlots; ++slot) {
        // A null table gives a node with every slot empty, which requests fall through. Relaxed
        // order is enough because no other thread can reach the node yet.
        m_ops[slot].store(table ? table->m_slots[slot] : nullptr, std::memory_order_relaxed);
    }
}

void FileStackLayer::Assign(FileStackCell* cell, FileStackLayer* layer) {
    if (cell->get() != layer) {
        cell->assign(layer);
    }
}

void FileStackLayer::InheritOperation(FileStackCell* chain, uint32_t code) {
    if (!IsValidFileStackCode(code)) {
        return;
    }
    const uint32_t slot = FileStackSlot(code);
    FileStackLayer* layer = chain->get();
    if (layer == nullptr || layer->GetOperation(slot) != nullptr) {
        return;
    }
    // Going downwards, each layer reads the slot beneath before that slot is overwritten. With
    // slots null, P, T from the top, the result is P, T, null. With null, null, P the top stays
    // empty after one call.
    for (; layer->m_next; layer = layer->m_next.get()) {
        layer->SetOperation(slot, layer->m_next->GetOperation(slot));
    }
    layer->SetOperation(slot, nullptr);
}

void FileStackLayer::InheritOperations(FileStackCell* chain) {
    for (uint32_t slot : kSlotOrder) {
        InheritOperation(chain, FileStackCodeOfSlot(slot));
    }
}

namespace FileStack {

void ReplaceOperation(FileStackCell* chain, const FileStackOps* a, const FileStackOps* b, uint32_t code) {
    if (!IsValidFileStackCode(code) || a == nullptr || b == nullptr) {
        return;
    }
    const uint32_t slot = FileStackSlot(code);
    for (FileStackLayer* layer = chain->get(); layer; layer = layer->m_next.get()) {
        // The match is on the slot's present function, not on the layer's identity, so layers made
        // from other tables change too if they share it. When a's slot is null, every empty slot
        // at this code takes b's operation.
        if (layer->GetOperation(slot) == a->m_slots[slot]) {
            layer->SetOperation(slot, b->m_slots[slot]);
        }
    }
}

// Only slots change here; FindLayer, RemoveTopLayer and Clone still go by the old identity.
void ReplaceOperations(FileStackCell* chain, const FileStackOps* a, const FileStackOps* b) {
    for (uint32_t slot : kSlotOrder) {
        ReplaceOperation(chain, a, b, FileStackCodeOfSlot(slot));
    }
}

void ReplaceLayer(FileStackCell* chain, const FileStackOps* a, const FileStackOps* b) {
    ReplaceOperations(chain, a, b);
    // Changing the identity as well lets FindLayer find these layers under b. A slot that had
    // already been set to something other than a's operation keeps it.
    for (FileStackLayer* layer = chain->get(); layer; layer = layer->m_next.get()) {
        if (layer->GetIdentity() == a) {
            layer->SetIdentity(b);
        }
    }
}

}  // namespace FileStack
