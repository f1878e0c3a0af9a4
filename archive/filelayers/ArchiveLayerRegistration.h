// The archive library's start-up steps that plug it into the core's I/O
// stacks: its layers' places in the push table and its last-error word.
// They run among the static initialisers; the layers of the chunk-validation,
// patch metadata and delta code are registered by that code.
#pragma once

namespace System_Vessa {

// Registers the archive file layer (0x2) and the attribute layer (0x8), and
// the archive library's last-error word as the one the core's creators set.
void RegisterArchiveFileLayers();

}  // namespace System_Vessa
