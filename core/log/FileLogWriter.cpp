// FileLogWriter's lines and line-end conversion, and separator lines.
#include "core/log/FileLogWriter.h"

#include <unistd.h>

#include <cstdarg>
#include <cstring>

#include "core/string/Printf.h"

namespace Korvanta::Debug {
namespace {

// A negative descriptor or zero length makes no system call, so a writer still at kNoDescriptor
// drops its lines.
void WriteOnce(int32_t descriptor, const char* bytes, size_t length) {
    if (descriptor >= 0 && length > 0) {
        (void)!write(descriptor, bytes, length);
    }
}

// Streams the converted text through a fixed buffer, writing it whenever it
// fills, so that a long text needs no heap.
class CrLfWriter {
public:
    explicit CrLfWriter(int32_t descriptor) : m_descriptor(descriptor) {}
    // Text still in the buffer goes out only here, so the output is complete once the object
    // leaves its scope.
    ~CrLfWriter() { WriteOnce(m_descriptor, m_buffer, m_used); }
    CrLfWriter(const CrLfWriter&) = delete;
    CrLfWriter& operator=(const CrLfWriter&) = delete;

    void Put(char c) {
        if (m_used == sizeof m_buffer) {
            WriteOnce(m_descriptor, m_buffer, m_used);
            m_used = 0;
        }
        m_buffer[m_used++] = c;
    }

private:
    int32_t m_descriptor;
    size_t m_used = 0;
    char m_buffer[1024];
};

}  // namespace

void FileLogWriter::WriteLine(const char* format, ...) {
    // The two bytes beyond kLineSize hold the line end: after 508 characters '\r' lands at index
    // 508, over the terminator, and '\n' at 509.
    char line[kLineSize + 2];
    va_list arguments;
    va_start(arguments, format);
    String::VSNPrintf(line, kLineSize, format ? format : "", arguments);
    va_end(arguments);
    size_t length = std::strlen(line);
    line[length++] = '\r';
    line[length++] = '\n';
    WriteOnce(m_descriptor, line, length);
}

void FileLogWriter::WriteCrLfText(int32_t descriptor, const char* text) {
    if (!text) {
        text = "";
    }
    const size_t length = std::strlen(text);
    CrLfWriter out(descriptor);
    out.Put('\r');
    out.Put('\n');
    for (size_t i = 0; i < length; ++i) {
        // Tests the source text, not the output: "a\nb\r\n" becomes "a\r\nb\r\n". The i == 0 check
        // keeps text[-1] from being read.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            out.Put('\r');
        }
        out.Put(text[i]);
    }
    // An empty or null text also lands here, giving "\r\n\r\n" in total.
    if (length == 0 || text[length - 1] != '\n') {
        out.Put('\r');
        out.Put('\n');
    }
}

void WriteSeparatorLine(ILogWriter* writer, char fill, bool wide) {
    if (!writer) {
        return;
    }
    char line[79];
    size_t count = wide ? 78 : 40;
    std::memset(line, fill, count);
    line[count] = '\0';
    // Passing the line through "%s" keeps a '%' fill from being read as a conversion.
    writer->WriteLine("%s", line);
}

}  // namespace Korvanta::Debug
