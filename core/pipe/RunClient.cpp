// The client loop: send a request, stream the reply to the dispatcher in
// chunks, round after round, on the caller's thread. It talks only to a
// server of its own user (or root) and never blocks past a wait slice
// without asking KeepRunning.
#include "core/net/Net.h"
#include "core/pipe/NamedPipe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace Korvanta::NamedPipe {
namespace {

class Client {
public:
    explicit Client(Dispatcher* dispatcher) : m_dispatcher(dispatcher), m_name(dispatcher->GetPipeName()) {}
    ~Client() { Net::CloseSocket(&m_socket); }

    int32_t Run() {
        if (!Connect())
            return -1;
        std::string request;
        std::string frame;
        while (m_dispatcher->KeepRunning()) {
            m_dispatcher->GetRequest(request);
            if (!MakeFrame(request, &frame))
                return Fail("Error writing to pipe (%s). Errno: %d\n");
            IoResult wrote = WriteAll(m_socket, frame, m_dispatcher);
            if (wrote == IoResult::Stopped)
                return 0;
            if (wrote != IoResult::Done)
                return Fail("Error writing to pipe (%s). Errno: %d\n");
            uint32_t expected = 0;
            IoResult header = ReadHeader(&expected);
            if (header == IoResult::Stopped)
                return 0;
            // A failed read starts a new round, as a blocking read that was
            // interrupted would.
            if (header == IoResult::Failed)
                continue;
            if (header == IoResult::EndOfStream)
                return Fail("Pipe (%s) disconnected. Errno: %d\n");
            if (expected > kMaxFrameLength) {
                errno = EMSGSIZE;
                return Fail("Error reading from pipe (%s). Errno: %d\n");
            }
            while (expected > 0) {
                size_t got = 0;
                IoResult read =
                    ReadSome(m_socket, m_buffer, std::min<size_t>(expected, kChunkSize), &got, m_dispatcher);
                if (read == IoResult::Stopped)
                    return 0;
                if (read != IoResult::Done)
                    return Fail("Pipe (%s) disconnected. Errno: %d\n");
                expected -= static_cast<uint32_t>(got);
                m_dispatcher->OnData(m_buffer, got, expected == 0);
            }
        }
        return 0;
    }

private:
    bool Connect() {
        sockaddr_un address{};
        m_socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_socket < 0) {
            m_dispatcher->Log("Error creating domain socket for pipe (%s). Errno: %d\n", m_name.c_str(),
                              errno);
            return false;
        }
        if (m_name.size() >= sizeof(address.sun_path)) {
            errno = ENAMETOOLONG;
            return Fail("Error connecting pipe (%s). Errno: %d\n") == 0;
        }
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path, m_name.c_str(), m_name.size() + 1);
        if (!Net::SetNonBlocking(m_socket))
            return Fail("Error connecting pipe (%s). Errno: %d\n") == 0;
        // A server whose queue of connections is full refuses at once
        // rather than holding the caller: try again while it still waits.
        while (connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            if (errno != EAGAIN || !m_dispatcher->KeepRunning())
                return Fail("Error connecting pipe (%s). Errno: %d\n") == 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Whoever listens at the path must be this user's server, not one
        // planted by another user to read our requests.
        if (!Net::IsTrustedPeer(m_socket)) {
            errno = EPERM;
            return Fail("Error connecting pipe (%s). Errno: %d\n") == 0;
        }
        return true;
    }

    IoResult ReadHeader(uint32_t* length) {
        uint8_t header[sizeof(uint32_t)];
        size_t done = 0;
        while (done < sizeof(header)) {
            size_t got = 0;
            IoResult read = ReadSome(m_socket, header + done, sizeof(header) - done, &got, m_dispatcher);
            if (read == IoResult::Failed && done > 0)
                return IoResult::EndOfStream;
            if (read != IoResult::Done)
                return read;
            done += got;
        }
        memcpy(length, header, sizeof(header));
        return IoResult::Done;
    }

    int32_t Fail(const char* format) __attribute__((format(printf, 2, 0))) {
        int error = errno;
        Net::CloseSocket(&m_socket);
        m_dispatcher->Log(format, m_name.c_str(), error);
        return -1;
    }

    Dispatcher* m_dispatcher;
    std::string m_name;
    int m_socket = -1;
    uint8_t m_buffer[kChunkSize];
};

}  // namespace

int32_t RunClient(Dispatcher* dispatcher) {
    Client client(dispatcher);
    return client.Run();
}

}  // namespace Korvanta::NamedPipe
