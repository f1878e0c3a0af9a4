// The lock on the process head cell, for the file stack's own layers
// (bootstrap, streaming removal) that must look at the head and replace it
// in one step. Nothing under the lock may dispatch a request.
#pragma once

#include "core/file/FileStack.h"

namespace Korvanta::File {

class HeadLock {
public:
    HeadLock();
    ~HeadLock();
    HeadLock(const HeadLock&) = delete;
    HeadLock& operator=(const HeadLock&) = delete;

    // The head cell, made with a bootstrap layer when there is none.
    FileStackCell* Head();
    // The head cell or null.
    FileStackCell* ExistingHead();
};

}  // namespace Korvanta::File
