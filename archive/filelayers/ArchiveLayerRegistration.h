// The archive library's start-up steps that join its archived-file code
// together and to the core's I/O stacks: the archive file and attribute
// layers' places in the push table, the last-error word the core's creators
// set, the error-handler calls of the read and write paths (answered by each
// record's error handler) and the validation record the patch probe opens.
// They run among the static initialisers; the layers of the chunk-validation,
// patch metadata and delta code are registered by that code.
#pragma once

namespace System_Vessa {

void RegisterArchiveFileLayers();

}  // namespace System_Vessa
