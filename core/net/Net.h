// Korvanta::Net: blocking and non-blocking TCP socket helpers, readiness
// waits and the Unix-domain listener, reporting failures through one
// process-wide last-error word (codes 8000-8009).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace Korvanta::Net {

enum : int32_t {
    kErrorSocket = 8000,
    kErrorSetNonBlocking = 8001,
    kErrorClearNonBlocking = 8002,
    kErrorNoSigPipe = 8003,
    kErrorResolve = 8004,
    kErrorReuseAddress = 8005,
    kErrorAccept = 8006,
    kErrorBind = 8007,
    kErrorListen = 8008,
    kErrorConnect = 8009,
};

// 16 bytes laid out as an IPv4 socket address; the resolver fills m_address only.
struct AddressItem {
    uint8_t m_length = 0;
    uint8_t m_family = 0;
    uint16_t m_port = 0;     // network order
    uint32_t m_address = 0;  // network order
    uint8_t m_zero[8] = {};
};
static_assert(sizeof(AddressItem) == 16);

// The descriptors found ready in one direction by a wait; any descriptor
// number, including those of 1024 and above.
class SocketSet {
public:
    bool Contains(int fd) const;
    void Clear() { m_ready.clear(); }
    void Add(int fd) { m_ready.push_back(fd); }

private:
    std::vector<int> m_ready;
};

int32_t GetLastError();
void SetLastError(int32_t code);

bool CreateTcpSocket(int* outSocket, int32_t receiveSize, int32_t sendSize);
bool SetNonBlocking(int socket);
bool SetBlocking(int socket);
bool CloseSocket(int* socket);
// Binds to 127.0.0.1 unless the caller asks for every address.
bool ListenTcp(uint16_t port, int* outSocket, bool reuse, int backlog, int32_t receiveSize, int32_t sendSize,
               bool loopbackOnly = true);
bool AcceptTcp(int listenSocket, int* outSocket, AddressItem* outPeer);
bool ResolveHost(const char* host, AddressItem* items, int32_t* inOutCount);
bool ConnectTcp(const char* host, uint16_t port, int* outSocket, int32_t receiveSize, int32_t sendSize,
                bool blocking);
int32_t CheckConnect(int socket, uint32_t readyEvents);
bool WaitSockets(SocketSet* readSet, SocketSet* writeSet, int64_t timeoutMicroseconds, int count, ...);
bool SelectLists(int* readList, int* writeList, int64_t timeoutMicroseconds);
bool SelectArray(const int* descriptors, uint8_t* outFlags, int32_t* inOutCount, int64_t timeoutMicroseconds);
// Which socket file a listener made: only that one is ever unlinked.
struct SocketIdentity {
    dev_t m_device = 0;
    ino_t m_inode = 0;
    bool m_valid = false;
};

// A listening Unix-domain socket, mode 0600, in a folder that only its owner
// (this user or root) can write. A stale socket of this user at the path is
// replaced; anything else standing there is left alone (errno EEXIST). -1 on
// failure with errno set.
int ListenUnixSocket(const char* path, SocketIdentity* outIdentity = nullptr);
// Unlinks the path only while it is still the socket the listener made.
bool UnlinkOwnSocket(const char* path, const SocketIdentity& identity);
// The peer of a connected Unix-domain socket runs as this process's
// effective user or as root (root can reach every user's files anyway, and
// the Agent started by an elevated setup runs as root).
bool IsTrustedPeer(int socket);
// Before a client connects: the path is a socket of this user or root, in a
// folder that only its owner (this user or root) can write, so nobody else
// can have planted or replaced it.
bool IsPrivateSocketPath(const char* path);

// A number in [a, b) from a generator of the calling thread's own.
int32_t RandomInRange(int32_t a, int32_t b);

// Sends with MSG_NOSIGNAL so a vanished peer gives EPIPE instead of a signal
// (sockets here never carry SIGPIPE suppression themselves).
long SendNoSignal(int socket, const void* data, unsigned long length);

}  // namespace Korvanta::Net
