// The authenticator's controls (webauthn_control.h).
#include <algorithm>
#include <stdexcept>

#include "authenticator/attestation_certificates.h"
#include "authenticator/authenticator_data.h"
#include "authenticator/ceremonies.h"
#include "authenticator/extensions/limits.h"
#include "authenticator/key_transfer.h"
#include "authenticator/state.h"
#include "winplat/webauthn_control.h"

namespace winplat::webauthn {

using authenticator::State;
using authenticator::state;

// The ceremonies hold this same lock for their whole run, so a control called during one waits and
// takes effect afterwards. std::mutex is not recursive, so a function here must not call another
// that locks while it holds the guard.
void set_user_response(UserResponse response) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.settings.user_response = response;
}

// Changes the first authenticator alone, and does nothing when none is present.
void set_transport(DWORD transport) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (authenticator::Authenticator *first = s.authenticators.first()) first->options.transport = transport;
}

std::string add_authenticator(const AuthenticatorOptions &options) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.authenticators.add(options);
}

// The authenticator and the credentials it holds go under one lock, so no ceremony can meet a
// credential whose holder is gone. An unknown id returns false before any credential is touched.
bool remove_authenticator(const std::string &id) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.authenticators.remove(id)) return false;
    s.credentials.remove_held_by(id);
    return true;
}

// Returns copies, so the caller's list stays as it was when authenticators are later added,
// removed or changed.
std::vector<AuthenticatorInfo> authenticators() {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    std::vector<AuthenticatorInfo> out;
    for (const authenticator::Authenticator &present : s.authenticators.all()) {
        out.push_back(AuthenticatorInfo{present.id, present.options});
    }
    return out;
}

void set_attestation_version(DWORD version) {
    // Checked before the lock is taken, so a rejected version leaves the current setting in place.
    // DWORD is unsigned, so the lower bound only has 0 to turn away.
    if (version < 1 || version > WEBAUTHN_CREDENTIAL_ATTESTATION_VERSION_8) {
        throw std::invalid_argument("the attestation record version must be 1 to 8");
    }
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.settings.attestation_version = version;
}

// Reads the same authenticator that set_transport writes, with 0 standing for no authenticator
// present.
DWORD transport() {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const authenticator::Authenticator *first = s.authenticators.first();
    return first != nullptr ? first->options.transport : 0;
}

void set_api_version(DWORD version) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.settings.api_version = version;
}

void set_platform_authenticator_available(bool available) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.settings.platform_available = available;
}

// There is one slot, so a second override set while the first is still waiting takes its place.
void override_next_result(ResultOverride replacement) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.next_override = std::move(replacement);
}

namespace {

// An empty handle passes, as does one of exactly 64 bytes; 65 bytes throw. Both callers run this
// before they lock or change anything.
void require_user_handle_length(const std::vector<std::uint8_t> &user_handle) {
    if (user_handle.size() > WEBAUTHN_MAX_USER_ID_LENGTH) {
        throw std::invalid_argument("user_handle must be at most 64 bytes, the platform's longest user id");
    }
}

// Reads a live credential, so the caller must hold the state's lock. The result is a copy that
// outlives it.
CredentialInfo info_of(const authenticator::Credential &credential, bool include_private_key) {
    // The braces fill members by position, so their order must follow the declaration of
    // CredentialInfo; the members after them are set by name.
    CredentialInfo info{credential.id, credential.rp_id, credential.user_handle, credential.sign_count,
                        credential.resident, std::nullopt, credential.backup_eligible, credential.backup_state,
                        credential.authenticator, credential.user_name, credential.user_display_name};
    info.hmac_secret = credential.hmac_secret;
    info.cred_protect = credential.cred_protect;
    info.cred_blob = credential.cred_blob;
    info.large_blob_key = credential.large_blob_key;
    info.large_blob = credential.large_blob;
    info.large_blob_original_size = credential.large_blob_original_size;
    // The key is exported only on request. Of the callers here, credentials alone can ask for it;
    // the single lookups and the discoverable list pass false.
    if (include_private_key) info.private_key = authenticator::export_private_key(credential.key);
    return info;
}

}  // namespace

