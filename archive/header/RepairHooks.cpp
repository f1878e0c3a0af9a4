// The registered repair calls and file describer; atomic, since archives
// are opened and read on any thread.
#include "archive/header/RepairHooks.h"

#include <atomic>

#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"

namespace {

// Constant-initialized to null, so a hook registered from another file's static initializer is not
// overwritten later.
std::atomic<RepairChunkHook> g_repairChunk{nullptr};
std::atomic<LoadAndVerifyHook> g_loadAndVerify{nullptr};
std::atomic<ArchivedFileDescriber> g_describer{nullptr};

}  // namespace

void RegisterRepairChunk(RepairChunkHook hook) {
    // Release pairs with the acquire load in RepairChunk: what the registering thread wrote before
    // this is visible to the thread that calls the hook.
    g_repairChunk.store(hook, std::memory_order_release);
}

void RegisterLoadAndVerify(LoadAndVerifyHook hook) {
    g_loadAndVerify.store(hook, std::memory_order_release);
}

void RegisterArchivedFileDescriber(ArchivedFileDescriber describer) {
    g_describer.store(describer, std::memory_order_release);
}

bool RepairChunk(HArcFile* file, int64_t offset, uint32_t length) {
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // registers null in between.
    RepairChunkHook hook = g_repairChunk.load(std::memory_order_acquire);
    return hook != nullptr && hook(file, offset, length);
}

bool HandleLoadAndVerify(HArcFile* file, void* buffer, int64_t offset, uint32_t length,
                         const uint8_t* expectedMD5) {
    LoadAndVerifyHook hook = g_loadAndVerify.load(std::memory_order_acquire);
    // Without a hook the result is false and buffer stays as it was.
    return hook != nullptr && hook(file, buffer, offset, length, expectedMD5);
}

std::string DescribeArchivedFile(HArcFile* file) {
    if (ArchivedFileDescriber describer = g_describer.load(std::memory_order_acquire)) {
        // A registered describer also receives a null file; the checks below guard only the
        // default.
        return describer(file);
    }
    // Building a std::string from a null name would be undefined.
    if (file == nullptr || file->m_record == nullptr || file->m_record->m_name == nullptr) {
        return std::string();
    }
    return file->m_record->m_name;
}
