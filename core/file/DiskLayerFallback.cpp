// A weak stand-in for the disk layer's table, refusing everything, so the
// core links while the disk layer is built beside it. The disk layer's own
// definition replaces it at link time; remove this file once that is merged.
#include "core/file/FileStack.h"

namespace {

bool Refuse(FileStackCell*, FileStackRequest*) { return false; }
bool Shutdown(FileStackCell*, FileStackRequest*) { return true; }

constexpr FileStackOps MakeStandIn() {
    FileStackOps table = MakeFileStackOps(&Refuse);
    table.m_slots[FileStackSlot(FileStackCode::kShutdown)] = &Shutdown;
    return table;
}

}  // namespace

__attribute__((weak)) extern const FileStackOps FileStack_Posix = MakeStandIn();
