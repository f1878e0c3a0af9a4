// JoinPaths: joins a base folder and a relative path the way manifests and
// component versioning name files, cut to 1024 characters.
#pragma once

#include <string>

std::string JoinPaths(const std::string& base, const std::string& tail);
