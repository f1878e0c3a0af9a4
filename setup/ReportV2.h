// The statistics reporter: named items collected during the run and sent,
// all of them, with every flush as the "&stats=" parameter of a tracker
// announce. The setup log is its only user.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Bootstrapper::ReportV2 {

class LogData {
public:
    explicit LogData(const char* name) : m_name(name ? name : "") {}
    virtual ~LogData() = default;
    // "name=value", cut to 255 bytes.
    virtual std::string toString() const = 0;
    const std::string& getName() const { return m_name; }

private:
    std::string m_name;
};

template <typename T>
class TrackerData final : public LogData {
public:
    TrackerData(const char* name, T value) : LogData(name), m_value(std::move(value)) {}
    std::string toString() const override;
    const T& value() const { return m_value; }

private:
    T m_value;
};

// Copies app and ver (cut at 1023 bytes), sets the language (which picks the
// announce endpoint) and marks the reporter initialised.
void Initialize(const char* app, const char* ver, const char* lang);

// Replace the pending item of that name, which moves to the end of the list.
void AddStringItem(const char* name, const char* value);
void AddIntItem(const char* name, int32_t value);
void AddInt64Item(const char* name, int64_t value);

// "&stats=app=...,ver=...,lang=..." and ",name=value" for each pending item.
std::string BuildStatsQuery();
// When initialised: one announce pair with every pending item, which stay.
void Flush();

// One announce pair whose statistics query carries an addition of its own.
void SendMessage(const char* text);
void SendStageStatus(const char* stage, int32_t status);
void SendStageStatusError(int32_t stage, int32_t status, int32_t error);

}  // namespace Bootstrapper::ReportV2
