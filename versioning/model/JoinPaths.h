// JoinPaths: the one way the versioning code and the manifests join a base
// folder and a relative path (cut to 1024 characters).
#pragma once

#include <string>

std::string JoinPaths(const std::string& base, const std::string& tail);
