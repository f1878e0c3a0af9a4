// The test layers' shared parts.
#include "tests/core/file/FileStackFakes.h"

namespace KvTest {

// Each thread gets its own list, so layers running on helper threads cannot disturb the test's
// list.
std::vector<int>& Ran() {
    thread_local std::vector<int> ran;
    return ran;
}

FileStackCell MakeChain(std::initializer_list<const FileStackOps*> topFirst) {
    FileStackCell chain;
    std::vector<const FileStackOps*> tables(topFirst);
    // PushLayer adds on top, so the list is walked backwards: for {A, B}, B goes in first and A
    // ends above it.
    for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
        FileStack::PushLayer(&chain, *it);
    }
    return chain;
}

std::vector<const FileStackOps*> Identities(const FileStackCell& chain) {
    std::vector<const FileStackOps*> out;
    for (FileStackLayer* layer = chain.get(); layer; layer = layer->m_next.get()) {
        out.push_back(layer->GetIdentity());
    }
    return out;
}

// Drops whatever stack was there before installing the given one. After the exchange the local
// cell holds the former chain, which is released at the end of the block.
ProcessStack::ProcessStack(std::initializer_list<const FileStackOps*> topFirst) {
    Korvanta::File::DestroyFileStack();
    Korvanta::File::FileStack_Streaming::SetIdentity(nullptr);
    Ran().clear();
    if (topFirst.size() != 0) {
        FileStackCell chain = MakeChain(topFirst);
        Korvanta::File::ExchangeFileStack(&chain);
    }
}

ProcessStack::~ProcessStack() {
    Korvanta::File::DestroyFileStack();
    Korvanta::File::FileStack_Streaming::SetIdentity(nullptr);
}

std::vector<const FileStackOps*> ProcessStack::Current() {
    // Takes its own reference, so the chain stays alive while it is read.
    FileStackCell chain;
    Korvanta::File::GetFileStack(&chain);
    return Identities(chain);
}

}  // namespace KvTest
