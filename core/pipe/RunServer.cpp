// The server loop: one listening Unix-domain socket and any number of
// clients, each streaming framed messages to the dispatcher and getting one
// framed reply per message; readiness comes from epoll.
#include "core/net/Net.h"
#include "core/pipe/NamedPipe.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace Korvanta::NamedPipe {
namespace {

struct ClientRecord {
    int m_socket = -1;
    uint32_t m_expected = 0;     // 0: a length comes next
    uint32_t m_headerGot = 0;    // bytes of the length read so far
    uint8_t m_header[4] = {};
    uint8_t m_buffer[kChunkSize];
};

class Server {
public:
    explicit Server(Dispatcher* dispatcher) : m_dispatcher(dispatcher), m_name(dispatcher->GetPipeName()) {}
    ~Server() { Shutdown(); }

    int32_t Run() {
        m_listen = Net::ListenUnixSocket(m_name.c_str());
        if (m_listen < 0) {
            m_dispatcher->Log("Error creating pipe (%s). Errno: %d\n", m_name.c_str(), errno);
            return -1;
        }
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = m_listen;
        if (m_epoll < 0 || epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listen, &event) != 0) {
            m_dispatcher->Log("Error with pipe (%s) event (1). Errno: %d\n", m_name.c_str(), errno);
            return -1;
        }
        while (m_dispatcher->KeepRunning()) {
            epoll_event ready{};
            int n = epoll_wait(m_epoll, &ready, 1, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                m_dispatcher->Log("Error with pipe (%s) event (2). Errno: %d\n", m_name.c_str(), errno);
                return -1;
            }
            if (n == 0) continue;
            if (ready.data.fd == m_listen) {
                if (!Accept()) return -1;
            } else {
                Serve(ready.data.fd);
            }
        }
        unlink(m_name.c_str());
        Shutdown();
        return 0;
    }

private:
    bool Accept() {
        // Non-blocking, so that reading the length and then the payload in one
        // round never stalls the whole server on one slow client.
        int s = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (s < 0) return true;
        auto record = std::make_unique<ClientRecord>();
        record->m_socket = s;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = s;
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, s, &event) != 0) {
            int error = errno;
            Net::CloseSocket(&s);
            m_dispatcher->Log("Error with pipe (%s) event (3). Errno: %d\n", m_name.c_str(), error);
            return false;
        }
        m_clients.push_back(std::move(record));
        return true;
    }

    void Serve(int fd) {
        auto it = std::find_if(m_clients.begin(), m_clients.end(),
                               [fd](const std::unique_ptr<ClientRecord>& c) { return c->m_socket == fd; });
        if (it == m_clients.end()) return;
        ClientRecord& client = **it;
        if (client.m_expected == 0) {
            ssize_t n = read(fd, client.m_header + client.m_headerGot, sizeof(client.m_header) - client.m_headerGot);
            if (n < 0) return;
            if (n == 0) return Remove(it);
            client.m_headerGot += static_cast<uint32_t>(n);
            if (client.m_headerGot < sizeof(client.m_header)) return;
            client.m_headerGot = 0;
            memcpy(&client.m_expected, client.m_header, sizeof(client.m_expected));
            if (client.m_expected == 0) return;
        }
        size_t want = std::min<size_t>(client.m_expected, kChunkSize);
        ssize_t n = read(fd, client.m_buffer, want);
        if (n < 0) return;
        if (n == 0) return Remove(it);
        client.m_expected -= static_cast<uint32_t>(n);
        bool last = client.m_expected == 0;
        m_dispatcher->OnData(client.m_buffer, static_cast<size_t>(n), last);
        if (!last) return;
        std::string reply;
        m_dispatcher->GetRequest(reply);
        if (!WriteFrame(fd, reply))
            m_dispatcher->Log("Error writing to pipe (%s). Errno: %d\n", m_name.c_str(), errno);
    }

    void Remove(std::vector<std::unique_ptr<ClientRecord>>::iterator it) {
        int s = (*it)->m_socket;
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, s, nullptr);
        Net::CloseSocket(&s);
        m_clients.erase(it);
    }

    void Shutdown() {
        Net::CloseSocket(&m_listen);
        for (auto& client : m_clients) Net::CloseSocket(&client->m_socket);
        m_clients.clear();
        if (m_epoll >= 0) close(m_epoll);
        m_epoll = -1;
    }

    Dispatcher* m_dispatcher;
    std::string m_name;
    int m_listen = -1;
    int m_epoll = -1;
    std::vector<std::unique_ptr<ClientRecord>> m_clients;
};

}  // namespace

int32_t RunServer(Dispatcher* dispatcher) {
    Server server(dispatcher);
    return server.Run();
}

}  // namespace Korvanta::NamedPipe
