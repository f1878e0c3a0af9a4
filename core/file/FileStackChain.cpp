// The chain operations: dispatching a request down a chain, pushing, finding
// and removing layers, and cloning a chain.
#include "core/file/FileStack.h"

namespace FileStack {

namespace {

// The cursor's reference keeps the running layer alive even when it is
// removed from the chain during its own operation.
bool RunFromCursor(FileStackCell* cursor, FileStackRequest* request) {
    // A code such as 30 is no multiple of 4, and 128 would give slot 32, one past the table; both
    // end here before the cursor moves.
    if (!IsValidFileStackCode(request->m_code)) {
        return false;
    }
    const uint32_t slot = FileStackSlot(request->m_code);
    while (*cursor) {
        // The slot is loaded once, so the pointer tested is the one called even if another thread
        // changes the slot in between.
        if (FileStackOperation operation = (*cursor)->GetOperation(slot)) {
            return operation(cursor, request);
        }
        FileStackLayer::Assign(cursor, (*cursor)->m_next.get());
    }
    return false;
}

}  // namespace

bool Dispatch(const FileStackCell* chain, FileStackRequest* request) {
    FileStackCell cursor(*chain);
    return RunFromCursor(&cursor, request);
}

bool DispatchOwn(FileStackCell* chain, FileStackRequest* request) {
    return RunFromCursor(chain, request);
}

bool PassDown(const FileStackCell* cursor, FileStackRequest* request) {
    if (!*cursor) {
        return false;
    }
    // Starting at m_next keeps the running layer from being entered again. The cursor itself stays
    // put, so a layer can pass requests down more than once.
    return Dispatch(&(*cursor)->m_next, request);
}

void PushLayer(FileStackCell* chain, const FileStackOps* table) {
    FileStackCell node(new FileStackLayer(table));
    node->m_next = *chain;
    FileStackLayer::Assign(chain, node.get());
}

FileStackCell FindLayer(const FileStackCell* chain, const FileStackOps* table) {
    for (FileStackLayer* layer = chain->get(); layer; layer = layer->m_next.get()) {
        if (layer->GetIdentity() == table) {
            return FileStackCell(layer);
        }
    }
    return FileStackCell();
}

bool RemoveTopLayer(FileStackCell* chain, const FileStackOps* table) {
    if (!*chain || (*chain)->GetIdentity() != table) {
        return false;
    }
    // This reference keeps the removed node, and with it m_next, alive until the cell holds the
    // next layer.
    FileStackCell top(*chain);
    FileStackLayer::Assign(chain, top->m_next.get());
    return true;
}

FileStackCell* Clone(const FileStackCell* source, FileStackCell* destination) {
    FileStackLayer* top = source->get();
    if (top == nullptr) {
        FileStackLayer::Assign(destination, nullptr);
        return destination;
    }
    // The recursion reaches the bottom first and pushes on the way back, so A over B over C is
    // built as C, B, A. Nodes are made from identities, so slots changed by SetOperation are not
    // carried over. The destination must be a separate cell, because it is overwritten before the
    // upper identities are read.
    if (top->m_next) {
        Clone(&top->m_next, destination);
        PushLayer(destination, top->GetIdentity());
    } else {
        FileStackLayer::Assign(destination, new FileStackLayer(top->GetIdentity()));
    }
    return destination;
}

}  // namespace FileStack
