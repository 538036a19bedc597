/*
 * Creates the attestation root and the identities signed by it on demand and caches them. A
 * supplied root key takes precedence over the process's own, whose key and certificate stay cached
 * meanwhile. Changing the root drops the identities, so that none outlives its issuer.
 */
#include "authenticator/attestation_authority.h"

#include "authenticator/attestation_certificates.h"
#include "authenticator/authenticator_data.h"

namespace winplat::authenticator {

const PrivateKey &AttestationAuthority::root_key() {
    if (supplied_key_) return supplied_key_;
    if (!own_key_) own_key_ = generate_p256_key();
    return own_key_;
}

const ByteString &AttestationAuthority::root_certificate() {
    ByteString &certificate = supplied_key_ ? supplied_certificate_ : own_certificate_;
    if (certificate.empty()) certificate = attestation_root_certificate(root_key());
    return certificate;
}

void AttestationAuthority::set_root_key(PrivateKey key) {
    supplied_key_ = std::move(key);
    supplied_certificate_.clear();
    identities_.clear();
}

const AttestationIdentity &AttestationAuthority::identity_for(const std::string &authenticator_id) {
    const auto found = identities_.find(authenticator_id);
    if (found != identities_.end()) return found->second;
    AttestationIdentity identity;
    identity.key = generate_p256_key();
    identity.certificate = attestation_certificate(public_point(identity.key), AAGUID,
                                                   "quillet-webauthn virtual authenticator " + authenticator_id,
                                                   root_key());
    // Map entries do not move when others are added, so the returned reference holds until the
    // identities are cleared by set_root_key() or forget_identities().
    return identities_.emplace(authenticator_id, std::move(identity)).first->second;
}

}  // namespace winplat::authenticator
