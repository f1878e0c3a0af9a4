// The authentication key record and ArcFileSetAuthenticationKey.
#include "archive/signature/AuthenticationKey.h"

#include <cstring>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveLock.h"
#include "archive/handles/ArchiveRecord.h"

namespace Korvanta::Vessa {
namespace {

// Holds an archive's key values in buffers that are zeroed before each reuse and on destruction.
// The exported setter locks the archive record, creates its key on first use and hands the
// caller's values to Assign. Assign wipes the old values, copies the new ones through CopyInto,
// and goes back to the Init state if a step fails.
template <size_t N>
bool CopyInto(Util::AutoBuffer<N>* buffer, const uint8_t* bytes, size_t length) {
    if (!buffer->SetSize(length)) {
        return false;
    }
    if (length != 0) {
        std::memcpy(buffer->Data(), bytes, length);
    }
    return true;
}

// Volatile stores, so wiping a buffer about to be freed is not optimised away.
template <size_t N>
void Zero(Util::AutoBuffer<N>* buffer) {
    // Covers Size() bytes, not the capacity, so it has to run before a SetSize that shrinks the
    // buffer; otherwise old bytes past the new size would stay.
    volatile uint8_t* p = buffer->Data();
    for (size_t i = 0; i < buffer->Size(); ++i) {
        p[i] = 0;
    }
}

// Goes to Reset together with the new key; the delete runs the destructor, which wipes the
// buffers.
void DestroyKey(AuthenticationKey* key) {
    delete key;
}

}  // namespace

AuthenticationKey::~AuthenticationKey() {
    Wipe();
}

void AuthenticationKey::Wipe() {
    Zero(&m_exponent);
    Zero(&m_modulus);
    Zero(&m_second);
}

// Wipes at the old sizes first, then sets the new ones. The three sizes equal the inline
// capacities of the buffers.
void AuthenticationKey::Init() {
    Wipe();
    m_exponent.SetSize(4);
    m_modulus.SetSize(256);
    m_second.SetSize(256);
    m_name.clear();
}

bool AuthenticationKey::Assign(const uint8_t* exponent, size_t exponentLength, const uint8_t* modulus,
                               size_t modulusLength, const uint8_t* second, size_t secondLength,
                               const char* name) {
    Wipe();
    // A null pointer is accepted only with length 0. The copies run left to right and stop at the
    // first failure, so some buffers may already hold new values; Init then wipes those too.
    if ((exponentLength != 0 && exponent == nullptr) || (modulusLength != 0 && modulus == nullptr) ||
        (secondLength != 0 && second == nullptr) || !CopyInto(&m_exponent, exponent, exponentLength) ||
        !CopyInto(&m_modulus, modulus, modulusLength) || !CopyInto(&m_second, second, secondLength)) {
        Init();
        return false;
    }
    m_name = name != nullptr ? name : "";
    return true;
}

}  // namespace Korvanta::Vessa

bool ArcFileSetAuthenticationKey(ArchiveHandle handle, const uint8_t* exponent, size_t exponentLength,
                                 const uint8_t* modulus, size_t modulusLength, const uint8_t* second,
                                 size_t secondLength, const char* name) {
    using Korvanta::Vessa::AuthenticationKey;
    ArchiveLock lock(ArchiveHandleLow(handle), ArchiveHandleHigh(handle));
    ArchiveRecord* record = lock.Record();
    if (record == nullptr) {
        Korvanta::Vessa::ReportError(ARCFILE_ERROR_INVALID_HANDLE,
                                     "ArcFileSetAuthenticationKey - ARCFILE_ERROR_INVALID_HANDLE");
        return false;
    }
    // The key object is created once and reused by later calls. If Assign fails, the record keeps
    // the key object in its Init state.
    if (!record->m_authenticationKey) {
        record->m_authenticationKey.Reset(new AuthenticationKey, Korvanta::Vessa::DestroyKey);
    }
    return record->m_authenticationKey->Assign(exponent, exponentLength, modulus, modulusLength, second,
                                               secondLength, name);
}
