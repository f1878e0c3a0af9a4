// HArcFile, the file handle handed to callers: a heap cell holding one
// counted FileRecord, and the operations that send a request down the
// record's I/O stack.
#pragma once

#include <cstdint>

struct FileRecord;

struct HArcFile {
    FileRecord* m_record;  // the cell owns one reference

    // A new cell holding the record and one new reference to it; null (and no
    // reference taken) when memory runs out.
    static HArcFile* Make(FileRecord* record);

    // An empty cell (null record) or a null handle gives the first result
    // noted, a record without a stack the second.

    // The bytes read go to *bytesRead (when given) only on success. false / false.
    static bool Read(HArcFile* handle, void* buffer, uint64_t offset, uint32_t amount, uint32_t* bytesRead);
    // false / false.
    static bool Write(HArcFile* handle, const void* buffer, uint64_t offset, uint32_t amount);
    // true / false.
    static bool Flush(HArcFile* handle);
    // The file size; -1 / -1.
    static int64_t GetSize(HArcFile* handle);
    // true / false.
    static bool SetSize(HArcFile* handle, uint64_t size);
    // Asks the layers to drop their cached buffers.
    static void ReleaseBuffers(HArcFile* handle);
    // On success the offset and amount describe the stored bytes that hold
    // the requested range. false / false.
    static bool GetPhysicalAddressSpan(HArcFile* handle, uint64_t* offset, uint32_t* amount, bool localCheck);
    // Moves the record's current position; origin 1 from the current position
    // (-1 for an empty cell), 2 from the size, anything else from 0. A
    // negative result becomes 0. No request is sent.
    static int64_t Seek(HArcFile* handle, int64_t distance, int32_t origin);
    // Drops the cell's reference and frees the cell; null is accepted.
    static bool Release(HArcFile* handle);
};
