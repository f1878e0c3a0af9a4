// FileLogWriter: "\r\n" line ends, the 508-character line cut, and
// separator lines, read back through a pipe.
#include "core/log/FileLogWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using Korvanta::Debug::FileLogWriter;

// Pipe stands in for a log file: a test hands its write end to the writer, then Take drains what
// arrived and compares it byte for byte. Writing and reading happen in turn on one thread, so the
// pipe must hold a whole output and reading must never block. Each Take empties the pipe, which
// keeps one check's output out of the next.
class Pipe {
public:
    Pipe() {
        EXPECT_EQ(pipe2(m_ends, O_CLOEXEC | O_NONBLOCK), 0);
        // Asks for 1 MiB of room, since nothing reads while a write is under way.
        fcntl(m_ends[1], F_SETPIPE_SZ, 1 << 20);
    }
    ~Pipe() {
        close(m_ends[0]);
        close(m_ends[1]);
    }
    int WriteEnd() const { return m_ends[1]; }
    std::string Take() {
        std::string text;
        char buffer[4096];
        ssize_t got;
        // On an empty pipe the non-blocking read returns -1, which ends the loop although the
        // write end is still open.
        while ((got = read(m_ends[0], buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<size_t>(got));
        }
        return text;
    }

private:
    int m_ends[2] = {-1, -1};
};

TEST(FileLogWriter, WriteCrLfTextEndsEveryLineWithCarriageReturnOnce) {
    struct Case {
        const char* text;
        std::string expected;
    };
    // Output starts with a line end, and text without a final newline gets one: "a" and "a\n" come
    // out alike. An existing "\r\n" isn't doubled and a lone "\r" stays as it is.
    const std::vector<Case> cases = {
        {"", "\r\n\r\n"},
        {nullptr, "\r\n\r\n"},
        {"a", "\r\na\r\n"},
        {"a\n", "\r\na\r\n"},
        {"a\r\nb", "\r\na\r\nb\r\n"},
        {"\nx\n\n", "\r\n\r\nx\r\n\r\n"},
        {"lone\rcr", "\r\nlone\rcr\r\n"},
    };
    Pipe pipe;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        FileLogWriter::WriteCrLfText(pipe.WriteEnd(), c.text);
        EXPECT_EQ(pipe.Take(), c.expected);
    }
    // Longer than the writer's own buffer.
    std::string many(3000, '\n');
    // The leading line end plus 3000 converted ones make 6002 bytes, with no extra end after the
    // last.
    std::string expected = "\r\n";
    for (int i = 0; i < 3000; ++i) {
        expected += "\r\n";
    }
    FileLogWriter::WriteCrLfText(pipe.WriteEnd(), many.c_str());
    EXPECT_EQ(pipe.Take(), expected);
}

TEST(FileLogWriter, WriteLineCutsAt508CharactersAndSeparatorLines) {
    Pipe pipe;
    FileLogWriter writer(pipe.WriteEnd());
    writer.WriteLine("%s %d", "value", 7);
    EXPECT_EQ(pipe.Take(), "value 7\r\n");
    std::string longText(600, 'L');
    writer.WriteLine("%s", longText.c_str());
    // The line end comes after the cut, so 510 bytes arrive.
    EXPECT_EQ(pipe.Take(), std::string(508, 'L') + "\r\n");
    const char* noFormat = nullptr;
    writer.WriteLine(noFormat);
    EXPECT_EQ(pipe.Take(), "\r\n");

    Korvanta::Debug::WriteSeparatorLine(&writer, '=', true);
    EXPECT_EQ(pipe.Take(), std::string(78, '=') + "\r\n");
    Korvanta::Debug::WriteSeparatorLine(&writer, '-', false);
    EXPECT_EQ(pipe.Take(), std::string(40, '-') + "\r\n");

    FileLogWriter none;
    EXPECT_EQ(none.Descriptor(), FileLogWriter::kNoDescriptor);
    // Without a descriptor there is no output to compare; the call only has to return.
    none.WriteLine("nowhere");
}

}  // namespace
