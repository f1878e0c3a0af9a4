// Callback holders: ScopedCallback runs its callback when destroyed;
// MemberCallback calls a member function unless cancelled.
#pragma once

#include <functional>

namespace Korvanta::Util {

class ScopedCallback {
public:
    using Function = void (*)(void* userData);
    ScopedCallback() = default;
    ScopedCallback(Function callback, void* userData) : m_record(new Record{callback, userData}) {}
    ScopedCallback(const ScopedCallback&) = delete;
    ScopedCallback& operator=(const ScopedCallback&) = delete;
    ~ScopedCallback() {
        if (m_record) {
            m_record->callback(m_record->userData);
            delete m_record;
        }
    }

private:
    struct Record {
        Function callback;
        void* userData;
    };
    Record* m_record = nullptr;
};

class MemberCallback {
public:
    MemberCallback() = default;
    template <typename T, typename Arg>
    MemberCallback(T* object, void (T::*member)(Arg), Arg argument)
        : m_call([object, member, argument] { (object->*member)(argument); }) {}

    void Cancel() { m_cancelled = true; }
    bool IsCancelled() const { return m_cancelled; }

    // Exceptions of the callee are caught and discarded, except the forced
    // unwind of a cancelled thread, which must go on.
    void Invoke();

private:
    bool m_cancelled = false;
    std::function<void()> m_call;
};

}  // namespace Korvanta::Util
