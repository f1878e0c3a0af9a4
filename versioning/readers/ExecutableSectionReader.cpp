// Component XML stored in the "__TEXT,KORVANTACOMPONENT" section of an
// executable: the section's bytes up to their first NUL.
#include <memory>

#include "versioning/machheader/MachOSection.h"
#include "versioning/readers/ComponentReaders.h"

namespace Version {
namespace {

struct CloseFile {
    void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

bool ReadMachOSectionText(std::string* text, FILE* file, const char* segment, const char* section) {
    uint64_t offset = 0;
    uint32_t size = 0;
    if (!FindMachOSection(file, segment, section, &offset, &size)) {
        return false;
    }
    // The section must lie inside the file before a buffer is sized from it.
    if (fseeko(file, 0, SEEK_END) != 0) {
        return false;
    }
    const off_t fileSize = ftello(file);
    if (fileSize < 0 || offset > uint64_t(fileSize) || size > uint64_t(fileSize) - offset ||
        fseeko(file, off_t(offset), SEEK_SET) != 0) {
        return false;
    }
    std::string bytes(size, '\0');
    if (std::fread(bytes.data(), 1, size, file) != size) {
        return false;
    }
    text->append(bytes.c_str());
    return true;
}

bool ReadExecutableSectionComponents(const std::string& path, std::vector<ComponentRecord>* records) {
    records->clear();
    std::unique_ptr<FILE, CloseFile> file(std::fopen(path.c_str(), "rbe"));
    if (file == nullptr) {
        return false;
    }
    std::string xml;
    if (!ReadMachOSectionText(&xml, file.get(), "__TEXT", "KORVANTACOMPONENT")) {
        return false;
    }
    return ParseComponentManifest(records, path, xml.data(), xml.size());
}

}  // namespace Version
