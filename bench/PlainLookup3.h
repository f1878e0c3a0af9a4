// The reference for lookup3: Bob Jenkins' published hashlittle, as plain as
// it stands in lookup3.c (aligned word reads with masked last words, a byte
// path otherwise). Callers pad their data to whole words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KvBench {

uint32_t PlainHashLittle(const void* key, size_t length, uint32_t initval);

}  // namespace KvBench
