// Korvanta::Debug::ILogWriter, the line sink crash reports are written
// through, and FileLogWriter, its form over a plain file descriptor: one
// write call per line, "\r\n" line ends, no buffering and no lock.
#pragma once

#include <cstdint>

namespace Korvanta::Debug {

struct FatalErrorRecord;

class ILogWriter {
public:
    virtual ~ILogWriter() = default;
    // One line of text; the writer supplies the line end.
    virtual void WriteLine(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

class FileLogWriter : public ILogWriter {
public:
    static constexpr int32_t kNoDescriptor = -1;
    // Text of one line, terminator included: at most 508 characters.
    static constexpr int32_t kLineSize = 509;

    FileLogWriter() = default;
    explicit FileLogWriter(int32_t descriptor) : m_descriptor(descriptor) {}

    int32_t Descriptor() const { return m_descriptor; }
    // The writer neither opens nor closes the descriptor.
    void SetDescriptor(int32_t descriptor) { m_descriptor = descriptor; }

    // Formats (a null format reads as ""), cuts to 508 characters, appends
    // "\r\n" and writes it all at once. Short writes are ignored.
    void WriteLine(const char* format, ...) override __attribute__((format(printf, 2, 3)));

    // "\r\n", the text with every "\n" not behind a "\r" written as "\r\n",
    // then "\r\n" unless the text ended with "\n"; in one write call when it
    // fits a 1024-byte buffer, else in pieces of that size (no heap, so crash
    // reports may use it).
    static void WriteCrLfText(int32_t descriptor, const char* text);

    // Creates the crash report file of the record in its "Errors" folder and
    // writes its header (core/crash); the one process-wide report writer with
    // the file's descriptor, or null.
    static FileLogWriter* Open(const char* kind, const char* callerText, FatalErrorRecord* record);

private:
    int32_t m_descriptor = kNoDescriptor;
};

// One line of 78 copies of the fill character when wide, else 40.
void WriteSeparatorLine(ILogWriter* writer, char fill, bool wide);

}  // namespace Korvanta::Debug
