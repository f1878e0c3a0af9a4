// The tracker announce: the process-wide reporter state (app, version,
// language, the chosen regional endpoint, the key and peer id), the escaping
// and the pair of "started" and "stopped" announce requests that carries
// every statistics report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "setup/AnnounceSender.h"

namespace Bootstrapper::Tracker {

constexpr uint32_t kAnnouncePort = 3724;
constexpr uint32_t kAnnounceTimeoutMs = 10000;
constexpr const char kInfoHash[] = "DOVISITALDERMOORLAND";

// The five regional "/announce" URLs. They come from the settings; until
// they are set every one is empty, and a region without a URL sends nothing.
struct Endpoints {
    std::string us, eu, kr, cn, tw;
};
// The maker's endpoints, what the settings hold unless told otherwise.
Endpoints DefaultEndpoints();
void SetEndpoints(const Endpoints& endpoints);

// Copies the language and, unless an announce URL is set, picks one by it:
// enUS, esMX, ptBR the US endpoint; deDE, enGB, esES, frFR, ruRU, ptPT the
// EU one; koKR, zhCN, zhTW their own; anything else none.
void SetLanguage(const char* lang);
void SetAnnounceUrl(const char* url);
std::string GetAnnounceUrl();
void SetApp(const char* value);
void SetVersion(const char* value);
std::string GetApp();
std::string GetVersion();
std::string GetLanguage();
void Disable();
bool IsDisabled();
bool IsInitialized();
void SetInitialized();
// Deletes every pending statistics item; Shutdown also clears the
// initialised flag.
void ClearPendingItems();
void Shutdown();

// Keeps '-' to '9', 'A' to 'Z', '_' and 'a' to 'z'; every other byte
// becomes '%' and two upper-case hexadecimal digits.
std::string UrlEscape(const void* bytes, size_t length);

// Made once per process: the peer id from the machine identifier (twenty
// upper-case hexadecimal digits) and the key of eight digits '0' to '8'.
std::string GetPeerId();
std::string GetKey();
// a + a random value mod (b - a), from the reporter's generator.
int32_t RandomInRange(int32_t a, int32_t b);

std::string BuildAnnounceUrl(const std::string& stats, bool started);
// Sends a "started" announce with the statistics, then a "stopped" one;
// nothing when disabled or without an announce URL or sender.
void AnnouncePair(const std::string& stats);

}  // namespace Bootstrapper::Tracker
