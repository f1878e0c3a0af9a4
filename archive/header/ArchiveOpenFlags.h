// The open flags of an archive: what the open calls are asked for, kept as
// the archive record's flags (without kOpenStreamed once the open succeeds).
#pragma once

#include <cstdint>

constexpr uint32_t kOpenHeaderRepair = 0x8;  // the header must be at the first position; one repair
constexpr uint32_t kOpenWritable = 0x10;     // read and write; the classic tables serve
constexpr uint32_t kOpenLastArchive = 0x20;  // open the last archive in the file
// With the extended tables: keep these "(attributes)" columns, and a signature bit per block.
constexpr uint32_t kOpenKeepMD5 = 0x40;
constexpr uint32_t kOpenKeepCRC32 = 0x80;
constexpr uint32_t kOpenKeepFileTime = 0x100;
constexpr uint32_t kOpenSignatureBits = 0x200;
constexpr uint32_t kOpenExtendedTables = 0x400;  // use the extended tables when not writable
constexpr uint32_t kOpenLoadTables = 0x800;      // load the tables during the open
constexpr uint32_t kOpenKeepDeltaBits = 0x1000;
constexpr uint32_t kOpenPatchMetadata = 0x2000;  // read patch files' metadata when they are opened
constexpr uint32_t kOpenKeepFileSize = 0x4000;   // committing leaves the file size alone
constexpr uint32_t kOpenFilePassOn = 0x8000;     // passed to the archive file's open
constexpr uint32_t kOpenStreamed = 0x20000;      // the file is streamed: ranges read must be local

// The extended tables serve exactly when kOpenExtendedTables is set without kOpenWritable.
constexpr bool UsesExtendedTables(uint32_t flags) {
    return (flags & (kOpenExtendedTables | kOpenWritable)) == kOpenExtendedTables;
}
