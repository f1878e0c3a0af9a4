// Connecting by host name (blocking or non-blocking) and checking a
// non-blocking connect once the socket is ready.
#include "core/net/Net.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <cerrno>

namespace Korvanta::Net {

// Resolves the host and connects a new TCP socket to the first address of the shuffled list; the
// others are not tried. A false result with the socket still open means a non-blocking connect is
// under way (errno EINPROGRESS), while other failures leave -1 in outSocket. For a pending connect
// the caller waits for readiness and passes the events to CheckConnect.
bool ConnectTcp(const char* host, uint16_t port, int* outSocket, int32_t receiveSize, int32_t sendSize,
                bool blocking) {
    AddressItem items[64];
    int32_t count = 64;
    if (!ResolveHost(host, items, &count)) {
        SetLastError(kErrorResolve);
        *outSocket = -1;
        return false;
    }
    if (!CreateTcpSocket(outSocket, receiveSize, sendSize))
        return false;
    if (!(blocking ? SetBlocking(*outSocket) : SetNonBlocking(*outSocket))) {
        CloseSocket(outSocket);
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = items[0].m_address;
    if (connect(*outSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
        return true;
    if (errno == EINPROGRESS)
        return false;
    SetLastError(kErrorConnect);
    CloseSocket(outSocket);
    return false;
}

int32_t CheckConnect(int socket, uint32_t readyEvents) {
    if ((readyEvents & 3u) == 0)
        return 0;
    int error = 0;
    socklen_t length = sizeof(error);
    // A failed connect makes the socket ready too, so only SO_ERROR tells success from failure.
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error == 0)
        return 1;
    errno = error;
    return -1;
}

}  // namespace Korvanta::Net
