// BufferNode chain operations.
#include "core/memory/Buffers.h"

namespace Korvanta::Util {

// Sets up, clears and frees linked byte blocks. The head node stays the caller's, along with its
// data; later nodes are freed with delete, so each must come from new.
bool BufferNode::Init(BufferNode* node, size_t length) {
    // One byte is requested for length 0, so that null can only mean failure.
    auto* data = static_cast<uint8_t*>(Memory::Allocate(length ? length : 1, Memory::kZeroFill));
    if (!data) {
        return false;
    }
    node->data = data;
    node->size = length;
    node->capacity = length;
    node->next = nullptr;
    return true;
}

void BufferNode::Clear(BufferNode* node) {
    if (node->data) {
        Memory::Fill(node->data, node->capacity, 0);
    }
}

void BufferNode::FreeChain(BufferNode* head) {
    BufferNode* node = head->next;
    while (node) {
        BufferNode* next = node->next;
        Memory::Free(node->data);
        delete node;
        node = next;
    }
    head->next = nullptr;
}

}  // namespace Korvanta::Util
