// Listfile lines: split in place inside the chunk that holds the text, so
// that every name points into the list's own storage.
#include "archive/special/ListfileText.h"

#include <cstring>

#include "archive/special/NameList.h"

// The text is copied into a chunk the list owns and cut up there, so the names live as long as
// that chunk. ParseListfileText clears the list before it copies, so its text must not point into
// the list's own chunks.
bool SplitListfileLines(Korvanta::Vessa::NameList* nameList, char* buffer, size_t length) {
    size_t start = 0;
    for (size_t i = 0; i < length; ++i) {
        if (buffer[i] != '\r' && buffer[i] != '\n') {
            continue;
        }
        buffer[i] = '\0';
        // In "a\r\nb\n" the bytes at 1 and 2 both become zero and start moves to 3; without the
        // skip an empty name would follow "a".
        if (i + 1 < length && buffer[i + 1] == '\n') {
            buffer[++i] = '\0';
        }
        if (!nameList->PushName(buffer + start)) {
            return false;
        }
        start = i + 1;
    }
    return true;
}

bool ParseListfileText(Korvanta::Vessa::NameList* nameList, const char* text, uint64_t length) {
    nameList->Clear();
    if (length > kMaxListfileSize || (length != 0 && text == nullptr)) {
        return false;
    }
    uint8_t* chunk = nameList->AppendFullChunk(size_t(length));
    if (chunk == nullptr) {
        return false;
    }
    if (length != 0) {
        std::memcpy(chunk, text, size_t(length));
    }
    if (!SplitListfileLines(nameList, reinterpret_cast<char*>(chunk), size_t(length))) {
        nameList->Clear();
        return false;
    }
    return true;
}
