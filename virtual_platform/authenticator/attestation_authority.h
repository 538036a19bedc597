// The test root of packed attestation and the attestation identity (key and
// certificate) of each authenticator it issued, both made when first needed.
// Kept in the authenticator's state, used under its lock.
#pragma once

#include <map>
#include <string>

#include "authenticator/crypto.h"

namespace winplat::authenticator {

struct AttestationIdentity {
    PrivateKey key;
    ByteString certificate;  // DER, issued by the root
};

class AttestationAuthority {
public:
    const ByteString &root_certificate();
    // The root's key from now on; null: the process's own again. Identities
    // issued under another root are issued again when next needed.
    void set_root_key(PrivateKey key);
    // The identity of the authenticator with this id, issued on first use.
    const AttestationIdentity &identity_for(const std::string &authenticator_id);
    // Identities belong to the authenticators present: reset() makes new ones.
    void forget_identities() { identities_.clear(); }

private:
    const PrivateKey &root_key();

    PrivateKey own_key_;       // made at random once per process, never written out
    PrivateKey supplied_key_;  // a test's own, when given
    ByteString own_certificate_;  // kept, so that the process's root is the same bytes all along
    ByteString supplied_certificate_;
    std::map<std::string, AttestationIdentity> identities_;
};

}  // namespace winplat::authenticator
