// Running the pipe loops on their own named threads.
#include "core/pipe/NamedPipe.h"
#include "core/thread/Thread.h"

namespace Korvanta::NamedPipe {
namespace {

// The loop works on the raw pointer for as long as it runs, so the dispatcher must outlive the
// thread.
uint32_t ClientEntry(void* argument) {
    return static_cast<uint32_t>(RunClient(static_cast<Dispatcher*>(argument)));
}

// The argument must be exactly a Dispatcher*, since the cast from void* checks nothing.
// RunServer's -1 on failure leaves the thread as 0xFFFFFFFF.
uint32_t ServerEntry(void* argument) {
    return static_cast<uint32_t>(RunServer(static_cast<Dispatcher*>(argument)));
}

}  // namespace

bool StartClientThread(Dispatcher* dispatcher) {
    return Thread::CreateDetached(ClientEntry, dispatcher, "NamedPipe Client Thread");
}

bool StartServerThread(Dispatcher* dispatcher) {
    return Thread::CreateDetached(ServerEntry, dispatcher, "NamedPipe Server Thread");
}

bool StartServerThread(Dispatcher* dispatcher, Thread::ThreadRecord** outRecord) {
    return Thread::Create(ServerEntry, dispatcher, outRecord, "NamedPipe Server Thread", 0, 0);
}

}  // namespace Korvanta::NamedPipe
