// Korvanta::NamedPipe: length-framed messages over a Unix-domain stream
// socket named by a path; a client loop and an epoll-driven server loop, both
// driven by a caller-supplied Dispatcher. Both ends talk only to peers of
// their own user (or root), and every wait comes back to ask KeepRunning.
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
// Longest message either end accepts or sends; a longer announced length
// ends the connection.
constexpr uint32_t kMaxFrameLength = 64u << 20;
// How long a loop waits for its socket before it asks KeepRunning again.
constexpr int kWaitSliceMs = 250;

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

// The length in host order, then the payload; false (errno EMSGSIZE) for a
// payload longer than kMaxFrameLength.
bool MakeFrame(const std::string& payload, std::string* frame);

// Outcomes of the client loop's socket steps.
enum class IoResult { Done, EndOfStream, Failed, Stopped };
// Waits for the socket in slices of kWaitSliceMs, asking KeepRunning after
// each empty slice: Done when ready, Stopped when the dispatcher said no.
IoResult WaitReady(int socket, short events, Dispatcher* dispatcher);
// Sends all of data on a non-blocking socket; never raises SIGPIPE.
IoResult WriteAll(int socket, const std::string& data, Dispatcher* dispatcher);
// Reads some bytes (at most count) into data; *got receives the count.
IoResult ReadSome(int socket, void* data, size_t count, size_t* got, Dispatcher* dispatcher);

}  // namespace Korvanta::NamedPipe
