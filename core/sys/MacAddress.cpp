// The primary Ethernet address with its two fallbacks. The address feeds the
// machine identity, so it is never printed.
#include "core/sys/MacAddress.h"

#include <cstring>

#include "core/time/Time.h"
#include "platform/MachineFacts.h"

namespace Korvanta::Sys {

void GetPrimaryMacAddress(uint8_t buffer[kMacAddressBufferSize]) {
    std::memset(buffer, 0, kMacAddressBufferSize);
    uint8_t address[6] = {};
    if (Platform::PrimaryMacAddress(address) || Platform::EthersAddress("localhost", address)) {
        std::memcpy(buffer, address, sizeof address);
        return;
    }
    for (size_t i = 0; i < sizeof address; ++i) {
        buffer[i] = static_cast<uint8_t>(Time::Random() % 256);
    }
}

}  // namespace Korvanta::Sys
