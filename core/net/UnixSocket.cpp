// The Unix-domain stream listener a named pipe serves on.
#include "core/net/Net.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Korvanta::Net {

int ListenUnixSocket(const char* path) {
    sockaddr_un address{};
    size_t length = strlen(path);
    if (length >= sizeof(address.sun_path)) return -1;
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path, length + 1);
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    unlink(path);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(s, 5) != 0) {
        CloseSocket(&s);
        return -1;
    }
    return s;
}

}  // namespace Korvanta::Net
