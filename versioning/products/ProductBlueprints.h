// The blueprint builders of the three games, the program codes and locales
// they loop over, and the scan for the second game's newest "Base" folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "versioning/blueprints/ComponentBlueprint.h"

namespace Version {

void BuildAldermoorBlueprints(uint32_t productId, ComponentBlueprints* list);
// The product id is the flavour: 2 is the test flavour.
void BuildQuarrionBlueprints(uint32_t productId, ComponentBlueprints* list);
void BuildMorvathBlueprints(uint32_t productId, ComponentBlueprints* list);

const std::vector<std::string>& GetAldermoorProgramCodes();
const std::vector<std::string>& GetQuarrionProgramCodes();
const std::vector<std::string>& GetMorvathProgramCodes();
const std::vector<std::string>& GetAldermoorLocales();
const std::vector<std::string>& GetQuarrionLocales();

constexpr uint32_t kQuarrionTestFlavour = 2;

RegistryKey GetQuarrionRegistryKey();
void SetQuarrionRegistryKeySuffix(const char* suffix);

// Accepts a candidate base folder (its full path), with the filter's data.
using BaseFolderFilter = bool (*)(const std::string& folder, const std::string& data);
bool HasPatchArchive(const std::string& folder, const std::string& data);
bool HasGameApp(const std::string& folder, const std::string& data);
bool HasLocalePatchArchive(const std::string& folder, const std::string& locale);

// The newest accepted "Base<N>" folder, relative to the install folder.
bool FindLatestBaseFolder(uint32_t flavour, std::string* relativePath, BaseFolderFilter filter,
                          const std::string& filterData);
bool FindLatestBaseGameApp(uint32_t flavour, std::string* relativePath);

ComponentBlueprint* MakeQuarrionCampaignBlueprint(uint32_t flavour, const std::string& program);
bool MakeQuarrionBaseAppBlueprint(uint32_t flavour, const std::string& program, ComponentBlueprint** out);
void AddQuarrionLocaleBlueprints(uint32_t flavour, const std::string& program, ComponentBlueprints* list);
ComponentBlueprint* MakeServiceArchiveBlueprint(uint32_t flavour);
ComponentBlueprint* MakeServiceBundleBlueprint(uint32_t flavour);
bool LocateQuarrionBaseData(std::string* path);

}  // namespace Version