std::vector<CredentialInfo> credentials(bool include_private_keys) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    std::vector<CredentialInfo> out;
    for (const auto &credential : s.credentials.all()) out.push_back(info_of(credential, include_private_keys));
    return out;
}

// An id that is not held gives nullopt rather than an error.
std::optional<CredentialInfo> credential(const std::vector<std::uint8_t> &credential_id) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const authenticator::Credential *held = s.credentials.find(credential_id);
    if (held == nullptr) return std::nullopt;
    return info_of(*held, false);
}

// A given handle, even an empty one, selects the newest discoverable credential stored under
// exactly that handle. Only nullopt hands the choice to discoverable_pick, which needs the lock
// taken here.
std::optional<CredentialInfo> discoverable_credential(const std::string &rp_id,
                                                      const std::optional<std::vector<std::uint8_t>> &user_handle) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The ceremony's own choice, so that a client naming it cannot disagree.
    const authenticator::Credential *credential =
        user_handle ? s.credentials.newest_resident(rp_id, *user_handle) : authenticator::discoverable_pick(s, rp_id);
    if (credential == nullptr) return std::nullopt;
    return info_of(*credential, false);
}

std::vector<CredentialInfo> discoverable_credentials(const std::string &rp_id) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    std::vector<CredentialInfo> out;
    for (const auto &credential : s.credentials.residents(rp_id)) out.push_back(info_of(credential, false));
    // The store walks a relying party's discoverable credentials from oldest to newest, so
    // reversing puts the newest first: arrivals 1, 4, 6 come out as 6, 4, 1.
    std::reverse(out.begin(), out.end());
    return out;
}

bool set_credential_properties(const std::vector<std::uint8_t> &credential_id,
                               const CredentialProperties &properties) {
    // Checked ahead of every write, so a handle that is too long leaves the credential wholly
    // unchanged. Properties that are not given keep their present value.
    if (properties.user_handle) require_user_handle_length(*properties.user_handle);
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    authenticator::Credential *credential = s.credentials.find(credential_id);
    if (credential == nullptr) return false;
    if (properties.backup_eligible) credential->backup_eligible = *properties.backup_eligible;
    if (properties.backup_state) credential->backup_state = *properties.backup_state;
    // The handle is part of the store's index keys, so it must change through the store and not by
    // assignment. If the same authenticator already holds a discoverable credential for this
    // relying party and new, non-empty handle, the store removes that other one; the pointer here
    // stays valid for the lines below.
    if (properties.user_handle) s.credentials.set_user_handle(*credential, *properties.user_handle);
    if (properties.user_name) credential->user_name = *properties.user_name;
    if (properties.user_display_name) credential->user_display_name = *properties.user_display_name;
    return true;
}

