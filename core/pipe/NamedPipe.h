// Korvanta::NamedPipe: length-framed messages over a Unix-domain stream
// socket named by a path; a client loop and an epoll-driven server loop, both
// driven by a caller-supplied Dispatcher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Korvanta::Thread {
struct ThreadRecord;
}

namespace Korvanta::NamedPipe {

// Largest chunk handed to OnData, and the size of each loop's receive buffer.
constexpr size_t kChunkSize = 16384;

class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    // One chunk of a received message; last is set on the chunk that completes it.
    virtual void OnData(const uint8_t* data, size_t count, bool last) = 0;
    // The next message to send (client: next request; server: reply to the
    // message just completed); replaces out's content.
    virtual void GetRequest(std::string& out) = 0;
    // Asked before every round; false ends the loop.
    virtual bool KeepRunning() = 0;
    virtual std::string GetPipeName() = 0;
    virtual void Log(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

int32_t RunClient(Dispatcher* dispatcher);
int32_t RunServer(Dispatcher* dispatcher);
bool StartClientThread(Dispatcher* dispatcher);
bool StartServerThread(Dispatcher* dispatcher);
bool StartServerThread(Dispatcher* dispatcher, Thread::ThreadRecord** outRecord);

// Writes all of data, retrying short and interrupted writes; false on failure
// (errno set). Never raises SIGPIPE.
bool WriteFrame(int socket, const std::string& payload);
// Reads exactly count bytes; 1 done, 0 end of stream, -1 failure (errno set).
int ReadExactly(int socket, void* data, size_t count);

}  // namespace Korvanta::NamedPipe
