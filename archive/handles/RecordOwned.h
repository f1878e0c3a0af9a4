// RecordOwned: an owning pointer that carries its own destroy function, for
// the objects an archive record owns whose types live with the code that
// makes them (tables, keys, name lists, saved digests).
#pragma once

#include <utility>

template <typename T>
class RecordOwned {
public:
    using Destroy = void (*)(T* object);

    RecordOwned() = default;
    ~RecordOwned() { Reset(); }
    RecordOwned(const RecordOwned&) = delete;
    RecordOwned& operator=(const RecordOwned&) = delete;
    RecordOwned(RecordOwned&& other) noexcept
        : m_object(std::exchange(other.m_object, nullptr)),
          m_destroy(std::exchange(other.m_destroy, nullptr)) {}
    RecordOwned& operator=(RecordOwned&& other) noexcept {
        if (this != &other) {
            Reset(std::exchange(other.m_object, nullptr), std::exchange(other.m_destroy, nullptr));
        }
        return *this;
    }

    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

    // Destroys what was held, then holds the object, which destroy ends.
    void Reset(T* object = nullptr, Destroy destroy = nullptr) {
        T* old = std::exchange(m_object, object);
        Destroy oldDestroy = std::exchange(m_destroy, destroy);
        if (old != nullptr && oldDestroy != nullptr) {
            oldDestroy(old);
        }
    }

    // Gives the object up without destroying it.
    T* Release() {
        m_destroy = nullptr;
        return std::exchange(m_object, nullptr);
    }

private:
    T* m_object = nullptr;
    Destroy m_destroy = nullptr;
};
