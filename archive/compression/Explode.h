// The decoder of the PKWARE Data Compression Library's implode format,
// reading its input and delivering its output through caller functions.
#pragma once

#include <cstdint>

namespace System_ArcComp {

// Points *data at the next stretch of input and answers its length; 0 when
// there is no more.
using ExplodeInputFunction = uint32_t (*)(void* context, const uint8_t** data);
// Takes one block of output; non-zero refuses it and ends the decode.
using ExplodeOutputFunction = int (*)(void* context, const uint8_t* data, uint32_t size);

enum ExplodeResult : int32_t {
    kExplodeOk = 0,
    kExplodeOutputRefused = 1,
    kExplodeInputExhausted = 2,      // the input ended before the end code
    kExplodeBadLiteralMode = -1,     // header byte 0 is neither 0 nor 1
    kExplodeBadDictionaryBits = -2,  // header byte 1 is not 4, 5 or 6
    kExplodeBadDistance = -3,        // a match reaches before the start of the output
};

// Output is held in a 4096-byte window and delivered each time it fills and
// once more at the end.
int32_t Explode(ExplodeInputFunction input, void* inputContext, ExplodeOutputFunction output,
                void* outputContext);

}  // namespace System_ArcComp
