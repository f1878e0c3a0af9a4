// Settings of the range fetches' server choice: how long a deactivated
// server stays out of the choice, and the clock that measures it.
#pragma once

#include <cstdint>

namespace Korvanta::Storage {

using ServerClock = uint64_t (*)();

struct ServerChoiceSettings {
    uint64_t m_cooldownMs = 60000;
    ServerClock m_clock = nullptr;  // null: the monotonic clock
};

void SetServerChoiceSettings(const ServerChoiceSettings& settings);
ServerChoiceSettings GetServerChoiceSettings();

}  // namespace Korvanta::Storage
