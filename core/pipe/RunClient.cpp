// The client loop: send a request, stream the reply to the dispatcher in
// chunks, round after round, on the caller's thread.
#include "core/net/Net.h"
#include "core/pipe/NamedPipe.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Korvanta::NamedPipe {

int32_t RunClient(Dispatcher* dispatcher) {
    std::string name = dispatcher->GetPipeName();
    sockaddr_un address{};
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        dispatcher->Log("Error creating domain socket for pipe (%s). Errno: %d\n", name.c_str(), errno);
        return -1;
    }
    if (name.size() >= sizeof(address.sun_path)) {
        Net::CloseSocket(&s);
        errno = ENAMETOOLONG;
        dispatcher->Log("Error connecting pipe (%s). Errno: %d\n", name.c_str(), errno);
        return -1;
    }
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, name.c_str(), name.size() + 1);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        int error = errno;
        Net::CloseSocket(&s);
        dispatcher->Log("Error connecting pipe (%s). Errno: %d\n", name.c_str(), error);
        return -1;
    }
    uint8_t buffer[kChunkSize];
    std::string request;
    while (dispatcher->KeepRunning()) {
        dispatcher->GetRequest(request);
        if (!WriteFrame(s, request)) {
            int error = errno;
            Net::CloseSocket(&s);
            dispatcher->Log("Error writing to pipe (%s). Errno: %d\n", name.c_str(), error);
            return -1;
        }
        uint32_t expected = 0;
        int got = ReadExactly(s, &expected, sizeof(expected));
        if (got < 0) continue;
        if (got == 0) {
            int error = errno;
            Net::CloseSocket(&s);
            dispatcher->Log("Pipe (%s) disconnected. Errno: %d\n", name.c_str(), error);
            return -1;
        }
        while (expected > 0) {
            size_t want = std::min<size_t>(expected, kChunkSize);
            ssize_t n = read(s, buffer, want);
            // An interrupted read is repeated; a broken connection would fail
            // the same way forever, so it ends the loop like end of stream.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                int error = errno;
                Net::CloseSocket(&s);
                dispatcher->Log("Pipe (%s) disconnected. Errno: %d\n", name.c_str(), error);
                return -1;
            }
            expected -= static_cast<uint32_t>(n);
            dispatcher->OnData(buffer, static_cast<size_t>(n), expected == 0);
        }
    }
    Net::CloseSocket(&s);
    return 0;
}

}  // namespace Korvanta::NamedPipe
