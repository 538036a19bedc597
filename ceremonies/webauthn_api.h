// How the ceremonies hold what the platform WebAuthn API returns: each record
// is owned by a smart pointer whose deleter is the API's own release
// function, so every road out of a ceremony releases it exactly once.
#pragma once

#include <memory>
#include <string>

#include "module/conversions.h"
#include "module/platform.h"

struct AttestationRelease {
    void operator()(PWEBAUTHN_CREDENTIAL_ATTESTATION record) const {
        WebAuthNFreeCredentialAttestation(record);
    }
};
using AttestationRecord = std::unique_ptr<WEBAUTHN_CREDENTIAL_ATTESTATION, AttestationRelease>;

struct AssertionRelease {
    void operator()(PWEBAUTHN_ASSERTION record) const { WebAuthNFreeAssertion(record); }
};
using AssertionRecord = std::unique_ptr<WEBAUTHN_ASSERTION, AssertionRelease>;

// The cancellation identifier for a request, when the platform gives one.
// Nothing cancels by it; it is sent because the platform expects one.
struct CancellationId {
    GUID id{};
    bool valid = false;

    CancellationId() { valid = WebAuthNGetCancellationId(&id) >= 0; }
    GUID *get() { return valid ? &id : nullptr; }
};

// Copies a platform byte array; a length of 0 never reads the pointer.
inline ByteVector copy_bytes(DWORD size, const BYTE *bytes) {
    return size == 0 ? ByteVector() : ByteVector(bytes, bytes + size);
}

// How long the platform's dialog may stay open.
constexpr DWORD kCeremonyTimeoutMilliseconds = 120000;

// The credential hints of a request: a non-empty hint is sent unchanged as
// the one hint, an empty one sends none. Pinned in place, since the list
// points into the text.
class CredentialHints {
public:
    explicit CredentialHints(const std::string &hint) {
        if (hint.empty()) return;
        text_ = utf8_to_wide(hint);
        list_[0] = text_.c_str();
        count_ = 1;
    }
    CredentialHints(const CredentialHints &) = delete;
    CredentialHints &operator=(const CredentialHints &) = delete;

    DWORD count() const { return count_; }
    LPCWSTR *list() { return count_ == 0 ? nullptr : list_; }

private:
    WideText text_;
    LPCWSTR list_[1] = {nullptr};
    DWORD count_ = 0;
};
