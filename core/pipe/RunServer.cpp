// The server loop: one listening Unix-domain socket and any number of
// clients, each streaming framed messages to the dispatcher and getting one
// framed reply per message; readiness comes from epoll. A reply that a
// client does not take at once waits in that client's record, so one slow
// reader never stalls the others. While the process is out of descriptors
// the connection waiting to be taken does not keep the loop busy: the
// listener is asked again only after another event or a wait slice.
#include "core/net/Net.h"
#include "core/pipe/NamedPipe.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace Korvanta::NamedPipe {
namespace {

struct ClientRecord {
    int m_socket = -1;
    uint32_t m_expected = 0;   // 0: a length comes next
    uint32_t m_headerGot = 0;  // bytes of the length read so far
    uint8_t m_header[4] = {};
    // The part of the last reply the client has not taken yet; while it is
    // there the client is not read from, so it holds at most one reply.
    std::string m_pending;
    size_t m_pendingSent = 0;
    uint8_t m_buffer[kChunkSize];
};

using ClientList = std::vector<std::unique_ptr<ClientRecord>>;

class Server {
public:
    explicit Server(Dispatcher* dispatcher) : m_dispatcher(dispatcher), m_name(dispatcher->GetPipeName()) {}
    ~Server() { Shutdown(); }

    int32_t Run() {
        m_listen = Net::ListenUnixSocket(m_name.c_str(), &m_identity);
        if (m_listen < 0) {
            m_dispatcher->Log("Error creating pipe (%s). Errno: %d\n", m_name.c_str(), errno);
            return -1;
        }
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        if (m_epoll < 0 || !Watch(EPOLL_CTL_ADD, m_listen, EPOLLIN)) {
            m_dispatcher->Log("Error with pipe (%s) event (1). Errno: %d\n", m_name.c_str(), errno);
            return -1;
        }
        while (m_dispatcher->KeepRunning()) {
            epoll_event ready{};
            // Bounded, so that KeepRunning is asked again without an event.
            int n = epoll_wait(m_epoll, &ready, 1, kWaitSliceMs);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                m_dispatcher->Log("Error with pipe (%s) event (2). Errno: %d\n", m_name.c_str(), errno);
                return -1;
            }
            if (!ResumeListening()) {
                m_dispatcher->Log("Error with pipe (%s) event (1). Errno: %d\n", m_name.c_str(), errno);
                return -1;
            }
            if (n == 0)
                continue;
            if (ready.data.fd == m_listen) {
                if (!Accept())
                    return -1;
                continue;
            }
            auto it = std::find_if(
                m_clients.begin(), m_clients.end(),
                [&](const std::unique_ptr<ClientRecord>& c) { return c->m_socket == ready.data.fd; });
            if (it == m_clients.end())
                continue;
            if (!(*it)->m_pending.empty())
                SendPending(it);
            else
                Serve(it);
        }
        return 0;
    }

private:
    bool Watch(int operation, int fd, uint32_t events) {
        epoll_event event{};
        event.events = events;
        event.data.fd = fd;
        return epoll_ctl(m_epoll, operation, fd, &event) == 0;
    }

    bool Accept() {
        // Non-blocking, so that reading the length and then the payload in one
        // round never stalls the whole server on one slow client.
        int s = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (s < 0) {
            if (OutOfDescriptors(errno))
                PauseListening();
            return true;
        }
        if (!Net::IsTrustedPeer(s)) {
            Net::CloseSocket(&s);
            errno = EPERM;
            m_dispatcher->Log("Pipe (%s) refused a peer of another user. Errno: %d\n", m_name.c_str(), errno);
            return true;
        }
        auto record = std::make_unique<ClientRecord>();
        record->m_socket = s;
        if (!Watch(EPOLL_CTL_ADD, s, EPOLLIN)) {
            int error = errno;
            Net::CloseSocket(&s);
            m_dispatcher->Log("Error with pipe (%s) event (3). Errno: %d\n", m_name.c_str(), error);
            return false;
        }
        m_clients.push_back(std::move(record));
        return true;
    }

