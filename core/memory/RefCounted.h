// Korvanta::Lock::RefCounted, the intrusive atomically counted base of shared
// objects, and Korvanta::Jobs::RefPtr, the pointer that owns one reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace Korvanta::Lock {

class RefCounted {
public:
    RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    // A new object's count is 0; its creator adds the first reference.
    int32_t AddRef() { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }

    // Deletes the object when the last reference goes; answers the new count.
    int32_t Release() {
        int32_t now = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (now == 0) {
            delete this;
        }
        return now;
    }

    int32_t RefCount() const { return m_refCount.load(std::memory_order_acquire); }

protected:
    virtual ~RefCounted() = default;

private:
    std::atomic<int32_t> m_refCount{0};
};

}  // namespace Korvanta::Lock

namespace Korvanta::Jobs {

template <typename T>
class RefPtr {
public:
    RefPtr() = default;
    RefPtr(T* p) { assign(p); }  // NOLINT: implicit like a raw pointer
    RefPtr(const RefPtr& other) { assign(other.m_ptr); }
    RefPtr(RefPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    ~RefPtr() { assign(nullptr); }

    RefPtr& operator=(const RefPtr& other) {
        assign(other.m_ptr);
        return *this;
    }
    RefPtr& operator=(RefPtr&& other) noexcept {
        if (this != &other) {
            T* old = std::exchange(m_ptr, std::exchange(other.m_ptr, nullptr));
            if (old) {
                old->Release();
            }
        }
        return *this;
    }
    RefPtr& operator=(T* p) {
        assign(p);
        return *this;
    }

    // References the new object before releasing the old, so assigning the
    // object already held is safe.
    void assign(T* p) {
        if (p) {
            p->AddRef();
        }
        T* old = m_ptr;
        m_ptr = p;
        if (old) {
            old->Release();
        }
    }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    T* m_ptr = nullptr;
};

}  // namespace Korvanta::Jobs
