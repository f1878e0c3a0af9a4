// The bootstrap layer: the first request of the process builds the working
// stack (the disk layer over the terminal layer) in its place and runs on it.
#include "core/file/File.h"
#include "core/file/FileStackHead.h"

namespace Korvanta::File::FileStack_Bootstrap {
namespace {

// A new node with the same identity and the same (possibly replaced) slots.
FileStackLayer* CopyNode(const FileStackLayer* layer) {
    auto* copy = new FileStackLayer(layer->GetIdentity());
    for (uint32_t slot = 0; slot < kFileStackSlots; ++slot) {
        copy->SetOperation(slot, layer->GetOperation(slot));
    }
    return copy;
}

// The chain from `top` down to (not including) `bootstrap`, copied onto `base`.
FileStackCell CopyAbove(FileStackLayer* top, const FileStackLayer* bootstrap, const FileStackCell& base) {
    if (top == bootstrap) {
        return base;
    }
    FileStackCell below = CopyAbove(top->m_next.get(), bootstrap, base);
    FileStackCell node(CopyNode(top));
    node->m_next = below;
    return node;
}

}  // namespace

bool Install(FileStackCell* cursor, FileStackRequest* request) {
    const FileStackLayer* self = cursor->get();
    FileStackCell working(new FileStackLayer(&::FileStack_Terminal));
    FileStack::PushLayer(&working, &::FileStack_Posix);

    FileStackCell replaced;  // released outside the lock
    {
        HeadLock lock;
        FileStackCell* head = lock.Head();
        bool inHead = false;
        for (FileStackLayer* layer = head->get(); layer; layer = layer->m_next.get()) {
            if (layer == self) {
                inHead = true;
                break;
            }
        }
        // Only the bootstrap node still in the process chain is replaced, so
        // two first calls at once build the stack once, and a layer pushed
        // in the meantime stays on top.
        if (inHead) {
            replaced = CopyAbove(head->get(), self, working);
            std::swap(*head, replaced);
        }
    }
    // The request continues beneath the layers it has already passed,
    // exactly as it would have on the chain it started from.
    return FileStack::Dispatch(&working, request);
}

}  // namespace Korvanta::File::FileStack_Bootstrap

const FileStackOps FileStack_Bootstrap = MakeFileStackOps(&Korvanta::File::FileStack_Bootstrap::Install);
