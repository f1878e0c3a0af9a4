// The download of a newer setup archive through streaming storage: the
// per-game "SetupOSX.vsa" walked block by block into local storage, then
// checked against the strong signature before anything may unpack it.
#pragma once

namespace Bootstrapper {

class SetupWorker;

// Runs on the setup worker once its streaming has started. Returns normally
// when the file is complete and signed, or when the run was cancelled (the
// worker then holds no file); throws OpenFileException or
// DownloadFailedException.
void DownloadReplacementSetup(SetupWorker& worker);

// Installs streaming start-up, shutdown and the download above as the setup
// worker's hooks, for a real run.
void InstallReplacementSetupDownload();

}  // namespace Bootstrapper
