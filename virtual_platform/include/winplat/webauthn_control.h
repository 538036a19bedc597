// Controls of the virtual WebAuthn platform authenticator (libwebauthn). The
// call log, one-shot faults, misuse reports and reset() are in control.h;
// these steer what the authenticator itself does. reset() restores every
// default below, forgets all credentials and releases records still out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "winplat/control.h"
#include "winplat/base_types.h"
#include "winplat/webauthn.h"

namespace winplat::webauthn {

// How the virtual user answers the platform's dialog.
enum class UserResponse {
    consent,            // present and verified (the default)
    cancel,             // dismisses the dialog: HRESULT_FROM_WIN32(ERROR_CANCELLED), 0x800704C7
    fail_verification,  // present but not verified: NTE_USER_CANCELLED, 0x80090036, the code a
                        // platform gives when the user gives up on verification
};

WINPLAT_CONTROL void set_user_response(UserResponse response);

// The authenticators present, as WebDriver's virtual authenticators: each
// ceremony goes to one of them, as Windows' dialog sends it, and each
// credential belongs to the one that made (or was given) it. After reset()
// there are two, as on a PC with a security key plugged in: "internal-1",
// the platform authenticator, and "usb-2", a USB security key.
// How it attests the credentials it makes: packed with its attestation
// certificate, which the test root (attestation_root()) issued, or packed
// self attestation, signed by the new credential's own key.
enum class AttestationKind { packed, self };
struct AuthenticatorOptions {
    DWORD transport = WEBAUTHN_CTAP_TRANSPORT_INTERNAL;  // WEBAUTHN_CTAP_TRANSPORT_* bits
    bool resident_keys = true;                           // can make discoverable credentials
    bool user_verification = true;                       // can verify the user
    bool user_verified = true;                           // the user passes verification
    bool backup_eligible = false;                        // BE of the credentials it makes
    bool backup_state = false;                           // BS of the credentials it makes
    // The extensions it has, as WebDriver's virtual authenticators name them
    // (known_extensions()); kept in that order, each once. "prf" is CTAP's
    // hmac-secret, which backs both prf and hmacCreateSecret.
    std::vector<std::string> extensions{};
    AttestationKind attestation = AttestationKind::packed;
};
// "prf", "largeBlob", "credBlob", "minPinLength", "credProtect".
WINPLAT_CONTROL const std::vector<std::string> &known_extensions();
// After reset(): "internal-1" has "prf" and "credProtect", as Windows Hello on
// a current Windows 11; "usb-2" has all five, as a FIDO 2.1 security key
// (YubiKey 5, firmware 5.7). Sources in authenticators.cpp.
struct AuthenticatorInfo {
    std::string id;  // the transport's name and a number, never reused until reset()
    AuthenticatorOptions options;
};
// Throws std::invalid_argument, naming the known ones, for an extension it does not know.
WINPLAT_CONTROL std::string add_authenticator(const AuthenticatorOptions &options);
// Removes it with its credentials; false when there is none with this id.
WINPLAT_CONTROL bool remove_authenticator(const std::string &id);
WINPLAT_CONTROL std::vector<AuthenticatorInfo> authenticators();
// The transport's name as WebDriver writes it ("internal", "hybrid", "usb",
// "nfc", "ble": the first of those bits set, in that order), or "test".
WINPLAT_CONTROL std::string transport_name(DWORD transport);

// What a browser sends an authenticator beyond the module's fixed request,
// for this thread's next ceremony of that kind only (consumed whatever its
// outcome): the ceremony then runs as if the request had carried it, under
// the authenticator's lock, so no other thread sees a credential half made.
enum class Attachment { any, platform, cross_platform };
enum class ResidentKey { discouraged, preferred, required };
enum class LargeBlobSupport { preferred, required };
// Salts for hmac-secret as a client forms them from prf's inputs: 32 bytes each.
struct PrfEval {
    std::vector<std::uint8_t> first;
    std::optional<std::vector<std::uint8_t>> second;
};
// Extension inputs are CTAP's, as a browser sends them once it has checked
// the relying party's: an authenticator without the extension ignores them
// and reports nothing for it (last_outcome()).
enum class AttestationConveyance { none, indirect, direct, enterprise };
struct NextRegistration {
    std::optional<std::vector<std::uint8_t>> user_id;  // the user handle to store, 1 to 64 bytes
    std::vector<std::vector<std::uint8_t>> exclude_credentials;
    Attachment attachment = Attachment::any;
    std::optional<ResidentKey> resident_key;
    std::optional<bool> user_verification_required;
    std::vector<std::string> hints;  // "security-key", "client-device", "hybrid", in order
    // The authenticator the user picks in the dialog: the ceremony goes there
    // or fails as it would there. None: the dialog's own choice.
    std::optional<std::string> authenticator;
    std::optional<std::string> user_display_name;  // the user entity's displayName, stored with the credential
    std::optional<int> cred_protect{};                  // 1, 2 or 3
    // With a policy above 1, an authenticator without credProtect fails the
    // registration with NTE_NOT_SUPPORTED.
    bool enforce_cred_protect = false;
    std::optional<std::vector<std::uint8_t>> cred_blob{};  // stored when at most 32 bytes
    bool min_pin_length = false;
    bool hmac_secret = false;              // hmacCreateSecret or prf asked for
    std::optional<PrfEval> prf_eval{};     // evaluated at once (CTAP's hmac-secret-mc); implies hmac_secret
    std::optional<LargeBlobSupport> large_blob{};
    // The client data the browser hashes: the attestation signs its SHA-256
    // in place of the module's fixed client data's.
    std::optional<std::vector<std::uint8_t>> client_data_json;
    // In place of the record's preference: none gives the "none" format;
    // the others the authenticator's attestation (enterprise attestation is
    // never asked for, as by a browser without an enterprise policy).
    std::optional<AttestationConveyance> attestation;
};
struct NextAssertion {
    std::optional<bool> user_verification_required;
    std::optional<std::string> authenticator;  // the user's pick, as for a registration
    std::optional<PrfEval> prf_eval{};  // for the credential that signs
    bool get_cred_blob = false;
    bool large_blob_read = false;
    std::optional<std::vector<std::uint8_t>> large_blob_write{};  // not with large_blob_read
    // The write's size before the client compressed it, which its entry
    // keeps as origSize (none: the write's own size, stored as given).
    std::optional<std::size_t> large_blob_original_size{};
    // A U2F AppID: when the relying party's id finds no allowed credential, the
    // allow list is looked up under the AppID, and a credential found there
    // signs with SHA-256 of the AppID as its relying-party id hash.
    std::optional<std::string> appid{};
};
// Throws std::invalid_argument, saying why, for a request it refuses (an
// authenticator id that no authenticator present has, among others).
WINPLAT_CONTROL void bind_next_registration(NextRegistration request);
WINPLAT_CONTROL void bind_next_assertion(NextAssertion request);
WINPLAT_CONTROL void clear_bound_requests();

// How this thread's last registration or assertion was routed: every
// authenticator present, in order, with what stopped it, or "chosen" for the
// one the ceremony went to. Empty after a ceremony that failed before its
// routing (a fault, a refused request) and on a thread that ran none.
struct RoutingStep {
    std::string authenticator;  // its id
    std::string reason;         // one of the texts in routing.h
};
WINPLAT_CONTROL std::vector<RoutingStep> last_routing();

// The transport of the first authenticator present (what its records report
// as dwUsedTransport and, from attestation version 8, dwTransports).
WINPLAT_CONTROL void set_transport(DWORD transport);

// dwVersion of the attestation record returned (1..8, default 8); the record
// is allocated only as large as that version's fields. Other versions throw
// std::invalid_argument.
WINPLAT_CONTROL void set_attestation_version(DWORD version);

// The first authenticator's transport; 0 when none is present.
WINPLAT_CONTROL DWORD transport();

// What WebAuthNGetApiVersionNumber reports (default 9).
WINPLAT_CONTROL void set_api_version(DWORD version);

// What WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable writes (default TRUE).
WINPLAT_CONTROL void set_platform_authenticator_available(bool available);

// Bytes that the next successful ceremony's record carries in place of its
// own: credential_id (pbCredentialId, or the assertion's Credential.pbId),
// authenticator_data, and signature (assertions only). Only the record
// changes: the stored credential, its counter and the attestation object stay
// as they were. One-shot; a later call replaces an unused override.
struct ResultOverride {
    std::optional<std::vector<std::uint8_t>> credential_id;
    std::optional<std::vector<std::uint8_t>> authenticator_data;
    std::optional<std::vector<std::uint8_t>> signature;
};
WINPLAT_CONTROL void override_next_result(ResultOverride replacement);

// What the authenticator holds, oldest first.
struct CredentialInfo {
    std::vector<std::uint8_t> credential_id;  // 32 random bytes, or the id it was added with
    std::string rp_id;                        // UTF-8
    std::vector<std::uint8_t> user_handle;    // the request's user id bytes
    std::uint32_t sign_count;                 // 0 at registration, +1 per assertion
    bool resident;                            // discoverable by an empty allow list
    // The P-256 private key as PKCS#8 DER, only when asked for: a test
    // double's keys are test data.
    std::optional<std::vector<std::uint8_t>> private_key;
    bool backup_eligible = false;  // the BE flag its ceremonies report
    bool backup_state = false;     // the BS flag
    std::string authenticator;     // the id of the authenticator that holds it
    std::string user_name;         // the user entity's name (UTF-8)
    std::string user_display_name; // its displayName, as the client bound it
    // What its extensions keep. Its hmac-secret secrets are not kept apart:
    // they follow from its private key, so a credential added again with the
    // same key gives the same outputs.
    bool hmac_secret = false;                            // made with hmac-secret
    int cred_protect = 1;                                // its credProtect policy, 1 to 3
    std::optional<std::vector<std::uint8_t>> cred_blob{};  // none: not stored
    bool large_blob_key = false;                         // it can hold a large blob
    std::optional<std::vector<std::uint8_t>> large_blob{};  // as stored (a client compresses it)
    std::size_t large_blob_original_size = 0;            // its origSize: the size before compression
};
WINPLAT_CONTROL std::vector<CredentialInfo> credentials(bool include_private_keys = false);

// The credential with this id, whatever its relying party, or none.
WINPLAT_CONTROL std::optional<CredentialInfo> credential(const std::vector<std::uint8_t> &credential_id);

// The credential an assertion with an empty allow list picks for this
// relying party (its newest discoverable one that its credProtect policy
// lets be used), or none; with a user handle, that user's newest
// discoverable credential on any authenticator (the account the user
// picks), found without a scan.
WINPLAT_CONTROL std::optional<CredentialInfo> discoverable_credential(
    const std::string &rp_id, const std::optional<std::vector<std::uint8_t>> &user_handle = std::nullopt);
// Every discoverable credential of the relying party, newest first: the
// accounts Windows' dialog offers.
WINPLAT_CONTROL std::vector<CredentialInfo> discoverable_credentials(const std::string &rp_id);

// What set_credential_properties changes of a held credential; what is not
// given stays. The backup flags are WebDriver's credential properties; the
// user handle goes beyond them, so that a client can give a credential the
// user id its relying party sent.
struct CredentialProperties {
    std::optional<bool> backup_eligible;
    std::optional<bool> backup_state;
    std::optional<std::vector<std::uint8_t>> user_handle;  // at most WEBAUTHN_MAX_USER_ID_LENGTH bytes
    std::optional<std::string> user_name;
    std::optional<std::string> user_display_name;
};
// False when there is no such credential; std::invalid_argument, saying why,
// for a user handle it refuses.
WINPLAT_CONTROL bool set_credential_properties(const std::vector<std::uint8_t> &credential_id,
                                               const CredentialProperties &properties);

// A credential to hold as if the authenticator had made it, as a test seeds
// one with a key it knows.
struct NewCredential {
    std::vector<std::uint8_t> credential_id;  // 1 to 1023 bytes, held by no other credential
    std::string rp_id;                        // UTF-8, not empty
    std::vector<std::uint8_t> private_key;    // PKCS#8 (or SEC1) DER of a P-256 key
    std::vector<std::uint8_t> user_handle;    // at most WEBAUTHN_MAX_USER_ID_LENGTH bytes
    std::uint32_t sign_count = 0;
    bool resident = false;
    bool backup_eligible = false;
    bool backup_state = false;
    std::string authenticator;  // its id; empty: the first authenticator present
    std::string user_name;
    std::string user_display_name;
    bool hmac_secret = false;
    int cred_protect = 1;                                // 1 to 3
    std::optional<std::vector<std::uint8_t>> cred_blob{};  // at most 32 bytes
    bool large_blob_key = false;                         // implied by a large blob
    std::optional<std::vector<std::uint8_t>> large_blob{};  // within the authenticator's large-blob storage
    std::optional<std::size_t> large_blob_original_size{};  // its origSize (none: the blob's own size)
};
// Throws std::invalid_argument, saying why, for a credential it refuses. A
// discoverable credential replaces one of the same relying party and user
// handle on that authenticator, as a registration does.
WINPLAT_CONTROL void add_credential(const NewCredential &credential);

// Forgets the credential with this id; false when there is none.
WINPLAT_CONTROL bool remove_credential(const std::vector<std::uint8_t> &credential_id);
WINPLAT_CONTROL void remove_all_credentials();

// What a relying party's signals change, on every authenticator at once,
// under the state's lock: the credentials of (rp id, user handle) whose id
// is not among the accepted ones are removed (their ids returned, oldest
// first); set_user_details gives every credential of (rp id, user handle) the
// user's current name and display name, and says how many it changed.
WINPLAT_CONTROL std::vector<std::vector<std::uint8_t>> remove_credentials_except(
    const std::string &rp_id, const std::vector<std::uint8_t> &user_handle,
    const std::vector<std::vector<std::uint8_t>> &accepted_ids);
WINPLAT_CONTROL std::size_t set_user_details(const std::string &rp_id, const std::vector<std::uint8_t> &user_handle,
                                             const std::string &name, const std::string &display_name);

// The signature counter the credential's next assertion counts up from
// (that assertion reports count + 1); false when there is no such credential.
WINPLAT_CONTROL bool set_sign_count(const std::vector<std::uint8_t> &credential_id, std::uint32_t count);

// Whether the virtual user passes user verification on every authenticator
// present (default true; add_authenticator sets it per authenticator). When not,
// a consenting user is present only: the ceremony succeeds with the UV flag
// clear, even where the request required verification, so that a relying
// party's own check of the flag can be tested.
WINPLAT_CONTROL void set_user_verified(bool verified);

// The attestation object ({"fmt", "attStmt", "authData"} in CBOR) of the
// latest successful registration since reset, as built before any override:
// the module passes on only the authenticator data, so a relying party's
// check of the attestation needs it from here.
WINPLAT_CONTROL std::optional<std::vector<std::uint8_t>> last_attestation_object();

// The test root CA of packed attestation, as PEM: a self-signed P-256
// certificate (CA true) that issued every authenticator's attestation
// certificate. There is no built-in key: by default it is made at random once
// per process, and stays through reset(). A suite that wants one root across
// runs gives its own key.
WINPLAT_CONTROL std::string attestation_root();
// The root's private key from now on, as PKCS#8 (or SEC1) DER of a P-256 key
// with its public key; empty: back to the process's own. Attestation
// certificates issued under the former root are issued again. Throws
// std::invalid_argument, saying why, for a key it refuses.
WINPLAT_CONTROL void set_attestation_root(const std::vector<std::uint8_t> &private_key);

// The fixed AAGUID: the ASCII bytes of "winplat-authn-01".
WINPLAT_CONTROL std::array<std::uint8_t, 16> aaguid();
// The same as 36 lower-case characters: 77696e70-6c61-742d-6175-74686e2d3031.
WINPLAT_CONTROL std::string aaguid_text();

// What this thread's last successful ceremony did, as the authenticator saw
// it: taken from the ceremony's own data under the lock, so that a client
// building its response from it needs nothing that another thread may have
// changed since (a credential removed, an authenticator gone). Cleared when a
// ceremony starts on the thread, so after a failed one there is none.
struct PrfOutputs {
    std::optional<bool> enabled;                      // registration: a secret was made
    std::optional<std::vector<std::uint8_t>> first;   // 32 bytes, when evaluated
    std::optional<std::vector<std::uint8_t>> second;  // 32 bytes, when a second salt was given
};
struct LargeBlobOutputs {
    std::optional<bool> supported;                  // registration: the credential has a large blob key
    std::optional<std::vector<std::uint8_t>> blob;  // assertion read: the blob stored (absent: none)
    std::optional<bool> written;                    // assertion write: stored
    std::optional<std::size_t> original_size;       // assertion read: the stored blob's origSize
};
// Each member is absent when the extension was not asked for or the
// authenticator lacks it.
struct ExtensionOutputs {
    std::optional<bool> hmac_secret;                     // registration: a secret was made
    std::optional<PrfOutputs> prf;                       // the outputs in the clear
    std::optional<LargeBlobOutputs> large_blob;
    std::optional<bool> cred_blob_stored;                // registration
    std::optional<std::vector<std::uint8_t>> cred_blob;  // assertion (empty: none stored)
    std::optional<std::uint32_t> min_pin_length;         // registration
    std::optional<int> cred_protect;                     // registration: the policy stored
    std::optional<bool> appid;                           // assertion: signed under the AppID
};
enum class CeremonyKind { registration, assertion };
struct CeremonyOutcome {
    CeremonyKind kind = CeremonyKind::registration;
    std::vector<std::uint8_t> credential_id;  // the stored credential's, whatever an override put in the record
    std::string authenticator;                // the id of the authenticator that ran it
    DWORD transport = 0;                      // its WEBAUTHN_CTAP_TRANSPORT_* bits
    bool resident = false;
    std::vector<std::uint8_t> user_handle;
    bool backup_eligible = false;
    bool backup_state = false;
    // Registration: the CBOR attestation object as built, before any override.
    std::optional<std::vector<std::uint8_t>> attestation_object;
    ExtensionOutputs extensions;
};
WINPLAT_CONTROL std::optional<CeremonyOutcome> last_outcome();

// Bytes allocated for a record the platform returned and has not had back;
// 0 for anything else.
WINPLAT_CONTROL std::size_t record_size(const void *record);

}  // namespace winplat::webauthn
