// Host-name resolution into IPv4 address items, sorted and then shuffled so
// repeated connections spread over a host's addresses.
#include "core/net/Net.h"
#include "core/time/Time.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace Korvanta::Net {
namespace {

// Each thread draws from its own generator: the process-wide rand() is
// neither reseeded here nor shared between threads.
uint32_t NextRandom() {
    thread_local std::minstd_rand generator{std::random_device{}() ^ Time::GetTickCount()};
    return static_cast<uint32_t>(generator());
}

}  // namespace

bool ResolveHost(const char* host, AddressItem* items, int32_t* inOutCount) {
    char ownName[256] = {};
    if (host == nullptr) {
        if (gethostname(ownName, sizeof(ownName) - 1) != 0)
            return false;
        host = ownName;
    }
    // getaddrinfo in place of gethostbyname: same answers, safe across threads.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr)
        return false;
    int32_t wanted = *inOutCount;
    int32_t count = 0;
    for (addrinfo* at = list; at && count < wanted; at = at->ai_next) {
        if (at->ai_family != AF_INET || at->ai_addrlen < sizeof(sockaddr_in))
            continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(at->ai_addr);
        items[count] = AddressItem{};
        items[count].m_address = in->sin_addr.s_addr;
        ++count;
    }
    freeaddrinfo(list);
    *inOutCount = count;
    if (count == 0)
        return false;
    std::sort(items, items + count, [](const AddressItem& a, const AddressItem& b) {
        return ntohl(a.m_address) < ntohl(b.m_address);
    });
    for (int32_t j = 0; j + 1 < count; ++j) {
        int32_t r = static_cast<int32_t>(NextRandom() % static_cast<uint32_t>(count - j));
        if (r != 0)
            std::swap(items[j], items[j + r]);
    }
    return true;
}

int32_t RandomInRange(int32_t a, int32_t b) {
    // An empty range has no number to draw; give its start instead of dividing by zero.
    if (b <= a)
        return a;
    uint32_t span = static_cast<uint32_t>(static_cast<int64_t>(b) - a);
    return static_cast<int32_t>(a + static_cast<int64_t>(NextRandom() % span));
}

}  // namespace Korvanta::Net
