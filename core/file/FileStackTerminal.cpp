// The terminal layer at the bottom of the working stack: refuses every
// request without an error code; only Shutdown succeeds.
#include "core/file/FileStack.h"

namespace {

bool Refuse(FileStackCell*, FileStackRequest*) { return false; }
bool Shutdown(FileStackCell*, FileStackRequest*) { return true; }

constexpr FileStackOps MakeTerminal() {
    FileStackOps table = MakeFileStackOps(&Refuse);
    table.m_slots[FileStackSlot(FileStackCode::kShutdown)] = &Shutdown;
    return table;
}

}  // namespace

const FileStackOps FileStack_Terminal = MakeTerminal();
