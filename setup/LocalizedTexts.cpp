// The 43 texts of the setup window, keyed as the window, the menu and the
// error table look them up. Only the English column is written out; every
// other locale shows it until its translation is added here.
#include "setup/LocalizedTexts.h"

namespace Bootstrapper {

const TextRecord kTextRecords[] = {
    {"Checking_Version", {"Checking for updates"}},
    {"Downloading_Data", {"Downloading new files"}},
    {"Downloading_Setup", {"Downloading new files"}},
    {"Err_Admin_Required_Title",
     {"To install this game, please run the Korvanta Setup program while logged into this computer as an "
      "administrator."}},
    {"Err_Agent_Launch_Title",
     {"Failed to run a required program (Agent). Wait one minute and try again and if that doesn't work "
      "please "
      "restart your computer and try again."}},
    {"Err_Client_Launch_Title",
     {"Failed to launch the Korvanta Launcher. Please restart your computer and try again."}},
    {"Err_Client_Update_Title",
     {"Failed to update the Korvanta Launcher. Please check your internet connection and try again."}},
    {"Err_Connection_Title",
     {"We could not connect to the Tovrisk patch service. Please check your internet connection and try "
      "again."}},
    {"Err_Dir_Create_Title",
     {"Failed to create a required directory(\"%s\"). Please make sure you are running this program as an "
      "administrator and try again."}},
    {"Err_Disk_Full_Title",
     {"Failed to install a required program due to insufficient space on your hard drive. Please clear some "
      "space on your hard drive and try again."}},
    {"Err_Download_Title",
     {"Failed to download a required update. Please check your internet connection and try again."}},
    {"Err_Extract_Failed_Title", {"Failed to extract required files from an archive. Please try again."}},
    {"Err_File_Create_Title",
     {"Failed to create a required file. Please make sure you are running this program as an administrator "
      "and "
      "try again."}},
    {"Err_File_Open_Title",
     {"Failed to open a required file. Please check your internet connection and try again."}},
    {"Err_File_Write_Title",
     {"An error occurred while writing to your hard drive. Please make sure your hard drive is not full and "
      "try "
      "again."}},
    {"Err_Generic_Title", {"An unexpected error has occurred. Please try again."}},
    {"Err_IO_Title",
     {"An error occurred while writing to your hard drive. Please make sure your hard drive is not full and "
      "try "
      "again."}},
    {"Err_No_Agent_Title",
     {"Failed to install a required program. Please check your internet connection and try again."}},
    {"Err_No_Client_Title",
     {"Failed to install a required program. Please check your internet connection and try again."}},
    {"Err_SecondLogin_Disabled_Title",
     {"Failed to run Korvanta Setup as administrator. Please enable Secondary Logon service from "
      "Administrative "
      "Tools in your Control Panel."}},
    {"Err_Server_Title", {"Server error occurred."}},
    {"Err_Setup_Launch_Title",
     {"Failed to run a required program (Korvanta Setup). Wait one minute and try again and if that doesn't "
      "work please restart your computer and try again."}},
    {"Error",
     {"%s\n\nPlease click the link below for more information or contact Customer Support if the problem "
      "persists."}},
    {"ErrorCode", {"Error code: %s"}},
    {"Launching_Client", {"Starting Korvanta Launcher"}},
    {"Menu_About", {"About Korvanta Setup"}},
    {"Menu_Hide", {"Hide Korvanta Setup"}},
    {"Menu_HideOthers", {"Hide Others"}},
    {"Menu_Quit", {"Quit Korvanta Setup"}},
    {"Menu_ShowAll", {"Show All"}},
    {"Preparing_Install", {"Preparing to install"}},
    {"Updating_Agent", {"Updating Korvanta Update Agent"}},
    {"Updating_Client", {"Updating Korvanta Launcher"}},
    {"Updating_Files", {"Updating installation files"}},
    {"Updating_Setup", {"Updating setup files"}},
    {"WindowTitle_Choose_Folder", {"Please choose a directory to install to:"}},
    {"WindowTitle_M3Launcher", {"Morvath III Launcher"}},
    {"WindowTitle_M3Setup", {"Morvath III Setup"}},
    {"WindowTitle_Generic", {"Korvanta Setup"}},
    {"WindowTitle_QR2Launcher", {"Quarrion II Launcher"}},
    {"WindowTitle_QR2Setup", {"Quarrion II Setup"}},
    {"WindowTitle_ALDLauncher", {"Aldermoor Launcher"}},
    {"WindowTitle_ALDSetup", {"Aldermoor Setup"}},
};

const int kTextRecordCount = static_cast<int>(sizeof(kTextRecords) / sizeof(kTextRecords[0]));

}  // namespace Bootstrapper
