// Test layers for the file stack: tables whose operations note which layer
// ran, and a guard that gives the process a chain of such layers for one
// test and forgets it afterwards.
#pragma once

#include <initializer_list>
#include <vector>

#include "core/file/File.h"
#include "core/file/FileStack.h"

namespace KvTest {

// The layers that ran, in order, on the test's thread.
std::vector<int>& Ran();

// Notes the layer and answers.
template <int Id, bool Answer>
bool Take(FileStackCell*, FileStackRequest*) {
    Ran().push_back(Id);
    return Answer;
}

// Notes the layer and passes the request down.
template <int Id>
bool Pass(FileStackCell* cursor, FileStackRequest* request) {
    Ran().push_back(Id);
    return FileStack::PassDown(cursor, request);
}

// A table with every slot set to the operation.
inline FileStackOps Fill(FileStackOperation operation) { return MakeFileStackOps(operation); }

inline FileStackOps With(FileStackOps table, uint32_t code, FileStackOperation operation) {
    table.m_slots[FileStackSlot(code)] = operation;
    return table;
}

// Builds a chain from tables listed top first.
FileStackCell MakeChain(std::initializer_list<const FileStackOps*> topFirst);

// The identities of a chain, top first.
std::vector<const FileStackOps*> Identities(const FileStackCell& chain);

// For its lifetime the process stack is the given chain (top first); an
// empty list leaves a fresh head that starts with the bootstrap layer.
class ProcessStack {
public:
    explicit ProcessStack(std::initializer_list<const FileStackOps*> topFirst = {});
    ~ProcessStack();
    ProcessStack(const ProcessStack&) = delete;
    ProcessStack& operator=(const ProcessStack&) = delete;

    // The process chain as it is now, top first.
    static std::vector<const FileStackOps*> Current();
};

}  // namespace KvTest
