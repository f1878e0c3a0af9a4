// The streaming layer's identity in the file stack. Streaming storage owns
// the table and registers it when it starts; until then there is no such
// layer, so nothing is found beneath it and nothing is removed.
#include <atomic>

#include "core/file/File.h"

namespace Korvanta::File::FileStack_Streaming {
namespace {
std::atomic<const FileStackOps*> g_identity{nullptr};
}  // namespace

void SetIdentity(const FileStackOps* table) { g_identity.store(table, std::memory_order_release); }

const FileStackOps* GetIdentity() { return g_identity.load(std::memory_order_acquire); }

void Install() {
    if (const FileStackOps* table = GetIdentity()) {
        PushLayer(table);
    }
}

void Uninstall() {
    const FileStackOps* table = GetIdentity();
    if (table == nullptr || !RemoveTopLayer(table)) {
        return;
    }
    // The layer shuts down alone, so its Shutdown reaches nothing beneath it.
    FileStackCell standalone(new FileStackLayer(table));
    FileStackRequest request(FileStackCode::kShutdown);
    FileStack::Dispatch(&standalone, &request);
}

}  // namespace Korvanta::File::FileStack_Streaming
