// The component readers a locator's reader type selects: component XML in a
// bundle, in a VSA archive, in an executable's section or in a component
// file; and the helpers they share. Each empties its out list first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/ArcFile.h"
#include "versioning/Versioning.h"

namespace Version {

constexpr const char* kComponentManifestName = "KorvantaComponent.xml";

// One record per "component" element, appended; expat's parse status.
bool ParseComponentManifest(std::vector<ComponentRecord>* records, const std::string& path, const char* xml,
                            size_t length);

bool ReadBundleManifestComponents(const std::string& path, std::vector<ComponentRecord>* records);
bool ReadArchiveComponents(const std::string& path, std::vector<ComponentRecord>* records);
bool ReadExecutableSectionComponents(const std::string& path, std::vector<ComponentRecord>* records);
bool ReadManifestFileComponents(const std::string& path, std::vector<ComponentRecord>* records);
// Reader types with no reader on this platform.
bool ReadComponentsStub(const std::string& path, std::vector<ComponentRecord>* records);
bool ReadComponentsType3Stub(const std::string& path, std::vector<ComponentRecord>* records);

// "archive#inner": the text before and after the first '#'; false for an empty path.
bool SplitArchivePath(const std::string& path, std::string* archivePath, std::string* innerPath);
// The archived file's bytes up to the first NUL; empty when it cannot be loaded.
std::string ReadArchivedFileText(ArchiveHandle archive, const std::string& name);
// Appends the section's bytes up to the first NUL; false when the section
// is missing or cannot be read whole.
bool ReadMachOSectionText(std::string* text, FILE* file, const char* segment, const char* section);

}  // namespace Version