    void Serve(ClientList::iterator it) {
        ClientRecord& client = **it;
        int fd = client.m_socket;
        if (client.m_expected == 0) {
            ssize_t n =
                read(fd, client.m_header + client.m_headerGot, sizeof(client.m_header) - client.m_headerGot);
            if (n < 0)
                return;
            if (n == 0)
                return Remove(it);
            client.m_headerGot += static_cast<uint32_t>(n);
            if (client.m_headerGot < sizeof(client.m_header))
                return;
            client.m_headerGot = 0;
            memcpy(&client.m_expected, client.m_header, sizeof(client.m_expected));
            if (client.m_expected == 0)
                return;
            if (client.m_expected > kMaxFrameLength) {
                errno = EMSGSIZE;
                m_dispatcher->Log("Error reading from pipe (%s). Errno: %d\n", m_name.c_str(), errno);
                return Remove(it);
            }
        }
        size_t want = std::min<size_t>(client.m_expected, kChunkSize);
        ssize_t n = read(fd, client.m_buffer, want);
        if (n < 0)
            return;
        if (n == 0)
            return Remove(it);
        client.m_expected -= static_cast<uint32_t>(n);
        bool last = client.m_expected == 0;
        m_dispatcher->OnData(client.m_buffer, static_cast<size_t>(n), last);
        if (!last)
            return;
        std::string reply;
        m_dispatcher->GetRequest(reply);
        if (!MakeFrame(reply, &client.m_pending)) {
            client.m_pending.clear();
            m_dispatcher->Log("Error writing to pipe (%s). Errno: %d\n", m_name.c_str(), errno);
            return;
        }
        client.m_pendingSent = 0;
        SendPending(it);
    }

    // Sends what the client takes now; the rest waits for its socket to
    // become writable.
    void SendPending(ClientList::iterator it) {
        ClientRecord& client = **it;
        while (client.m_pendingSent < client.m_pending.size()) {
            ssize_t n = send(client.m_socket, client.m_pending.data() + client.m_pendingSent,
                             client.m_pending.size() - client.m_pendingSent, MSG_NOSIGNAL);
            if (n >= 0) {
                client.m_pendingSent += static_cast<size_t>(n);
                continue;
            }
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!Watch(EPOLL_CTL_MOD, client.m_socket, EPOLLOUT))
                    break;
                return;
            }
            break;
        }
        bool complete = client.m_pendingSent == client.m_pending.size();
        client.m_pending.clear();
        client.m_pendingSent = 0;
        if (complete && Watch(EPOLL_CTL_MOD, client.m_socket, EPOLLIN))
            return;
        m_dispatcher->Log("Error writing to pipe (%s). Errno: %d\n", m_name.c_str(), errno);
        Remove(it);
    }

    void Remove(ClientList::iterator it) {
        int s = (*it)->m_socket;
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, s, nullptr);
        Net::CloseSocket(&s);
        m_clients.erase(it);
    }

    static bool OutOfDescriptors(int error) {
        return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
    }

    // After an accept failed for want of descriptors the listener rests for
    // one wait: until another socket has something or a slice has passed.
    // It stays registered but reports nothing meanwhile.
    void PauseListening() {
        if (!m_listenerResting && Watch(EPOLL_CTL_MOD, m_listen, 0))
            m_listenerResting = true;
    }

    bool ResumeListening() {
        if (!m_listenerResting)
            return true;
        if (!Watch(EPOLL_CTL_MOD, m_listen, EPOLLIN))
            return false;
        m_listenerResting = false;
        return true;
    }

    // Every way out: the pipe name goes only while it is still our socket.
    void Shutdown() {
        Net::CloseSocket(&m_listen);
        Net::UnlinkOwnSocket(m_name.c_str(), m_identity);
        m_identity = Net::SocketIdentity{};
        for (auto& client : m_clients) Net::CloseSocket(&client->m_socket);
        m_clients.clear();
        if (m_epoll >= 0)
            close(m_epoll);
        m_epoll = -1;
    }

    Dispatcher* m_dispatcher;
    std::string m_name;
    int m_listen = -1;
    Net::SocketIdentity m_identity;
    int m_epoll = -1;
    bool m_listenerResting = false;
    ClientList m_clients;
};

}  // namespace

int32_t RunServer(Dispatcher* dispatcher) {
    Server server(dispatcher);
    return server.Run();
}

}  // namespace Korvanta::NamedPipe
