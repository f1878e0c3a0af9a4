// Korvanta::Debug assertions and fatal stops: a failed check is written to
// stderr and to "Assert.log" in the "Errors" folder, then the process stops
// in the debugger (when one is attached) and aborts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvanta::Debug {

using AssertHandler = void (*)(const char* expression, const char* message, const char* file, int32_t line);

// Hands the failed check to the assertion handler. One check is handled at
// a time: a check failing on another thread meanwhile waits until the
// handler returns (the default handler never does), and one failing inside
// the handler on the same thread is dropped.
void Assert(const char* expression, const char* message, const char* file, int32_t line);
void AssertNoMessage(const char* expression, const char* file, int32_t line);
// Answers the handler in place before; null puts back AssertionFailed.
AssertHandler SetAssertHandler(AssertHandler handler);
// Checks waiting for the one being handled (for tests).
size_t WaitingAssertions();

// The default handler: the line "%04d/%02d/%02d %02d:%02d:%02d  %s(%d) :
// Assertion failed: %s  \"%s\"\n" (UTC) to stderr and appended to
// "<main bundle folder>/Errors/Assert.log"; then the debugger trap and abort().
[[noreturn]] void AssertionFailed(const char* expression, const char* message, const char* file,
                                  int32_t line);
// The text (if any) to stderr, the debugger trap, abort().
[[noreturn]] void Fatal(const char* text);

// Registers a source-root prefix that assertion lines leave out of file
// paths: the part of the absolute path before the suffix, when it ends with
// the suffix (ignoring case). Prefixes share a 1024-byte pool.
void AddSourceRoot(const char* suffix, const char* path);
// The file path without the first registered prefix it starts with
// (ignoring case), with '/' separators, at most 255 characters.
void ShortenSourcePath(const char* file, char* out, size_t size);

}  // namespace Korvanta::Debug
