// Korvanta::Vessa::AuthenticationKey: the key record an archive can carry
// (exponent, modulus, a second value and a name); wiped when destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/memory/Buffers.h"

namespace Korvanta::Vessa {

class AuthenticationKey {
public:
    AuthenticationKey() { Init(); }
    ~AuthenticationKey();
    AuthenticationKey(const AuthenticationKey&) = delete;
    AuthenticationKey& operator=(const AuthenticationKey&) = delete;

    // The buffers at their full inline capacities, the name empty.
    void Init();
    // Copies the three values and the name; false (the key then empty)
    // when a buffer cannot grow to its value.
    bool Assign(const uint8_t* exponent, size_t exponentLength, const uint8_t* modulus, size_t modulusLength,
                const uint8_t* second, size_t secondLength, const char* name);

    const Util::AutoBuffer<4>& Exponent() const { return m_exponent; }
    const Util::AutoBuffer<256>& Modulus() const { return m_modulus; }
    const Util::AutoBuffer<256>& Second() const { return m_second; }
    const std::string& Name() const { return m_name; }

private:
    void Wipe();

    Util::AutoBuffer<4> m_exponent;
    Util::AutoBuffer<256> m_modulus;
    Util::AutoBuffer<256> m_second;
    std::string m_name;
};

}  // namespace Korvanta::Vessa
