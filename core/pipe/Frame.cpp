// The pipe frame: a 4-byte host-order payload length, then the payload; and
// the client's socket steps, which wait in slices so that a silent peer
// never keeps the loop from asking KeepRunning.
#include "core/pipe/NamedPipe.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace Korvanta::NamedPipe {

// Builds length-prefixed frames and moves bytes over a non-blocking socket. WriteAll and ReadSome
// try the system call first, turn to WaitReady only when the socket would block, and then try
// again. Stopped or Failed from the wait goes to the caller unchanged, so a transfer can end
// midway.
bool MakeFrame(const std::string& payload, std::string* frame) {
    if (payload.size() > kMaxFrameLength) {
        errno = EMSGSIZE;
        return false;
    }
    uint32_t length = static_cast<uint32_t>(payload.size());
    // assign drops the string's old content, so one string can serve round after round. A 5-byte
    // payload gives a 9-byte frame.
    frame->assign(reinterpret_cast<const char*>(&length), sizeof(length));
    frame->append(payload);
    return true;
}

IoResult WaitReady(int socket, short events, Dispatcher* dispatcher) {
    for (;;) {
        pollfd waiter{socket, events, 0};
        int n = poll(&waiter, 1, kWaitSliceMs);
        // Errors and hang-ups count as ready too; the send or read that follows reports them.
        if (n > 0)
            return IoResult::Done;
        if (n < 0 && errno != EINTR)
            return IoResult::Failed;
        if (n == 0 && !dispatcher->KeepRunning())
            return IoResult::Stopped;
    }
}

IoResult WriteAll(int socket, const std::string& data, Dispatcher* dispatcher) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = send(socket, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n >= 0) {
            // A send may take only part: when 4 of 10 bytes go out, the next one offers the other
            // 6.
            done += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return IoResult::Failed;
        IoResult waited = WaitReady(socket, POLLOUT, dispatcher);
        if (waited != IoResult::Done)
            return waited;
    }
    return IoResult::Done;
}

IoResult ReadSome(int socket, void* data, size_t count, size_t* got, Dispatcher* dispatcher) {
    *got = 0;
    for (;;) {
        ssize_t n = read(socket, data, count);
        if (n > 0) {
            *got = static_cast<size_t>(n);
            return IoResult::Done;
        }
        // Zero means that the peer closed its end, provided count is above 0; a zero count would
        // look the same.
        if (n == 0)
            return IoResult::EndOfStream;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return IoResult::Failed;
        IoResult waited = WaitReady(socket, POLLIN, dispatcher);
        if (waited != IoResult::Done)
            return waited;
    }
}

}  // namespace Korvanta::NamedPipe
