// Korvanta::Sys primary Ethernet address, one of the inputs of the machine
// identity.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvanta::Sys {

constexpr size_t kMacAddressBufferSize = 8;

// Fills 6 address bytes and 2 zero bytes: the primary interface's address,
// else the ethers entry of "localhost", else 6 random bytes (so the machine
// identity then changes from call to call).
void GetPrimaryMacAddress(uint8_t buffer[kMacAddressBufferSize]);

}  // namespace Korvanta::Sys
