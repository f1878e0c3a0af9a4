// The component manager's instance, blueprint list and lookups.
#include "versioning/model/ComponentManager.h"

#include "versioning/products/ProductBlueprints.h"

namespace Version {
namespace {

// Holds one process-wide manager and answers lookups from its list of blueprints. The constructor
// fills that list through the builder chosen by product id, and the lookups walk it, leaving the
// actual search to each blueprint's FindComponent. g_instanceLock guards the creation and deletion
// of the instance, m_lock the work on the list. m_lock has to be recursive, because methods that
// hold it call others that take it again.
std::mutex g_instanceLock;
ComponentManager* g_instance = nullptr;

}  // namespace

const char* const ProgramCodes[kProductCount] = {"Ald", "Q2", "Q2", "M3"};

// Indexed by product id like ProgramCodes, so the two tables must keep the same order. Ids 1 and 2
// share a builder and differ only in the id passed to it.
const BlueprintBuilder BlueprintBuilders[kProductCount] = {BuildAldermoorBlueprints, BuildQuarrionBlueprints,
                                                           BuildQuarrionBlueprints, BuildMorvathBlueprints};

// Only the call that creates the instance uses productId; later calls get the existing manager
// whatever id they pass, until DestroyInstance.
ComponentManager* ComponentManager::GetInstance(uint32_t productId) {
    std::lock_guard<std::mutex> hold(g_instanceLock);
    if (g_instance == nullptr) {
        g_instance = new ComponentManager(productId);
    }
    return g_instance;
}

// Pointers handed out by GetInstance dangle after this, so callers must be done with them.
void ComponentManager::DestroyInstance() {
    std::lock_guard<std::mutex> hold(g_instanceLock);
    delete g_instance;
    g_instance = nullptr;
}

// The remainder keeps the id inside both product tables; 5, for example, becomes 1.
ComponentManager::ComponentManager(uint32_t productId) : m_productId(productId % kProductCount) {
    RebuildBlueprints();
}

ComponentManager::~ComponentManager() = default;

void ComponentManager::RebuildBlueprints() {
    std::lock_guard<Korvanta::Lock::RecursiveMutex> hold(m_lock);
    m_blueprints.clear();
    ComponentBlueprints built;
    BlueprintBuilders[m_productId](m_productId, &built);
    for (const ComponentBlueprint* blueprint : built) {
        AddBlueprint(*blueprint);
    }
}

bool ComponentManager::AddBlueprint(const ComponentBlueprint& blueprint) {
    std::lock_guard<Korvanta::Lock::RecursiveMutex> hold(m_lock);
    m_blueprints.push_back(blueprint);
    return true;
}

const char* ComponentManager::GetProgramCode() const {
    return ProgramCodes[m_productId];
}

bool ComponentManager::FindComponent(const ComponentBlueprint& blueprint,
                                     std::unique_ptr<ComponentRecord>* out) {
    std::lock_guard<Korvanta::Lock::RecursiveMutex> hold(m_lock);
    return blueprint.FindComponent(out);
}

// Blueprints are tried in list order. A record whose own codes differ from those asked for is
// passed over and the search goes on. On failure a non-null out is left empty.
bool ComponentManager::FindProgramComponent(const FourCharCode& program, const FourCharCode& component,
                                            std::unique_ptr<ComponentRecord>* out) {
    if (out == nullptr) {
        return false;
    }
    std::lock_guard<Korvanta::Lock::RecursiveMutex> hold(m_lock);
    out->reset();
    for (const ComponentBlueprint& blueprint : m_blueprints) {
        if (blueprint.Program() != program || blueprint.Component() != component) {
            continue;
        }
        std::unique_ptr<ComponentRecord> found;
        if (blueprint.FindComponent(&found) && found->m_program == program &&
            found->m_component == component) {
            *out = std::move(found);
            return true;
        }
    }
    return false;
}

bool ComponentManager::ComponentExists(const FourCharCode& program, const FourCharCode& component) {
    std::unique_ptr<ComponentRecord> found;
    return FindProgramComponent(program, component, &found);
}

// Blueprints that find nothing are skipped, so out may be shorter than the list and its indexes
// need not line up with it. The result is false only when nothing at all was found.
bool ComponentManager::FindComponents(const std::vector<ComponentBlueprint>& blueprints,
                                      std::vector<ComponentRecord>* out) {
    std::lock_guard<Korvanta::Lock::RecursiveMutex> hold(m_lock);
    out->clear();
    for (const ComponentBlueprint& blueprint : blueprints) {
        std::unique_ptr<ComponentRecord> found;
        if (blueprint.FindComponent(&found)) {
            out->push_back(*found);
        }
    }
    return !out->empty();
}

bool ComponentManager::FindAllComponents(std::vector<ComponentRecord>* out) {
    std::lock_guard<Korvanta::Lock::RecursiveMutex> hold(m_lock);
    return FindComponents(m_blueprints, out);
}

size_t ComponentManager::BlueprintCount() {
    std::lock_guard<Korvanta::Lock::RecursiveMutex> hold(m_lock);
    return m_blueprints.size();
}

// Returns a copy, so it stays usable after the lock is released; an index past the end throws
// std::out_of_range.
ComponentBlueprint ComponentManager::BlueprintAt(size_t i) {
    std::lock_guard<Korvanta::Lock::RecursiveMutex> hold(m_lock);
    return m_blueprints.at(i);
}

}  // namespace Version
