// The kinds of Agent operation, the statuses they report and the kinds of
// data handed to them from outside.
#pragma once

#include <cstdint>

namespace Agent {

enum AgentOpType : int32_t {
    kOpIgnored = 0,
    kOpInstall = 1,
    kOpVersion = 2,
    kOpGameSession = 3,
    kOpRepair = 4,
    kOpUninstall = 5,
    kOpDeleteInstallResource = 6,
    kOpBackfill = 7,
    kOpMove = 8,
    kOpModify = 9,
    kOpRegister = 10,
    kOpCreateShortcut = 11,
};

enum OperationStatus : int32_t {
    kStatusIdle = 0,
    kStatusRunning = 1,
    kStatusCancelled = 2,
};

enum InstructionsDataType : int32_t {
    kInstallBlobUrl = 0,
    kRegisterInstructionsUrl = 1,
    kRegisterJsonData = 3,
};

// The operation states.
constexpr int32_t kOpStateCreate = 0;
constexpr int32_t kOpStateAttach = 1;
constexpr int32_t kOpStateForm = 2;
constexpr int32_t kOpStatePoll = 3;
constexpr int32_t kOpStateDone = 5;
constexpr int32_t kOpStateCancel = 7;

}  // namespace Agent
