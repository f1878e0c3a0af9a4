// Where repair on demand and the file descriptions of the open code join the
// header scan and the table readers. Until they register, nothing can be
// repaired and a file is described by its own name.
#pragma once

#include <cstdint>
#include <string>

struct HArcFile;

// Marks a damaged range of an archive's own file remote so that it is
// fetched again; the mark's result.
using RepairChunkHook = bool (*)(HArcFile* file, int64_t offset, uint32_t length);
// Repairs a table range that failed its MD5 and re-reads it into buffer;
// true when the bytes read then match expectedMD5.
using LoadAndVerifyHook = bool (*)(HArcFile* file, void* buffer, int64_t offset, uint32_t length,
                                   const uint8_t* expectedMD5);
// The text that names a file in messages and logs.
using ArchivedFileDescriber = std::string (*)(HArcFile* file);

// Each may be null (the default behaviour above).
void RegisterRepairChunk(RepairChunkHook hook);
void RegisterLoadAndVerify(LoadAndVerifyHook hook);
void RegisterArchivedFileDescriber(ArchivedFileDescriber describer);

// The calls, through what is registered.
bool RepairChunk(HArcFile* file, int64_t offset, uint32_t length);
bool HandleLoadAndVerify(HArcFile* file, void* buffer, int64_t offset, uint32_t length,
                         const uint8_t* expectedMD5);
std::string DescribeArchivedFile(HArcFile* file);
