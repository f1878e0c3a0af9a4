// Korvanta::Streaming::Manifests: the items a manifest text is made of
// (files, servers, server paths, time slots, transports, parameters), each
// reading its own attribute lines and writing its own text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/time/Time.h"

namespace Korvanta::Streaming::Manifests {

// atoi's grammar (leading blanks, a sign, digits up to the first other
// character, none giving 0), clamped to [minimum, maximum] instead of
// overflowing.
int64_t ParseDecimal(const char* text, int64_t minimum, int64_t maximum);
int32_t ParseInt32(const char* text);
int64_t ParseInt64(const char* text);

class ManifestItem {
public:
    explicit ManifestItem(std::string name) : name(std::move(name)) {}
    virtual ~ManifestItem() = default;

    // Whether the item has this attribute (tag compared ignoring case) and took it.
    virtual bool ReadAttribute(const char* tag, const char* value);
    // Appends the item's lines, each ending in CR LF; no length limit.
    virtual void WriteText(std::string* out) const;

    std::string name;
};

class TransportItem : public ManifestItem {
public:
    using ManifestItem::ManifestItem;
    bool ReadAttribute(const char* tag, const char* value) override;
    void WriteText(std::string* out) const override;

    int32_t md5size = 0;
    int32_t splitsize = 0;
};

class FileItem : public ManifestItem {
public:
    using ManifestItem::ManifestItem;
    bool ReadAttribute(const char* tag, const char* value) override;
    void WriteText(std::string* out) const override;

    // Active when every one of its tags is, byte for byte, in the list (so
    // always when it has none); inactive otherwise.
    void UpdateActive(const std::vector<std::string>& selected);
    int32_t GetFileVersion() const { return fileVersion; }
    void SetFileVersion(int32_t version) { fileVersion = version; }

    std::string fileName;      // "name"
    std::string path;          // server path item's name; its path once linked
    std::string pathItemName;  // the server path item's name, kept by linking
    std::string localPath;
    std::string remotePath;
    std::string transportName;                 // "transportitem"
    int64_t size = 0;                          // 0: a directory entry
    const TransportItem* transport = nullptr;  // owned by the store
    int32_t flags = 0;
    bool active = true;
    int32_t fileVersion = 0;
    int32_t priority = -1;
    std::vector<std::string> validServers;
    std::vector<std::string> tags;
};

struct ScheduleEntry {
    Time::Timestamp time;  // time of day on 2000-01-01
    int32_t usage;
};

class ServerItem : public ManifestItem {
public:
    explicit ServerItem(std::string name);
    bool ReadAttribute(const char* tag, const char* value) override;
    void WriteText(std::string* out) const override;

    // The usage of the last schedule entry at or before the time of day (as
    // Time::GetTimeOfDay gives it); 0 before the first entry, for an empty
    // schedule and while the server is inactive. The server choice changes
    // the active flag under its own mutex.
    int32_t GetUsageAt(Time::Timestamp timeOfDay) const;

    std::string location;
    std::vector<std::string> timeslotIds;
    std::vector<ScheduleEntry> schedule;
    int32_t useCount = 0;
    int32_t canDeactivate = 0;
    int32_t maxRetry = 5;
    bool active = true;
    // While inactive: the server clock's time when it may be chosen again.
    uint64_t reactivateAtMs = 0;
};

class ServerPathItem : public ManifestItem {
public:
    using ManifestItem::ManifestItem;
    bool ReadAttribute(const char* tag, const char* value) override;
    void WriteText(std::string* out) const override;

    std::string path;
};

class TimeslotItem : public ManifestItem {
public:
    using ManifestItem::ManifestItem;
    bool ReadAttribute(const char* tag, const char* value) override;
    void WriteText(std::string* out) const override;

    Time::Timestamp startTime = 0;
    Time::Timestamp endTime = 0;
    int32_t usage = 0;
};

class ParameterItem : public ManifestItem {
public:
    using ManifestItem::ManifestItem;
    bool ReadAttribute(const char* tag, const char* value) override;

    std::string value;
};

}  // namespace Korvanta::Streaming::Manifests
