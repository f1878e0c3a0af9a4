// Korvanta::File chain queries: select the records of an error chain by
// code, by origin or by both, and visit, test or collect them. Each walks
// from the given record (as a rule GetErrorChain()) to the oldest and
// answers true when at least one record was selected; false for null.
#pragma once

#include <cstdint>
#include <vector>

#include "core/error/ErrorState.h"

namespace Korvanta::File {

// Called for each selected record, newest first; its result is ignored.
using ErrorVisitor = bool (*)(ErrorRecord* record, void* context);

bool ForEachErrorWithCode(ErrorRecord* chain, int32_t code, ErrorVisitor callback, void* context);
bool ForEachErrorFrom(ErrorRecord* chain, int32_t origin, ErrorVisitor callback, void* context);
bool ForEachErrorFromWithCode(ErrorRecord* chain, int32_t origin, int32_t code, ErrorVisitor callback,
                              void* context);

bool HasErrorWithCode(ErrorRecord* chain, int32_t code);
bool HasErrorFrom(ErrorRecord* chain, int32_t origin);
bool HasErrorFromWithCode(ErrorRecord* chain, int32_t origin, int32_t code);

// Append the selected records, newest first, behind what the list holds.
bool CollectErrorsWithCode(ErrorRecord* chain, int32_t code, std::vector<ErrorRecord*>& list);
bool CollectErrorsFrom(ErrorRecord* chain, int32_t origin, std::vector<ErrorRecord*>& list);
bool CollectErrorsFromWithCode(ErrorRecord* chain, int32_t origin, int32_t code,
                               std::vector<ErrorRecord*>& list);

}  // namespace Korvanta::File
