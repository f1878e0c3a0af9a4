// Creating, configuring and closing TCP sockets, and the loopback-aware
// listener and accept.
#include "core/net/Net.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

namespace Korvanta::Net {
namespace {

// Makes close-on-exec IPv4 TCP sockets as plain descriptors, which the caller owns and gives back
// through CloseSocket. ListenTcp starts from CreateTcpSocket, then sets address reuse,
// non-blocking mode, the address and the backlog, closing the socket at the first step that fails.
// A failed create, listen or accept leaves -1 in outSocket and a code in the last-error word. For
// buffer sizes, -1 keeps the system's default and 0 asks for 16384 bytes.
void ApplyBufferSize(int socket, int option, int32_t wanted) {
    if (wanted == -1)
        return;
    int value = wanted == 0 ? 16384 : wanted;
    int current = 0;
    socklen_t length = sizeof(current);
    if (getsockopt(socket, SOL_SOCKET, option, &current, &length) == 0 && current == value)
        return;
    // The result is ignored: a refused size leaves the socket usable with the buffer it had.
    setsockopt(socket, SOL_SOCKET, option, &value, sizeof(value));
}

}  // namespace

bool CreateTcpSocket(int* outSocket, int32_t receiveSize, int32_t sendSize) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) {
        *outSocket = -1;
        SetLastError(kErrorSocket);
        return false;
    }
    ApplyBufferSize(s, SO_RCVBUF, receiveSize);
    ApplyBufferSize(s, SO_SNDBUF, sendSize);
    // SIGPIPE is suppressed per send (MSG_NOSIGNAL) on this platform.
    *outSocket = s;
    return true;
}

bool SetNonBlocking(int socket) {
    int flags = fcntl(socket, F_GETFL);
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
    // O_NONBLOCK is added.
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) {
        SetLastError(kErrorSetNonBlocking);
        return false;
    }
    return true;
}

bool SetBlocking(int socket) {
    int flags = fcntl(socket, F_GETFL);
    if (flags < 0 || fcntl(socket, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        SetLastError(kErrorClearNonBlocking);
        return false;
    }
    return true;
}

// Storing -1 makes a second call on the same variable do nothing. errno is put back at the end, so
// an error path such as the one in ConnectTcp can close the socket and still show its caller why
// the connect failed.
bool CloseSocket(int* socket) {
    if (*socket == -1)
        return true;
    int saved = errno;
    int flags = fcntl(*socket, F_GETFL);
    if (flags >= 0)
        fcntl(*socket, F_SETFL, flags & ~O_NONBLOCK);
    close(*socket);
    *socket = -1;
    errno = saved;
    return true;
}

bool ListenTcp(uint16_t port, int* outSocket, bool reuse, int backlog, int32_t receiveSize, int32_t sendSize,
               bool loopbackOnly) {
    if (!CreateTcpSocket(outSocket, receiveSize, sendSize))
        return false;
    if (reuse) {
        int on = 1;
        // Has to come before bind, which is where the option takes effect; it lets a restarted
        // listener take a port that old connections still hold in TIME_WAIT.
        if (setsockopt(*outSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
            SetLastError(kErrorReuseAddress);
            CloseSocket(outSocket);
            return false;
        }
    }
    if (!SetNonBlocking(*outSocket)) {
        CloseSocket(outSocket);
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
    if (bind(*outSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        SetLastError(kErrorBind);
        CloseSocket(outSocket);
        return false;
    }
    if (listen(*outSocket, backlog) != 0) {
        SetLastError(kErrorListen);
        CloseSocket(outSocket);
        return false;
    }
    return true;
}

bool AcceptTcp(int listenSocket, int* outSocket, AddressItem* outPeer) {
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    // ListenTcp's sockets are non-blocking, so with no connection waiting this fails with errno
    // EAGAIN and is reported as kErrorAccept like other failures. The accepted socket does not
    // inherit that mode on Linux and starts out blocking.
    int s = accept4(listenSocket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (s < 0) {
        *outSocket = -1;
        SetLastError(kErrorAccept);
        return false;
    }
    if (outPeer) {
        *outPeer = AddressItem{};
        outPeer->m_length = sizeof(AddressItem);
        outPeer->m_family = static_cast<uint8_t>(peer.sin_family);
        outPeer->m_port = peer.sin_port;
        outPeer->m_address = peer.sin_addr.s_addr;
    }
    *outSocket = s;
    return true;
}

long SendNoSignal(int socket, const void* data, unsigned long length) {
    return send(socket, data, length, MSG_NOSIGNAL);
}

}  // namespace Korvanta::Net
