// The implode method, type 0x08 and imploded files: the compressor is a stub
// that never gains; the decompressor runs the explode decoder over the whole
// unit into the bounded output, which grows with each block delivered.
#include <cstring>

#include "archive/compression/Coders.h"
#include "archive/compression/DecodeOutput.h"
#include "archive/compression/Explode.h"

namespace System_ArcComp {
namespace {

struct WholeInput {
    const uint8_t* m_data;
    uint32_t m_length;
    bool m_given = false;
};

uint32_t GiveWholeInput(void* context, const uint8_t** data) {
    WholeInput* input = static_cast<WholeInput*>(context);
    if (input->m_given) {
        return 0;
    }
    input->m_given = true;
    *data = input->m_data;
    return input->m_length;
}

struct BoundedOutput {
    DecodeOutput* m_out;
    uint32_t m_used = 0;
};

int AppendOutput(void* context, const uint8_t* data, uint32_t size) {
    BoundedOutput* output = static_cast<BoundedOutput*>(context);
    DecodeOutput& out = *output->m_out;
    if (size > out.Capacity() - output->m_used || !out.Reserve(output->m_used + size)) {
        return 1;
    }
    std::memcpy(out.Data() + output->m_used, data, size);
    output->m_used += size;
    return 0;
}

}  // namespace

void ImplodeCompress(uint8_t*, uint32_t* length, const uint8_t*, uint32_t inLength, int32_t* reserved,
                     uint8_t) {
    *length = inLength;
    *reserved = 0;
}

bool ExplodeDecode(DecodeOutput& out, uint32_t* produced, const uint8_t* in, uint32_t inLength) {
    WholeInput input{in, inLength};
    BoundedOutput output{&out};
    if (Explode(GiveWholeInput, &input, AppendOutput, &output) != kExplodeOk) {
        return false;
    }
    *produced = output.m_used;
    return true;
}

bool ExplodeDecompress(uint8_t* out, uint32_t* length, const uint8_t* in, uint32_t inLength) {
    DecodeOutput output(out, *length);
    return ExplodeDecode(output, length, in, inLength);
}

}  // namespace System_ArcComp
