// Version::ComponentBlueprint: which component of which program is wanted
// and the ordered locators to look for it with; it owns its locators, and a
// copy owns clones of them.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "versioning/Versioning.h"
#include "versioning/blueprints/ComponentLocator.h"

namespace Version {

class ComponentBlueprint {
public:
    // Queues, in order, each given locator that is valid; the others are
    // not taken and stay with the caller.
    ComponentBlueprint(FourCharCode program, FourCharCode component, ComponentLocator* a = nullptr,
                       ComponentLocator* b = nullptr, ComponentLocator* c = nullptr,
                       ComponentLocator* d = nullptr, ComponentLocator* e = nullptr,
                       ComponentLocator* f = nullptr);
    ComponentBlueprint(const ComponentBlueprint& other);
    ComponentBlueprint& operator=(const ComponentBlueprint& other);
    ~ComponentBlueprint();

    // Take ownership of a valid locator (false, nothing taken, otherwise).
    bool AddLocator(ComponentLocator* locator);
    bool AddLocatorFront(ComponentLocator* locator);

    // The first record whose codes are the blueprint's, from the first
    // locator whose reader answers true with such a record.
    bool FindComponent(std::unique_ptr<ComponentRecord>* out) const;

    const FourCharCode& Program() const { return m_program; }
    const FourCharCode& Component() const { return m_component; }
    size_t LocatorCount() const { return m_locators.size(); }
    const ComponentLocator& LocatorAt(size_t i) const { return *m_locators.at(i); }

private:
    FourCharCode m_program;
    FourCharCode m_component;
    std::deque<std::unique_ptr<ComponentLocator>> m_locators;
};

// The list a product's builder fills; it owns the blueprints it holds.
class ComponentBlueprints : public std::vector<ComponentBlueprint*> {
public:
    ComponentBlueprints() = default;
    ComponentBlueprints(const ComponentBlueprints&) = delete;
    ComponentBlueprints& operator=(const ComponentBlueprints&) = delete;
    virtual ~ComponentBlueprints();
};

}  // namespace Version
