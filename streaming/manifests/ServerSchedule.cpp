// Slots are inserted into the ordered schedule; what was in force after a
// slot's end comes back at that end. A server's usage at a time of day is
// read from the same schedule.
#include "streaming/manifests/ServerSchedule.h"

namespace Korvanta::Streaming::Manifests::ServerSchedule {

namespace {

Time::Timestamp Midnight() {
    return Time::ParseTimeOfDay("0:00");
}

}  // namespace

void AddTimeslot(ServerItem* server, const TimeslotItem& slot) {
    if (slot.startTime == slot.endTime) {
        server->schedule.clear();
        AddSlot(server, {Midnight(), slot.usage}, 0);
    } else if (slot.startTime < slot.endTime) {
        AddSlot(server, {slot.startTime, slot.usage}, slot.endTime);
    } else {
        AddSlot(server, {Midnight(), slot.usage}, slot.endTime);
        AddSlot(server, {slot.startTime, slot.usage}, 0);
    }
}

void AddSlot(ServerItem* server, ScheduleEntry slot, Time::Timestamp end) {
    std::vector<ScheduleEntry>& schedule = server->schedule;
    bool bounded = end != 0 && end > slot.time;
    // What held at the slot's end before the slot comes back there.
    int32_t after = bounded ? UsageAt(*server, end) : 100;
    auto first = schedule.begin();
    while (first != schedule.end() && first->time < slot.time) {
        ++first;
    }
    auto last = first;
    while (last != schedule.end() && (!bounded || last->time <= end)) {
        ++last;
    }
    auto at = schedule.insert(schedule.erase(first, last), slot);
    if (bounded) {
        schedule.insert(at + 1, {end, after});
    }
}

const ScheduleEntry* EntryAt(const ServerItem& server, Time::Timestamp timeOfDay) {
    const ScheduleEntry* found = nullptr;
    for (const ScheduleEntry& entry : server.schedule) {
        if (entry.time > timeOfDay) {
            break;
        }
        found = &entry;
    }
    return found;
}

int32_t UsageAt(const ServerItem& server, Time::Timestamp timeOfDay) {
    const ScheduleEntry* entry = EntryAt(server, timeOfDay);
    return entry != nullptr ? entry->usage : 100;
}

}  // namespace Korvanta::Streaming::Manifests::ServerSchedule

namespace Korvanta::Streaming::Manifests {

int32_t ServerItem::GetUsageAt(Time::Timestamp timeOfDay) const {
    const ScheduleEntry* entry = active ? ServerSchedule::EntryAt(*this, timeOfDay) : nullptr;
    return entry != nullptr ? entry->usage : 0;
}

}  // namespace Korvanta::Streaming::Manifests
