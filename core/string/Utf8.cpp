// UTF-8 / UTF-16 conversion after the Unicode Consortium's reference
// conversion (offsets by sequence length), with the lead-byte table that
// admits the RFC 2279 five- and six-byte forms.
#include "core/string/Utf8.h"

namespace Korvanta::String {

namespace {

// Indexed by sequence length. Each entry is what the marker bits of the lead and continuation
// bytes add up to when Decode sums the raw bytes, so one subtraction removes them all. For six
// bytes the sum wraps at 32 bits, and the entry is the wrapped value too.
constexpr uint32_t kOffsetsFromUtf8[7] = {0,           0x00000000u, 0x00003080u, 0x000E2080u,
                                          0x03C82080u, 0xFA082080u, 0x82082080u};
// Indexed by sequence length like the offsets; entry 0 is only padding. The payload bits left
// after the continuation bytes are taken off are or-ed onto the mark.
constexpr uint8_t kLeadMarks[7] = {0, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
constexpr uint32_t kReplacement = 0xFFFD;

// The bulk converters' length by lead byte, 0 for the terminator and 1-6
// otherwise; stray continuation bytes count as one-byte characters.
int BulkLength(uint8_t lead) {
    if (lead == 0) {
        return 0;
    }
    // 0x80-0xBF share this branch with ASCII, so a stray continuation byte moves a walk on by one
    // byte instead of stalling it.
    if (lead < 0xC0) {
        return 1;
    }
    if (lead < 0xE0) {
        return 2;
    }
    if (lead < 0xF0) {
        return 3;
    }
    if (lead < 0xF8) {
        return 4;
    }
    if (lead < 0xFC) {
        return 5;
    }
    // 0xFE and 0xFF end up here as well, so every non-zero byte has a length and the table index
    // stays within 1-6.
    return 6;
}

bool IsContinuation(uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

const uint8_t* Bytes(const char* text) {
    return reinterpret_cast<const uint8_t*>(text);
}

// True when one of the length - 1 bytes after the lead is the terminator.
bool CutByTerminator(const uint8_t* at, int length) {
    // The scan returns at the first zero, so it reads nothing behind the terminator. A length of 1
    // reads nothing at all.
    for (int i = 1; i < length; ++i) {
        if (at[i] == 0) {
            return true;
        }
    }
    return false;
}

// Needs length 1-6 and that many readable bytes. C3 A9 gives (0xC3 << 6) + 0xA9 = 0x3169, and
// minus 0x3080 that is 0xE9.
uint32_t Decode(const uint8_t* at, int length) {
    uint32_t value = 0;
    for (int i = 0; i < length; ++i) {
        value = (value << 6) + at[i];
    }
    return value - kOffsetsFromUtf8[length];
}

int Utf8ByteCount(uint32_t value) {
    if (value <= 0x7F) {
        return 1;
    }
    if (value <= 0x7FF) {
        return 2;
    }
    if (value <= 0xFFFF) {
        return 3;
    }
    // Four bytes are enough because the values come from NextUtf16, whose largest surrogate pair
    // combines to 0x10FFFF.
    return 4;
}

bool IsHighSurrogate(uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

void Store(int64_t* out, int64_t value) {
    if (out) {
        *out = value;
    }
}

// One step of the UTF-8 walk shared by the converter and its length query.
// Answers 0 and fills value / length, or the negative status that ends the
// walk.
int NextUtf8(const uint8_t* text, int64_t position, int64_t bound, uint32_t* value, int* length) {
    // The bound is tested before the byte is read, so a walk may stand exactly at the end of an
    // unterminated buffer.
    if (bound != kUnbounded && position >= bound) {
        return -1;
    }
    const uint8_t* at = text + position;
    int l = BulkLength(*at);
    if (l == 0) {
        *value = 0;
        *length = 1;
        return 0;
    }
    // The bound test must come first: it keeps CutByTerminator from reading beyond the bound. With
    // position 4, bound 5 and lead 0xE2 the sum 4 + 3 exceeds 5 and the status is -3. A one-byte
    // character cannot fail here, so -1 is left to mean that the bound was reached.
    if ((bound != kUnbounded && position + l > bound) || CutByTerminator(at, l)) {
        return -l;
    }
    *value = Decode(at, l);
    *length = l;
    return 0;
}

// One step of the UTF-16 walk; -1 when the bound comes first.
int NextUtf16(const char16_t* units, int64_t position, int64_t bound, uint32_t* value, int* consumed) {
    if (bound != kUnbounded && position >= bound) {
        return -1;
    }
    uint32_t unit = units[position];
    *value = unit;
    *consumed = 1;
    if (IsHighSurrogate(unit)) {
        // A high surrogate as the last unit within the bound is not passed on as a lone one. The
        // position stays on it, so the caller's count of units read excludes it.
        if (bound != kUnbounded && position + 1 >= bound) {
            return -1;
        }
        uint32_t low = units[position + 1];
        // D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600. Without a low surrogate behind
        // it the unit keeps its own value and only one unit is consumed, so the following unit is
        // examined in its own step.
        if (IsLowSurrogate(low)) {
            *value = ((unit - 0xD800) << 10) + (low - 0xDC00) + 0x10000;
            *consumed = 2;
        }
    }
    return 0;
}

}  // namespace

int Utf8SequenceLength(uint8_t lead) {
    // Stricter than BulkLength, which gives stray continuation bytes a length of 1 and leads from
    // 0xF8 a length of 5 or 6. Validation relies on the 0 to reject both.
    if (lead == 0 || (lead >= 0x80 && lead < 0xC0) || lead >= 0xF8) {
        return 0;
    }
    return BulkLength(lead);
}

bool Utf8Validate(const char* text, int64_t byteCount, int64_t* codePoints) {
    const uint8_t* bytes = Bytes(text ? text : "");
    int64_t position = 0;
    int64_t count = 0;
    bool good = true;
    while (byteCount == kUnbounded || position < byteCount) {
        uint8_t lead = bytes[position];
        if (lead == 0) {
            break;
        }
        int length = Utf8SequenceLength(lead);
        // The terminator was handled above, so a length of 0 here means a byte that cannot lead a
        // sequence.
        if (length == 0 || (byteCount != kUnbounded && position + length > byteCount)) {
            good = false;
            break;
        }
        // Stops at the first byte that is not a continuation, the terminator
        // included, so nothing past it is read.
        for (int i = 1; i < length && good; ++i) {
            good = IsContinuation(bytes[position + i]);
        }
        if (!good) {
            break;
        }
        // Reached only after a whole good sequence, so a failed check leaves the count at the
        // characters before the bad one: "a" followed by E2 and the terminator yields false and 1.
        position += length;
        ++count;
    }
    Store(codePoints, count);
    return good;
}

uint32_t Utf8DecodeNext(const char** cursor) {
    const uint8_t* at = Bytes(*cursor);
    int length = BulkLength(*at);
    // The cursor does not move here, so a loop over a text has to end on the terminator itself.
    if (length == 0) {
        return 0;
    }
    if (length == 1) {
        *cursor += 1;
        return *at;
    }
    bool wellFormed = true;
    for (int i = 1; i < length; ++i) {
        if (at[i] == 0) {
            *cursor += i;
            return kReplacement;
        }
        // A wrong byte does not end the loop, since the remaining bytes must still be checked for
        // the terminator before the cursor jumps the full length. E2 41 42 is therefore consumed
        // as three bytes and yields one U+FFFD.
        wellFormed = wellFormed && IsContinuation(at[i]);
    }
    *cursor += length;
    return wellFormed ? Decode(at, length) : kReplacement;
}

uint8_t Utf8EncodeChar(char* buffer, uint32_t codePoint) {
    if (codePoint & 0x80000000u) {
        codePoint = kReplacement;
    }
    int length = 1;
    if (codePoint > 0x3FFFFFF) {
        length = 6;
    } else if (codePoint > 0x1FFFFF) {
        length = 5;
    } else if (codePoint > 0xFFFF) {
        length = 4;
    } else if (codePoint > 0x7FF) {
        length = 3;
    } else if (codePoint > 0x7F) {
        length = 2;
    }
    // Filled from the back, six bits at a time, until the rest fits the lead byte. 0x20AC gives
    // 0xAC, then 0x82, and the remaining 2 joins 0xE0 to make 0xE2.
    for (int i = length - 1; i > 0; --i) {
        buffer[i] = static_cast<char>(0x80 | (codePoint & 0x3F));
        codePoint >>= 6;
    }
    buffer[0] = static_cast<char>(kLeadMarks[length] | codePoint);
    buffer[length] = 0;
    return static_cast<uint8_t>(buffer[0]);
}

int64_t Utf8ToUtf16Length(const char* text, int64_t byteCount, int64_t* bytesRead) {
    const uint8_t* bytes = Bytes(text ? text : "");
    int64_t position = 0;
    int64_t units = 0;
    for (;;) {
        uint32_t value = 0;
        int length = 0;
        int status = NextUtf8(bytes, position, byteCount, &value, &length);
        if (status != 0) {
            Store(bytesRead, position);
            return status;
        }
        position += length;
        // Must agree with the branches of Utf8ToUtf16: a value above 0x10FFFF counts as one unit
        // because it is written there as a single U+FFFD.
        units += (value >= 0x10000 && value <= 0x10FFFF) ? 2 : 1;
        if (value == 0) {
            Store(bytesRead, position);
            return units;
        }
    }
}

int Utf8ToUtf16(char16_t* destination, int64_t capacity, const char* source, int64_t byteCount,
                int64_t* unitsWritten, int64_t* bytesRead) {
    const uint8_t* bytes = Bytes(source ? source : "");
    // With no room the first character already ends the walk with status 1, before anything is
    // stored.
    if (!destination) {
        capacity = 0;
    }
    int64_t position = 0;
    int64_t out = 0;
    int status = 0;
    for (;;) {
        uint32_t value = 0;
        int length = 0;
        status = NextUtf8(bytes, position, byteCount, &value, &length);
        if (status != 0) {
            break;
        }
        if (out >= capacity) {
            status = 1;
            break;
        }
        if (value <= 0xFFFF) {
            destination[out++] = static_cast<char16_t>(value);
            position += length;
            if (value == 0) {
                break;
            }
        } else if (value <= 0x10FFFF) {
            // A pair is written whole or not at all. With capacity 4 and 3 units written the
            // status is 1, the count stays 3 and the source position stays before the character.
            if (out + 1 >= capacity) {
                status = 1;
                break;
            }
            destination[out++] = static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
            // 0x10000 has no bits in the low ten, so it need not be subtracted here as it is for
            // the high half.
            destination[out++] = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
            position += length;
        } else {
            destination[out++] = static_cast<char16_t>(kReplacement);
            position += length;
        }
    }
    // A non-zero status means no terminator was written; WideBuffer uses this count to place its
    // own.
    Store(unitsWritten, out);
    Store(bytesRead, position);
    return status;
}

int64_t Utf16ToUtf8Length(const char16_t* units, int64_t unitCount, int64_t* unitsRead) {
    // Unlike Utf16ToUtf8, which reads a null source as empty, the query reports it as a failure.
    if (!units || unitCount == 0) {
        Store(unitsRead, 0);
        return -1;
    }
    int64_t position = 0;
    int64_t bytes = 0;
    for (;;) {
        uint32_t value = 0;
        int consumed = 0;
        if (NextUtf16(units, position, unitCount, &value, &consumed) != 0) {
            Store(unitsRead, position);
            return -1;
        }
        position += consumed;
        bytes += Utf8ByteCount(value);
        if (value == 0) {
            Store(unitsRead, position);
            return bytes;
        }
    }
}

int Utf16ToUtf8(char* destination, int64_t size, const char16_t* source, int64_t unitCount,
                int64_t* bytesWritten, int64_t* unitsRead) {
    static const char16_t kEmpty[1] = {0};
    const char16_t* units = source ? source : kEmpty;
    if (!destination) {
        size = 0;
    }
    int64_t position = 0;
    int64_t out = 0;
    int status = 0;
    for (;;) {
        uint32_t value = 0;
        int consumed = 0;
        status = NextUtf16(units, position, unitCount, &value, &consumed);
        if (status != 0) {
            break;
        }
        if (value == 0) {
            if (out < size) {
                destination[out++] = 0;
                position += consumed;
                status = 0;
            } else {
                status = 1;
            }
            break;
        }
        int length = Utf8ByteCount(value);
        // Checked before any byte is stored, so the output cannot end in part of a character. The
        // status is the length that was needed: 2 when a two-byte character meets one free byte.
        if (length > size - out) {
            status = length;
            break;
        }
        if (length == 1) {
            destination[out] = static_cast<char>(value);
        } else {
            for (int i = length - 1; i > 0; --i) {
                destination[out + i] = static_cast<char>(0x80 | (value & 0x3F));
                value >>= 6;
            }
            destination[out] = static_cast<char>(kLeadMarks[length] | value);
        }
        out += length;
        position += consumed;
    }
    Store(bytesWritten, out);
    Store(unitsRead, position);
    return status;
}

// Without a bound NextUtf16 cannot fail, so the result is 0 or the positive status of a full
// destination.
int Utf16ToUtf8(char* destination, int64_t size, const char16_t* source) {
    return Utf16ToUtf8(destination, size, source, kUnbounded, nullptr, nullptr);
}

}  // namespace Korvanta::String
