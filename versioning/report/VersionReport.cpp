// Building the version report, one element at a time, each cut to 1023
// characters.
#include "versioning/report/VersionReport.h"

#include "core/string/Printf.h"

namespace Version {
namespace {

// Turns component records into one XML string: each text value is escaped, formatted into a buffer
// reused for every element, then appended to the result. Escaping reads its input once and writes
// to a separate string, so the ampersands it adds are not escaped again; a&b becomes a&amp;b.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

}  // namespace

// programCode must not be null, since it is converted to std::string. With no records the result
// is just the opening and closing version tags.
std::string BuildVersionReport(const char* programCode, const std::vector<ComponentRecord>& records) {
    char element[1024];
    Korvanta::String::SPrintf1024(element, "<version program=\"%s\">", Escaped(programCode).c_str());
    std::string report = element;
    for (const ComponentRecord& record : records) {
        // Overwrites the previous element, which report has already copied. The temporary strings
        // behind c_str() live until this call ends.
        Korvanta::String::SPrintf1024(element, "<record program=\"%s\" component=\"%s\" version=\"%s\" />",
                                      Escaped(record.m_program.ToString()).c_str(),
                                      Escaped(record.m_component.ToString()).c_str(),
                                      Escaped(record.m_version).c_str());
        report += element;
    }
    report += "</version>";
    return report;
}

}  // namespace Version
