/*
 * Builds the result records a ceremony hands to its caller and keeps account of them until they
 * come back. Each issue function moves the content to the heap, fills a full-size record with
 * pointers into it, and lets publish copy just the bytes that the record's version has into an
 * allocation of that size. The registry maps the record's address to its kind, its size and the
 * content, so that record and byte arrays end together, in release or clear.
 */
#include "authenticator/records.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace winplat::authenticator {
namespace {

// Empty arrays go out as null, so that a reader that ignores the length faults.
PBYTE data_of(ByteString &bytes) { return bytes.empty() ? nullptr : bytes.data(); }
DWORD size_of_bytes(const ByteString &bytes) { return static_cast<DWORD>(bytes.size()); }

}  // namespace

// A record of an older version is the record as that version declared it:
// the fields up to the first one of the next version, and the tail padding
// that the compiler gives such a record.
template <typename Record>
constexpr std::size_t declared_size(std::size_t end_of_fields) {
    // Rounds up to a multiple of the record's alignment: fields that end at byte 100 in a record
    // aligned to 8 give (100 + 7) / 8 * 8 = 104.
    return (end_of_fields + alignof(Record) - 1) / alignof(Record) * alignof(Record);
}

// Each case names the first field that the next version added, so a new version needs a case here
// and its own limit in place of sizeof.
std::size_t attestation_record_size(DWORD version) {
    using Record = WEBAUTHN_CREDENTIAL_ATTESTATION;
    switch (version) {
        case 1: return declared_size<Record>(offsetof(Record, Extensions));
        case 2: return declared_size<Record>(offsetof(Record, dwUsedTransport));
        case 3: return declared_size<Record>(offsetof(Record, bEpAtt));
        case 4: return declared_size<Record>(offsetof(Record, bPrfEnabled));
        case 5: return declared_size<Record>(offsetof(Record, cbUnsignedExtensionOutputs));
        case 6: return declared_size<Record>(offsetof(Record, pHmacSecret));
        case 7: return declared_size<Record>(offsetof(Record, dwTransports));
        case 8: return sizeof(Record);
        default: throw std::invalid_argument("attestation record version must be 1 to 8");
    }
}

std::size_t assertion_record_size(DWORD version) {
    using Record = WEBAUTHN_ASSERTION;
    switch (version) {
        case 1: return declared_size<Record>(offsetof(Record, Extensions));
        case 2: return declared_size<Record>(offsetof(Record, pHmacSecret));
        case 3: return declared_size<Record>(offsetof(Record, dwUsedTransport));
        case 4: return declared_size<Record>(offsetof(Record, cbUnsignedExtensionOutputs));
        case 5: return declared_size<Record>(offsetof(Record, cbClientDataJSON));
        case 6: return sizeof(Record);
        default: throw std::invalid_argument("assertion record version must be 1 to 6");
    }
}

// The pointers are taken from the content in its final place, after the move, and stay good as
// long as the registry holds it. Fields not set here are zero or null from the initialisation of
// `full`.
WEBAUTHN_CREDENTIAL_ATTESTATION *RecordRegistry::issue(AttestationContent content) {
    auto owned = std::make_shared<AttestationContent>(std::move(content));
    AttestationContent &c = *owned;
    WEBAUTHN_CREDENTIAL_ATTESTATION full{};
    full.dwVersion = c.version;
    full.pwszFormatType = c.format;
    full.cbAuthenticatorData = size_of_bytes(c.authenticator_data);
    full.pbAuthenticatorData = data_of(c.authenticator_data);
    full.cbAttestation = size_of_bytes(c.attestation_statement);
    full.pbAttestation = data_of(c.attestation_statement);
    full.dwAttestationDecodeType = WEBAUTHN_ATTESTATION_DECODE_NONE;
    full.cbAttestationObject = size_of_bytes(c.attestation_object);
    full.pbAttestationObject = data_of(c.attestation_object);
    full.cbCredentialId = size_of_bytes(c.credential_id);
    full.pbCredentialId = data_of(c.credential_id);
    full.dwUsedTransport = c.transport;
    full.bResidentKey = TRUE;  // every credential keeps its user handle and can be found without an allow list
    full.dwTransports = c.transport;
    full.cbClientDataJSON = size_of_bytes(c.client_data);
    full.pbClientDataJSON = data_of(c.client_data);
    // All fields were filled in whatever the version; this size cuts off the later ones. A version
    // outside 1 to 8 throws here, before anything is allocated or registered.
    const std::size_t size = attestation_record_size(c.version);
    return static_cast<WEBAUTHN_CREDENTIAL_ATTESTATION *>(publish(Kind::attestation, &full, size, owned));
}

