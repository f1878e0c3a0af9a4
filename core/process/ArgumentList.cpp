// The program's own argument vector: one owned buffer of terminated
// arguments and the pointers into it; the "-psn_" arguments a desktop
// launcher adds are left out.
#include "core/process/Process.h"
#include "platform/ProcessTable.h"

namespace Korvanta::Process {

ArgumentList::ArgumentList() : ArgumentList(Platform::OwnArguments()) {}

ArgumentList::ArgumentList(const std::vector<std::string>& raw) {
    std::vector<size_t> starts;
    for (const std::string& argument : raw) {
        if (argument.rfind("-psn_", 0) == 0)
            continue;
        starts.push_back(m_buffer.size());
        m_buffer.insert(m_buffer.end(), argument.begin(), argument.end());
        m_buffer.push_back('\0');
    }
    // Pointers are taken once the buffer has stopped growing.
    for (size_t start : starts) m_pointers.push_back(m_buffer.data() + start);
}

}  // namespace Korvanta::Process
