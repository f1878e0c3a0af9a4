// KvTest::ScopedRestore: puts a process-wide registration, hook or switch
// back as it was when the guard was made, whatever the test set in between,
// so that the tests of one program can run in one process.
#pragma once

#include <functional>
#include <utility>

namespace KvTest {

template <typename T>
class ScopedRestore {
public:
    using Setter = std::function<void(T)>;

    // Keeps the current value; the setter puts it back at the end.
    ScopedRestore(T current, Setter set) : m_saved(std::move(current)), m_set(std::move(set)) {}
    // The same, and the replacement is set now.
    ScopedRestore(T current, Setter set, T replacement) : ScopedRestore(std::move(current), std::move(set)) {
        m_set(std::move(replacement));
    }
    ~ScopedRestore() { m_set(m_saved); }
    ScopedRestore(const ScopedRestore&) = delete;
    ScopedRestore& operator=(const ScopedRestore&) = delete;

    const T& Saved() const { return m_saved; }

private:
    T m_saved;
    Setter m_set;
};

}  // namespace KvTest