// Checks what the request alone can show, builds the credential, and then takes the lock for the
// checks that depend on the state. The store is changed only by the last statement, so a throw
// from any check leaves it as it was.
void add_credential(const NewCredential &request) {
    // The longest credential id WebAuthn allows.
    constexpr std::size_t MAX_CREDENTIAL_ID_LENGTH = 1023;
    if (request.credential_id.empty() || request.credential_id.size() > MAX_CREDENTIAL_ID_LENGTH) {
        throw std::invalid_argument("credential_id must be 1 to 1023 bytes");
    }
    if (request.rp_id.empty()) throw std::invalid_argument("rp_id must not be empty");
    require_user_handle_length(request.user_handle);
    if (request.cred_protect < 1 || request.cred_protect > 3) throw std::invalid_argument("cred_protect must be 1, 2 or 3");
    if (request.cred_blob && request.cred_blob->size() > authenticator::MAX_CRED_BLOB_LENGTH) {
        throw std::invalid_argument("cred_blob must be at most 32 bytes, what the authenticator stores");
    }
    authenticator::Credential credential;
    credential.id = request.credential_id;
    credential.rp_id = request.rp_id;
    // Derived here from the id, so the hash and the name cannot disagree.
    credential.rp_id_hash = authenticator::rp_id_hash(credential.rp_id);
    credential.user_handle = request.user_handle;
    credential.sign_count = request.sign_count;
    credential.resident = request.resident;
    credential.backup_eligible = request.backup_eligible;
    credential.backup_state = request.backup_state;
    credential.user_name = request.user_name;
    credential.user_display_name = request.user_display_name;
    credential.hmac_secret = request.hmac_secret;
    credential.cred_protect = request.cred_protect;
    credential.cred_blob = request.cred_blob;
    // A blob implies its key: a request with large_blob set and large_blob_key false still stores
    // true.
    credential.large_blob_key = request.large_blob_key || request.large_blob.has_value();
    credential.large_blob = request.large_blob;
    if (request.large_blob) {
        // Without a stated original size the blob's own length is recorded, so a 100-byte blob
        // gets 100. A size given without a blob is ignored.
        credential.large_blob_original_size = request.large_blob_original_size.value_or(request.large_blob->size());
    }
    // Imported before the lock, so that work on the key does not hold up a ceremony or another
    // control.
    credential.key = authenticator::import_private_key(request.private_key);

    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Ids are unique across all authenticators, not just within one. The store's add relies on
    // this check, and the lock is kept from here to the add so that no other call can slip the
    // same id in between.
    if (s.credentials.find(credential.id) != nullptr) {
        throw std::invalid_argument("the virtual platform already holds a credential with this id");
    }
    // An empty name means the first authenticator. A name that matches none is refused below and
    // does not fall back to the first.
    const authenticator::Authenticator *holder = request.authenticator.empty()
                                                     ? s.authenticators.first()
                                                     : s.authenticators.find(request.authenticator);
    if (holder == nullptr) {
        throw std::invalid_argument(request.authenticator.empty() ? "no authenticator is present to hold it"
                                                                  : "no authenticator has the id '" +
                                                                        request.authenticator + "'");
    }
    // Set before the storage check, which is passed the credential together with its holder. The
    // id is copied, so the credential keeps no pointer to the authenticator.
    credential.authenticator = holder->id;
    if (credential.large_blob && !authenticator::large_blob_fits(s.credentials, credential)) {
        throw std::invalid_argument("large_blob does not fit in what is left of the authenticator's " +
                                    std::to_string(authenticator::LARGE_BLOB_STORAGE) + "-byte large-blob storage");
    }
    // A discoverable credential with a non-empty user handle replaces the one its authenticator
    // already holds for the same relying party and handle, so the number held need not grow.
    s.credentials.add(std::move(credential));
}

bool remove_credential(const std::vector<std::uint8_t> &credential_id) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.credentials.remove(credential_id);
}

// Only the credentials go; the authenticators and settings stay as they are.
void remove_all_credentials() {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.credentials.clear();
}

bool set_sign_count(const std::vector<std::uint8_t> &credential_id, std::uint32_t count) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    authenticator::Credential *credential = s.credentials.find(credential_id);
    if (credential == nullptr) return false;
    // Written directly, as no index of the store depends on the count. Any value is accepted,
    // including one lower than the present count.
    credential->sign_count = count;
    return true;
}

// Reaches the authenticators present now. One added later starts with the options it was added
// with.
void set_user_verified(bool verified) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (authenticator::Authenticator &present : s.authenticators.all()) present.options.user_verified = verified;
}

std::optional<std::vector<std::uint8_t>> last_attestation_object() {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.last_attestation_object;
}

std::string attestation_root() {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return authenticator::certificate_pem(s.attestation.root_certificate());
}

// An empty vector passes on a default-constructed key instead of an imported one. The import comes
// before the lock and the change, so if it throws the root in use is kept.
void set_attestation_root(const std::vector<std::uint8_t> &private_key) {
    authenticator::PrivateKey key;
    if (!private_key.empty()) key = authenticator::import_private_key(private_key);
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.attestation.set_root_key(std::move(key));
}

// A constant that is read without the lock, as no control changes it.
std::array<std::uint8_t, 16> aaguid() { return authenticator::AAGUID; }

std::string aaguid_text() {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < authenticator::AAGUID.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the usual UUID grouping of 8-4-4-4-12 digits,
        // 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        // High half first, so a byte 0x3F is written as 3f and 0x05 keeps its leading zero.
        text += digits[authenticator::AAGUID[i] >> 4];
        text += digits[authenticator::AAGUID[i] & 0x0F];
    }
    return text;
}

// The table of records is part of the shared state, so even this lookup takes the lock.
std::size_t record_size(const void *record) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.records.size_of(record);
}

}  // namespace winplat::webauthn
