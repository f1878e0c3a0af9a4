// Where the record creators join the patch metadata probe: they open the
// chunk-validation record through which the probe's bytes are checked
// against the raw-chunk digests. Until one is registered the probe reads the
// archive's file unchecked.
#pragma once

#include <cstdint>

struct FileRecord;

namespace System_Vessa {

// (archived file's record, raw chunk size, open flags, out validation
// record). A record without an I/O handler gets a window handler made with
// NewWindowHandler, which the probe deletes when it is done; *out holds one
// reference, which the caller gives back.
using ValidationRecordOpener = bool (*)(FileRecord* record, uint32_t chunkSize, uint32_t openFlags,
                                        FileRecord** out);

// Null removes it.
void RegisterValidationRecordOpener(ValidationRecordOpener opener);

}  // namespace System_Vessa
