// The report hooks and the tags they are given.
#include "archive/repair/RepairReports.h"

#include <atomic>

#include "archive/handles/ArchiveRecord.h"
#include "core/iostack/FileRecord.h"

namespace Korvanta::Vessa {
namespace {

// Passes repair events to three process-wide hooks and builds the tags that name the archive and
// file concerned. The hooks sit in separate atomics, so they can be replaced while other threads
// report; an event whose hook is null is dropped. Tags are cut to the limit below.
constexpr size_t kMaxTagLength = 1023;

std::atomic<RepairDetectedHook> g_detected{nullptr};
std::atomic<RepairRepairedHook> g_repaired{nullptr};
std::atomic<RepairFailedHook> g_failed{nullptr};

}  // namespace

// The three stores are independent: a report made on another thread meanwhile may meet a new hook
// beside an old one. Null switches a hook off.
void SetRepairReportCallbacks(RepairDetectedHook detected, RepairFailedHook failed,
                              RepairRepairedHook repaired) {
    g_detected.store(detected, std::memory_order_release);
    g_failed.store(failed, std::memory_order_release);
    g_repaired.store(repaired, std::memory_order_release);
}

RepairDetectedHook GetRepairDetectedHook() {
    return g_detected.load(std::memory_order_acquire);
}

RepairFailedHook GetRepairFailedHook() {
    return g_failed.load(std::memory_order_acquire);
}

RepairRepairedHook GetRepairRepairedHook() {
    return g_repaired.load(std::memory_order_acquire);
}

void ReportRepairDetected(const char* kind, int64_t where, uint32_t amount) {
    // The hook is loaded once into a local, so the pointer tested is the pointer called even if it
    // is replaced in between.
    if (RepairDetectedHook hook = g_detected.load(std::memory_order_acquire)) {
        hook(kind, where, amount);
    }
}

void ReportRepairRepaired(const char* tag, int64_t where, uint32_t amount) {
    if (RepairRepairedHook hook = g_repaired.load(std::memory_order_acquire)) {
        hook(tag, where, amount);
    }
}

void ReportRepairFailed(const char* tag, int64_t where, uint32_t amount, const char* reason) {
    if (RepairFailedHook hook = g_failed.load(std::memory_order_acquire)) {
        hook(tag, where, amount, reason);
    }
}

// A missing record or archive gives an empty name, not a failure.
std::string RepairTag(RepairTagKind kind, const FileRecord* record) {
    return RepairTag(kind, record != nullptr && record->m_archive != nullptr ? record->m_archive->m_name : "",
                     record != nullptr ? record->m_name : "");
}

// For a section in archive "base" and file "a.txt" the result is "S-A-base;F-a.txt;".
std::string RepairTag(RepairTagKind kind, const char* archiveName, const char* fileName) {
    std::string tag;
    switch (kind) {
        case RepairTagKind::kSection:
            tag = "S-A-";
            break;
        case RepairTagKind::kMD5Block:
            tag = "M-A-";
            break;
        case RepairTagKind::kCacheFile:
            tag = "A-";
            break;
    }
    // Appending a null pointer to a std::string is undefined, hence the substitution.
    tag.append(archiveName != nullptr ? archiveName : "").append(";F-");
    tag.append(fileName != nullptr ? fileName : "").append(";");
    // The cut takes the end of the tag, so an overlong one loses its closing semicolon and part of
    // a name.
    if (tag.size() > kMaxTagLength) {
        tag.resize(kMaxTagLength);
    }
    return tag;
}

}  // namespace Korvanta::Vessa
