// The records the platform hands out and takes back. Each is allocated with
// exactly the size its dwVersion implies (so a reader that goes past its
// version runs off the allocation), and its byte arrays live beside it until
// it is released. Releasing is checked: a record released twice, of the wrong
// kind, or never handed out is refused, untouched.
#pragma once

#include <cstddef>
#include <map>
#include <memory>

#include "authenticator/crypto.h"
#include "winplat/webauthn.h"

namespace winplat::authenticator {

struct AttestationContent {
    DWORD version;
    ByteString credential_id;
    ByteString authenticator_data;
    ByteString attestation_statement;
    ByteString attestation_object;
    LPCWSTR format = WEBAUTHN_ATTESTATION_TYPE_PACKED;
    ByteString client_data;
    DWORD transport;
};

struct AssertionContent {
    ByteString credential_id;
    ByteString authenticator_data;
    ByteString signature;
    ByteString user_handle;
    DWORD transport;
};

// Bytes of a record of the given version (attestation 1..8, assertion 1..6).
std::size_t attestation_record_size(DWORD version);
std::size_t assertion_record_size(DWORD version);

class RecordRegistry {
public:
    enum class Kind { attestation, assertion };

    RecordRegistry() = default;
    RecordRegistry(const RecordRegistry &) = delete;
    RecordRegistry &operator=(const RecordRegistry &) = delete;
    ~RecordRegistry() { clear(); }

    WEBAUTHN_CREDENTIAL_ATTESTATION *issue(AttestationContent content);
    WEBAUTHN_ASSERTION *issue(AssertionContent content);
    // False (and nothing freed) unless `record` is an outstanding record of `kind`.
    bool release(const void *record, Kind kind);
    std::size_t count(Kind kind) const;
    std::size_t size_of(const void *record) const;
    void clear();

private:
    struct Entry {
        Kind kind;
        std::size_t size;
        std::shared_ptr<void> content;  // owns the byte arrays the record points into
    };
    void *publish(Kind kind, const void *full_record, std::size_t size, std::shared_ptr<void> content);

    std::map<const void *, Entry> outstanding_;
};

}  // namespace winplat::authenticator
