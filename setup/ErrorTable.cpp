// The rows of the error table. Code strings run KVAPTS00001 to KVAPTS00009,
// then A to H and J (no I); the last row has the longer prefix.
#include "setup/ErrorTable.h"

namespace Bootstrapper {

#define KV_ERROR_ROW(code, stem) \
    { code, "Err_" stem "_Title", "Err_" stem "_Body", "Err_" stem "_URL" }

const ErrorTableEntry ErrorTable[kErrorTableSize] = {
    {"", "", "", ""},
    KV_ERROR_ROW("KVAPTS00001", "Generic"),
    KV_ERROR_ROW("KVAPTS00002", "Connection"),
    KV_ERROR_ROW("KVAPTS00003", "Server"),
    KV_ERROR_ROW("KVAPTS00004", "No_Agent"),
    KV_ERROR_ROW("KVAPTS00005", "No_Client"),
    KV_ERROR_ROW("KVAPTS00006", "Download"),
    KV_ERROR_ROW("KVAPTS00007", "Agent_Launch"),
    KV_ERROR_ROW("KVAPTS00008", "Extract_Failed"),
    KV_ERROR_ROW("KVAPTS00009", "IO"),
    KV_ERROR_ROW("KVAPTS0000A", "Dir_Create"),
    KV_ERROR_ROW("KVAPTS0000B", "File_Create"),
    KV_ERROR_ROW("KVAPTS0000C", "Client_Launch"),
    KV_ERROR_ROW("KVAPTS0000D", "Client_Update"),
    KV_ERROR_ROW("KVAPTS0000E", "File_Write"),
    KV_ERROR_ROW("KVAPTS0000F", "File_Open"),
    KV_ERROR_ROW("KVAPTS0000G", "Disk_Full"),
    KV_ERROR_ROW("KVAPTS0000H", "Admin_Required"),
    KV_ERROR_ROW("KVAPTS0000J", "Setup_Launch"),
    KV_ERROR_ROW("KVAAPPBTS0000K", "SecondLogin_Disabled"),
};

#undef KV_ERROR_ROW

const ErrorTableEntry& ErrorEntryOf(int32_t code) {
    return code > 0 && code < kErrorTableSize ? ErrorTable[code] : ErrorTable[0];
}

}  // namespace Bootstrapper
