// The operations of the archive file layer, for the layer's template.
#pragma once

#include "core/iostack/IOLayer.h"

namespace System_Vessa {

bool ArchiveFileOpen(const IOLayer* node, IORequest* request);
bool ArchiveFileClose(const IOLayer* node, IORequest* request);
bool vessa_read(const IOLayer* node, IORequest* request);
bool ArchiveFileWrite(const IOLayer* node, IORequest* request);
bool ArchiveFileFlush(const IOLayer* node, IORequest* request);
bool ArchiveFileGetSize(const IOLayer* node, IORequest* request);
bool ArchiveFileSetSize(const IOLayer* node, IORequest* request);
bool ArchiveFileGetPhysicalAddressSpan(const IOLayer* node, IORequest* request);

}  // namespace System_Vessa
