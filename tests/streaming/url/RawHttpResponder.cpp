// The raw responder's accept loop; every wait polls the stop flag.
#include "tests/streaming/url/RawHttpResponder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace KvTest {

// Listens on a loopback port and serves scripted bytes from its own thread, one connection after
// another. The constructor fixes the port before it starts the thread, so Url is valid at once.
// Serve stores the request's head under m_lock for LastRequest, then sends the pieces.
RawHttpResponder::RawHttpResponder(std::vector<std::string> pieces, int pauseMs)
    : m_pieces(std::move(pieces)), m_pauseMs(pauseMs) {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is 0, so the system picks a free one and getsockname reads it back. If a
    // step fails, m_port stays -1.
    if (m_listener >= 0 && bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(m_listener, 8) == 0 &&
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        m_port = ntohs(address.sin_port);
    }
    m_thread = std::thread([this] { Serve(); });
}

RawHttpResponder::~RawHttpResponder() {
    // The flag must be set before the join, or Serve would not end; the listener is closed only
    // once the thread no longer uses it.
    m_stop = true;
    m_thread.join();
    if (m_listener >= 0) {
        close(m_listener);
    }
}

std::string RawHttpResponder::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::string RawHttpResponder::LastRequest() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lastRequest;
}

void RawHttpResponder::Serve() {
    while (!m_stop) {
        pollfd waiting{m_listener, POLLIN, 0};
        // The 20 ms limit lets the loop see m_stop soon. poll ignores a negative descriptor, so a
        // failed socket merely times out here.
        if (poll(&waiting, 1, 20) <= 0) {
            continue;
        }
        int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        std::string request;
        // Reads up to the blank line or about 64 KB; a request body is not waited for.
        while (!m_stop && request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            pollfd readable{connection, POLLIN, 0};
            if (poll(&readable, 1, 20) <= 0) {
                continue;
            }
            char buffer[4096];
            ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) {
                break;
            }
            request.append(buffer, static_cast<size_t>(got));
        }
        {
            std::lock_guard<std::mutex> hold(m_lock);
            // Without a blank line find gives npos, and substr then keeps everything received.
            m_lastRequest = request.substr(0, request.find("\r\n\r\n"));
        }
        for (size_t i = 0; i < m_pieces.size() && !m_stop; ++i) {
            if (i > 0 && m_pauseMs > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(m_pauseMs));
            }
            // MSG_NOSIGNAL turns a client that has hung up into an error return; SIGPIPE would end
            // the test process.
            if (send(connection, m_pieces[i].data(), m_pieces[i].size(), MSG_NOSIGNAL) < 0) {
                break;
            }
        }
        shutdown(connection, SHUT_RDWR);
        close(connection);
    }
}

}  // namespace KvTest
