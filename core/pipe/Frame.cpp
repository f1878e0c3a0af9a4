// The pipe frame: a 4-byte host-order payload length, then the payload;
// written and read whole even when the kernel moves it in parts.
#include "core/pipe/NamedPipe.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace Korvanta::NamedPipe {

bool WriteFrame(int socket, const std::string& payload) {
    if (payload.size() > UINT32_MAX) {
        errno = EMSGSIZE;
        return false;
    }
    uint32_t length = static_cast<uint32_t>(payload.size());
    std::vector<uint8_t> frame(sizeof(length) + payload.size());
    memcpy(frame.data(), &length, sizeof(length));
    if (!payload.empty()) memcpy(frame.data() + sizeof(length), payload.data(), payload.size());
    size_t done = 0;
    while (done < frame.size()) {
        ssize_t n = send(socket, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The server's client sockets are non-blocking: wait until the
                // peer takes more, as a blocking write would.
                pollfd waiter{socket, POLLOUT, 0};
                if (poll(&waiter, 1, -1) >= 0 || errno == EINTR) continue;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

int ReadExactly(int socket, void* data, size_t count) {
    auto* at = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < count) {
        ssize_t n = read(socket, at + done, count - done);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR && done > 0) continue;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return 1;
}

}  // namespace Korvanta::NamedPipe
