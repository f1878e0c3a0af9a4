// A helper program run behind a pseudo terminal, and the line exchange with
// it: the demangler child of symbol lookup talks through this.
#pragma once

#include <cstddef>

namespace System_StackCrawl {

// Starts the program at path (which must be an existing regular file) with up
// to four arguments (a null argument ends the list) on a new pseudo terminal
// without echo and without output newline translation. Answers the master
// descriptor and, when asked, the child's process id; -1 on failure. A child
// that cannot execute the program ends with status 127.
int CreatePseudoTTY(const char* path, const char* first, const char* second, const char* third,
                    const char* fourth, int* childProcess = nullptr);

// Closes the master descriptor and reaps the child, killing it first when it
// still runs. A child of -1 is not waited for.
void ClosePseudoTTY(int descriptor, int childProcess);

// Reads one byte at a time until "\n" or size - 2 characters and stores the
// line with a final "\n" and a terminator. A read that returns no byte or a
// zero byte, or no byte within 5 seconds, fails: buffer becomes "\n".
bool ReadLine(int descriptor, char* buffer, size_t size);
// The same, also telling whether the line ended in its own "\n" (false when
// it was cut at size - 2 characters).
bool ReadLine(int descriptor, char* buffer, size_t size, bool* complete);

// Writes the text in one call; true when all of it was written.
bool WriteLine(int descriptor, const char* text);

}  // namespace System_StackCrawl
