// ServerSchedule: a server's usage by time of day, built from the manifest's
// time slots. The usage in force at a time is that of the last entry at or
// before it.
#pragma once

#include "streaming/manifests/ManifestItems.h"

namespace Korvanta::Streaming::Manifests::ServerSchedule {

void AddTimeslot(ServerItem* server, const TimeslotItem& slot);
// An end of 0 means the slot runs to the end of the day.
void AddSlot(ServerItem* server, ScheduleEntry slot, Time::Timestamp end);
// The last entry at or before the time of day; null when the first entry
// starts later or the schedule is empty.
const ScheduleEntry* EntryAt(const ServerItem& server, Time::Timestamp timeOfDay);
// The usage in force at the time of day; a fresh server's 100 where no
// entry is.
int32_t UsageAt(const ServerItem& server, Time::Timestamp timeOfDay);

}  // namespace Korvanta::Streaming::Manifests::ServerSchedule
