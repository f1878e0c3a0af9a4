// What the patch-service query (versioning/Versioning.h) keeps of the
// answers, and how an answer text is split.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "versioning/Versioning.h"

namespace Version {

struct PatchServiceQuery::Impl {
    bool GetValuesByScan(const FourCharCode& program, const FourCharCode& component,
                         std::list<std::string>* values) const;

    ComponentManager* m_manager;
    std::map<ComponentRecord, std::list<std::string>> m_values;
};

// The answer text split at ';', leading spaces of each piece skipped.
std::list<std::string> SplitAnswerValues(const std::string& text);

}  // namespace Version
