// Version::ComponentRecord: one found or asked-for component. Records order
// by program and component code only, so maps keyed by them treat records
// that differ in path or version as one key.
#pragma once

#include <string>

#include "versioning/model/FourCharCode.h"

namespace Version {

struct ComponentRecord {
    ComponentRecord() = default;
    ComponentRecord(FourCharCode program, FourCharCode component, std::string path, std::string version)
        : m_program(program),
          m_component(component),
          m_path(std::move(path)),
          m_version(std::move(version)) {}

    bool operator<(const ComponentRecord& other) const {
        if (m_program != other.m_program) {
            return m_program < other.m_program;
        }
        return m_component < other.m_component;
    }

    FourCharCode m_program;
    FourCharCode m_component;
    std::string m_path;  // for a component in an archive, with its '#' part
    std::string m_version;
};

}  // namespace Version
