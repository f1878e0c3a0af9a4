// Version::ComponentManager: the process-wide holder of one product's
// component blueprints, the lookups through them, and the result of the
// last POST to the patch service.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/lock/Mutex.h"
#include "versioning/blueprints/ComponentBlueprint.h"
#include "versioning/model/ComponentRecord.h"

namespace Version {

// The four product ids: 0 the first game, 1 and 2 the second (2 its test
// flavour), 3 the third.
constexpr uint32_t kProductCount = 4;

// "Ald", "Q2", "Q2", "M3" by product id.
extern const char* const ProgramCodes[kProductCount];

using BlueprintBuilder = void (*)(uint32_t productId, ComponentBlueprints* list);
extern const BlueprintBuilder BlueprintBuilders[kProductCount];

// One line of the POST's log.
using PatchServiceLog = std::function<void(const char* line)>;

// How the POST waits between attempts: a pause (with a replaceable sleep)
// that a cancel check ends.
struct PostOptions {
    uint32_t m_pauseMs = 500;
    std::function<bool()> m_cancelled;
    std::function<void(uint32_t milliseconds)> m_sleep;
};

class ComponentManager {
public:
    // The first call makes the instance with its product id; later calls
    // answer it and ignore theirs.
    static ComponentManager* GetInstance(uint32_t productId);
    static void DestroyInstance();

    explicit ComponentManager(uint32_t productId);
    ~ComponentManager();
    ComponentManager(const ComponentManager&) = delete;
    ComponentManager& operator=(const ComponentManager&) = delete;

    void RebuildBlueprints();
    bool AddBlueprint(const ComponentBlueprint& blueprint);
    const char* GetProgramCode() const;
    uint32_t ProductId() const { return m_productId; }
    int32_t GetLastPostStatus() const { return m_lastPostStatus.load(); }

    bool FindComponent(const ComponentBlueprint& blueprint, std::unique_ptr<ComponentRecord>* out);
    bool FindProgramComponent(const FourCharCode& program, const FourCharCode& component,
                              std::unique_ptr<ComponentRecord>* out);
    bool ComponentExists(const FourCharCode& program, const FourCharCode& component);
    bool FindComponents(const std::vector<ComponentBlueprint>& blueprints, std::vector<ComponentRecord>* out);
    bool FindAllComponents(std::vector<ComponentRecord>* out);
    size_t BlueprintCount();
    ComponentBlueprint BlueprintAt(size_t i);

    // The version report for the records, posted to the patch service with
    // up to 10 attempts; the answer maps each record the service named to
    // its text. Defined with the patch-service query.
    bool PostToPatchService(const char* url, const std::vector<ComponentRecord>& records,
                            std::map<ComponentRecord, std::string>* answer, const PatchServiceLog& log,
                            const PostOptions& options = {});
    void SetLastPostStatus(int32_t status) { m_lastPostStatus.store(status); }

private:
    Korvanta::Lock::RecursiveMutex m_lock;
    uint32_t m_productId;
    std::atomic<int32_t> m_lastPostStatus{0};
    std::vector<ComponentBlueprint> m_blueprints;
};

}  // namespace Version
