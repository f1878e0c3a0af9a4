// Korvanta::Net: blocking and non-blocking TCP socket helpers, select-based
// waits and the Unix-domain listener, reporting failures through one
// process-wide last-error word (codes 8000-8009).
#pragma once

#include <cstdint>
#include <sys/select.h>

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
    uint16_t m_port = 0;      // network order
    uint32_t m_address = 0;   // network order
    uint8_t m_zero[8] = {};
};
static_assert(sizeof(AddressItem) == 16);

int32_t GetLastError();
void SetLastError(int32_t code);

bool CreateTcpSocket(int* outSocket, int32_t receiveSize, int32_t sendSize);
bool SetNonBlocking(int socket);
bool SetBlocking(int socket);
bool CloseSocket(int* socket);
bool ListenTcp(uint16_t port, int* outSocket, bool reuse, int backlog, int32_t receiveSize,
               int32_t sendSize, bool loopbackOnly);
bool AcceptTcp(int listenSocket, int* outSocket, AddressItem* outPeer);
bool ResolveHost(const char* host, AddressItem* items, int32_t* inOutCount);
bool ConnectTcp(const char* host, uint16_t port, int* outSocket, int32_t receiveSize,
                int32_t sendSize, bool blocking);
int32_t CheckConnect(int socket, uint32_t readyEvents);
bool WaitSockets(fd_set* readSet, fd_set* writeSet, int64_t timeoutMicroseconds, int count, ...);
bool SelectLists(int* readList, int* writeList, int64_t timeoutMicroseconds);
bool SelectArray(const int* descriptors, uint8_t* outFlags, int32_t* inOutCount,
                 int64_t timeoutMicroseconds);
int ListenUnixSocket(const char* path);
int32_t RandomInRange(int32_t a, int32_t b);

// Sends with MSG_NOSIGNAL so a vanished peer gives EPIPE instead of a signal
// (sockets here never carry SIGPIPE suppression themselves).
long SendNoSignal(int socket, const void* data, unsigned long length);

}  // namespace Korvanta::Net