WEBAUTHN_ASSERTION *RecordRegistry::issue(AssertionContent content) {
    auto owned = std::make_shared<AssertionContent>(std::move(content));
    AssertionContent &c = *owned;
    WEBAUTHN_ASSERTION full{};
    // Assertions go out in version 6 regardless of the request, so the size below is that of the
    // whole record.
    full.dwVersion = WEBAUTHN_ASSERTION_VERSION_6;
    full.cbAuthenticatorData = size_of_bytes(c.authenticator_data);
    full.pbAuthenticatorData = data_of(c.authenticator_data);
    full.cbSignature = size_of_bytes(c.signature);
    full.pbSignature = data_of(c.signature);
    full.Credential.dwVersion = WEBAUTHN_CREDENTIAL_CURRENT_VERSION;
    full.Credential.cbId = size_of_bytes(c.credential_id);
    full.Credential.pbId = data_of(c.credential_id);
    full.Credential.pwszCredentialType = WEBAUTHN_CREDENTIAL_TYPE_PUBLIC_KEY;
    full.cbUserId = size_of_bytes(c.user_handle);
    full.pbUserId = data_of(c.user_handle);
    full.dwUsedTransport = c.transport;
    const std::size_t size = assertion_record_size(full.dwVersion);
    return static_cast<WEBAUTHN_ASSERTION *>(publish(Kind::assertion, &full, size, owned));
}

// Allocates the record the caller will see and registers it under its address. `size` must not
// exceed the full record's, as that many bytes are read from it.
void *RecordRegistry::publish(Kind kind, const void *full_record, std::size_t size, std::shared_ptr<void> content) {
    void *record = std::malloc(size);
    if (record == nullptr) throw std::bad_alloc();
    std::memcpy(record, full_record, size);
    // Inserting into the map can itself run out of memory; without this the record would leak, as
    // no entry would know of it.
    try {
        outstanding_.emplace(record, Entry{kind, size, std::move(content)});
    } catch (...) {
        std::free(record);
        throw;
    }
    return record;
}

// The pointer is only looked up, not read, so an unknown or null one simply gives false. A second
// release finds no entry and is refused the same way.
bool RecordRegistry::release(const void *record, Kind kind) {
    auto it = outstanding_.find(record);
    if (it == outstanding_.end() || it->second.kind != kind) return false;
    std::free(const_cast<void *>(it->first));
    // Dropping the entry gives up the registry's hold on the content, and with it the byte arrays
    // the record pointed to.
    outstanding_.erase(it);
    return true;
}

std::size_t RecordRegistry::count(Kind kind) const {
    std::size_t n = 0;
    for (const auto &entry : outstanding_) n += entry.second.kind == kind ? 1 : 0;
    return n;
}

// Zero means that the record is not outstanding; an issued one has at least its version 1 size.
std::size_t RecordRegistry::size_of(const void *record) const {
    auto it = outstanding_.find(record);
    return it == outstanding_.end() ? 0 : it->second.size;
}

// Frees what callers have not returned, so pointers they still hold are dangling afterwards. The
// destructor ends this way too.
void RecordRegistry::clear() {
    for (const auto &entry : outstanding_) std::free(const_cast<void *>(entry.first));
    outstanding_.clear();
}

}  // namespace winplat::authenticator
