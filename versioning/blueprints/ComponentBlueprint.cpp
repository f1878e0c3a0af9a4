// Queueing locators and finding a component through them.
#include "versioning/blueprints/ComponentBlueprint.h"

namespace Version {

// Keeps an ordered queue of owned locators and searches it front to back for one program and
// component pair. Locators enter through this constructor or the two add calls, which pass over
// null and invalid ones, and their place in the queue is their priority. Copying clones each
// locator, so two blueprints never share one.
ComponentBlueprint::ComponentBlueprint(FourCharCode program, FourCharCode component, ComponentLocator* a,
                                       ComponentLocator* b, ComponentLocator* c, ComponentLocator* d,
                                       ComponentLocator* e, ComponentLocator* f)
    : m_program(program), m_component(component) {
    for (ComponentLocator* locator : {a, b, c, d, e, f}) {
        AddLocator(locator);
    }
}

ComponentBlueprint::ComponentBlueprint(const ComponentBlueprint& other)
    : m_program(other.m_program), m_component(other.m_component) {
    for (const auto& locator : other.m_locators) {
        m_locators.push_back(locator->Clone());
    }
}

ComponentBlueprint& ComponentBlueprint::operator=(const ComponentBlueprint& other) {
    if (this != &other) {
        // The clones are built before any member changes, so a Clone that throws leaves this
        // blueprint as it was.
        std::deque<std::unique_ptr<ComponentLocator>> clones;
        for (const auto& locator : other.m_locators) {
            clones.push_back(locator->Clone());
        }
        m_program = other.m_program;
        m_component = other.m_component;
        m_locators = std::move(clones);
    }
    return *this;
}

ComponentBlueprint::~ComponentBlueprint() = default;

bool ComponentBlueprint::AddLocator(ComponentLocator* locator) {
    if (locator == nullptr || !locator->IsValid()) {
        return false;
    }
    m_locators.emplace_back(locator);
    return true;
}

bool ComponentBlueprint::AddLocatorFront(ComponentLocator* locator) {
    if (locator == nullptr || !locator->IsValid()) {
        return false;
    }
    // Goes ahead of the locators already queued, so FindComponent tries it first.
    m_locators.emplace_front(locator);
    return true;
}

bool ComponentBlueprint::FindComponent(std::unique_ptr<ComponentRecord>* out) const {
    out->reset();
    for (const auto& locator : m_locators) {
        std::vector<ComponentRecord> records;
        if (!locator->ReadComponents(&records)) {
            continue;
        }
        // A reader may answer true without the wanted pair among its records; the search then
        // moves on to the next locator.
        for (const ComponentRecord& record : records) {
            if (record.m_program == m_program && record.m_component == m_component) {
                *out = std::make_unique<ComponentRecord>(record);
                return true;
            }
        }
    }
    return false;
}

ComponentBlueprints::~ComponentBlueprints() {
    // The base vector would free only its array of pointers, so the blueprints are deleted here. A
    // pointer erased from the list earlier is no longer covered.
    for (ComponentBlueprint* blueprint : *this) {
        delete blueprint;
    }
}

}  // namespace Version
