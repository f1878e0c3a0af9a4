// FileLogWriter's lines and line-end conversion, and separator lines.
#include "core/log/FileLogWriter.h"

#include <unistd.h>

#include <cstdarg>
#include <cstring>

#include "core/memory/Memory.h"
#include "core/string/Printf.h"

namespace Korvanta::Debug {
namespace {

void WriteOnce(int32_t descriptor, const char* bytes, size_t length) {
    if (descriptor >= 0 && length > 0) {
        (void)!write(descriptor, bytes, length);
    }
}

// Writes the converted text into out (which holds at least 2 x length + 4
// bytes) and answers its length.
size_t Convert(const char* text, size_t length, char* out) {
    size_t used = 0;
    out[used++] = '\r';
    out[used++] = '\n';
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            out[used++] = '\r';
        }
        out[used++] = text[i];
    }
    if (length == 0 || text[length - 1] != '\n') {
        out[used++] = '\r';
        out[used++] = '\n';
    }
    return used;
}

}  // namespace

void FileLogWriter::WriteLine(const char* format, ...) {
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
    size_t length = std::strlen(text);
    size_t size = 0;
    if (!Memory::CheckedMul(length, 2, &size) || !Memory::CheckedAdd(size, 4, &size)) {
        return;
    }
    char small[1024];
    char* out = size <= sizeof small ? small
                                     : static_cast<char*>(Memory::Allocate(size, 0, __FILE__, __LINE__,
                                                                           "FileLogWriter::WriteCrLfText"));
    if (!out) {
        return;
    }
    WriteOnce(descriptor, out, Convert(text, length, out));
    if (out != small) {
        Memory::Free(out);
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
    writer->WriteLine("%s", line);
}

}  // namespace Korvanta::Debug
