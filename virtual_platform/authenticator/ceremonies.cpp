/*
 * Runs the two WebAuthn ceremonies against the virtual authenticators: make_credential creates and
 * stores a credential, get_assertion signs with a stored one. Both combine the caller's record
 * with the request bound to the thread, take the state lock, settle which authenticator acts, ask
 * the virtual user, compute the extensions, then build and sign the authenticator data and issue
 * the result. The lock is held from the choice until the return, because the chosen authenticator
 * and credential are pointers into shared state. Refusals return before the credential store or
 * the pending override changes.
 */
#include "authenticator/ceremonies.h"

#include "authenticator/authenticator_data.h"
#include "authenticator/cbor_encoding.h"
#include "authenticator/extensions/extensions.h"
#include "authenticator/outcome.h"
#include "authenticator/request_checks.h"
#include "authenticator/routing.h"
#include "authenticator/state.h"
#include "unicode.h"

namespace winplat::authenticator {
namespace {

constexpr std::size_t CREDENTIAL_ID_SIZE = 32;

// The text must be non-null and end in a zero unit; callers test optional names for null first.
// The count is in UTF-16 units, not characters.
std::string utf8(LPCWSTR text) {
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    return unicode::utf16_to_utf8(text, n);
}

// A size of zero never reads data, so a null pointer with no bytes gives an empty string.
ByteString copy_bytes(const BYTE *data, DWORD size) {
    return size == 0 ? ByteString() : ByteString(data, data + size);
}

// Cancelling the dialog is the Windows "operation cancelled" code; a user who
// cannot be verified is refused with NTE_USER_CANCELLED, which a platform
// gives when verification is given up.
HRESULT ask_user(webauthn::UserResponse response) {
    // The switch has no default; a value outside the enumeration falls through to E_FAIL.
    switch (response) {
        case webauthn::UserResponse::consent: return S_OK;
        case webauthn::UserResponse::cancel: return HRESULT_FROM_WIN32(ERROR_CANCELLED);
        case webauthn::UserResponse::fail_verification: return NTE_USER_CANCELLED;
    }
    return E_FAIL;
}

// What the authenticator signs: the authenticator data, then SHA-256 of the client data.
ByteString signed_message(const ByteString &authenticator_data, const std::uint8_t *client_data, std::size_t size) {
    // The hash goes in as 32 raw bytes, so an assertion's 37 bytes of authenticator data without
    // extensions make a message of 69.
    const auto client_data_hash = sha256(client_data, size);
    ByteString message;
    message.reserve(authenticator_data.size() + client_data_hash.size());  // one allocation, not two
    message.insert(message.end(), authenticator_data.begin(), authenticator_data.end());
    message.insert(message.end(), client_data_hash.begin(), client_data_hash.end());
    return message;
}

ByteString signed_message(const ByteString &authenticator_data, PCWEBAUTHN_CLIENT_DATA client_data) {
    return signed_message(authenticator_data, client_data->pbClientDataJSON, client_data->cbClientDataJSON);
}

// An empty replacement still replaces; only an unset one leaves the target alone.
void replace_if_given(ByteString &target, const std::optional<std::vector<std::uint8_t>> &replacement) {
    if (replacement) target = *replacement;
}

// Read only where the record's version has them: an older record is shorter.
std::vector<std::string> request_hints(PCWEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS options) {
    std::vector<std::string> out;
    if (options->dwVersion < 8) return out;
    for (DWORD i = 0; i < options->cCredentialHints; ++i) out.push_back(utf8(options->ppwszCredentialHints[i]));
    return out;
}

// Any value other than platform or any, even an unknown one, counts as cross-platform.
webauthn::Attachment attachment_of(DWORD attachment) {
    if (attachment == WEBAUTHN_AUTHENTICATOR_ATTACHMENT_PLATFORM) return webauthn::Attachment::platform;
    if (attachment == WEBAUTHN_AUTHENTICATOR_ATTACHMENT_ANY) return webauthn::Attachment::any;
    return webauthn::Attachment::cross_platform;  // with or without U2F
}

// The request as the authenticator sees it: the record's fields, with what
// the client bound to the ceremony in their place.
struct Registration {
    RegistrationNeeds needs;
    // Kept out of needs because a preference does not make an authenticator unfit; it only matters
    // later, in makes_discoverable.
    bool resident_key_preferred = false;
    ByteString user_id;
    // The exclusion list of the record followed by the ids the client bound.
    std::vector<ByteString> excluded;
    std::optional<std::string> picked;  // the user's choice in the dialog
    std::string user_name;
    std::string user_display_name;
    bool attested = true;  // else the "none" format
    // When set, this is what gets hashed for the attestation signature in place of the record's
    // client data.
    std::optional<ByteString> client_data_json;
};

// Reads the record first, then lays the bound request over it. For most fields a bound value
// replaces the record's, while an unset optional, an attachment of any or an empty hint list keeps
// it. Exclusions are the exception, as both lists apply.
Registration registration_of(PCWEBAUTHN_USER_ENTITY_INFORMATION user,
                             PCWEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS options,
                             const std::optional<webauthn::NextRegistration> &bound) {
    Registration request;
    request.needs.attachment = attachment_of(options->dwAuthenticatorAttachment);
    request.needs.resident_key_required = options->bRequireResidentKey != FALSE;
    // The field exists from version 4 of the record on, so the version is tested before it is
    // read.
    request.resident_key_preferred = options->dwVersion >= 4 && options->bPreferResidentKey != FALSE;
    request.needs.user_verification_required =
        options->dwUserVerificationRequirement == WEBAUTHN_USER_VERIFICATION_REQUIREMENT_REQUIRED;
    request.needs.hints = request_hints(options);
    // The bytes are copied, so the request does not depend on the caller's buffers.
    request.user_id = copy_bytes(user->pbId, user->cbId);
    if (user->pwszName != nullptr) request.user_name = utf8(user->pwszName);
    if (user->pwszDisplayName != nullptr) request.user_display_name = utf8(user->pwszDisplayName);
    request.attested = options->dwAttestationConveyancePreference != WEBAUTHN_ATTESTATION_CONVEYANCE_PREFERENCE_NONE;
    for (const CredentialRef &excluded : excluded_credentials(options)) {
        request.excluded.push_back(copy_bytes(excluded.id, excluded.size));
    }
    if (!bound) return request;
    if (bound->user_id) request.user_id = *bound->user_id;
    // Added to the record's list, never replacing it: a credential named in either one excludes
    // its holder.
    request.excluded.insert(request.excluded.end(), bound->exclude_credentials.begin(), bound->exclude_credentials.end());
    if (bound->attachment != webauthn::Attachment::any) request.needs.attachment = bound->attachment;
    // Sets both flags together, so a bound value that is neither required nor preferred clears
    // what the record asked for.
    if (bound->resident_key) {
        request.needs.resident_key_required = *bound->resident_key == webauthn::ResidentKey::required;
        request.resident_key_preferred = *bound->resident_key == webauthn::ResidentKey::preferred;
    }
    // The bound value works both ways: false lifts a requirement the record made.
    if (bound->user_verification_required) request.needs.user_verification_required = *bound->user_verification_required;
    if (!bound->hints.empty()) request.needs.hints = bound->hints;
    request.picked = bound->authenticator;
    if (bound->user_display_name) request.user_display_name = *bound->user_display_name;
    request.needs.large_blob_required = bound->large_blob == webauthn::LargeBlobSupport::required;
    if (bound->attestation) request.attested = *bound->attestation != webauthn::AttestationConveyance::none;
    request.client_data_json = bound->client_data_json;
    return request;
}

// A platform authenticator makes every credential discoverable, as Windows
// Hello does; a security key only when the client asks for it.
bool makes_discoverable(const Authenticator &authenticator, const Registration &request) {
    // Tested first, so that even a platform authenticator makes no discoverable credential when it
    // lacks resident keys.
    if (!authenticator.options.resident_keys) return false;
    return authenticator.is_platform() || request.needs.resident_key_required || request.resident_key_preferred;
}

// The attestation object as the platform returns it, and the statement in it.
struct Attestation {
    // Stays empty in the "none" format, where the object holds an empty map instead.
    ByteString statement;
    ByteString object;
    bool none = false;
};

// Signs the message in one of two ways, or not at all for "none". The message must end in the hash
// of the client data and begin with the same authenticator data that goes into the object, or the
// signature would not verify against it.
Attestation attest(State &s, const Authenticator &authenticator, const Credential &credential,
                   const ByteString &authenticator_data, const ByteString &message, bool attested) {
    Attestation out;
    if (!attested) {
        out.none = true;
        out.object = none_attestation_object(authenticator_data);
        return out;
    }
    // Self attestation signs with the new credential's own key and sends no certificate. Otherwise
    // the authenticator's attestation key signs, and its certificate goes along so that the
    // relying party can check the signature.
    if (authenticator.options.attestation == webauthn::AttestationKind::self) {
        out.statement = packed_attestation_statement(sign_es256(credential.key, message));
    } else {
        const AttestationIdentity &identity = s.attestation.identity_for(authenticator.id);
        out.statement = packed_attestation_statement(sign_es256(identity.key, message), {identity.certificate});
    }
    out.object = packed_attestation_object(out.statement, authenticator_data);
    return out;
}

// Copies what it needs, so the outcome stays valid after the credential is moved or changed.
webauthn::CeremonyOutcome outcome_of(webauthn::CeremonyKind kind, const Credential &credential,
                                     const Authenticator &authenticator) {
    webauthn::CeremonyOutcome outcome;
    outcome.kind = kind;
    outcome.credential_id = credential.id;
    outcome.authenticator = authenticator.id;
    outcome.transport = authenticator.options.transport;
    outcome.resident = credential.resident;
    outcome.user_handle = credential.user_handle;
    outcome.backup_eligible = credential.backup_eligible;
    outcome.backup_state = credential.backup_state;
    return outcome;
}

// Nothing fits: Windows' dialog waits for an authenticator until the request times out.
const HRESULT NO_AUTHENTICATOR = HRESULT_FROM_WIN32(ERROR_TIMEOUT);

// Whether the authenticator holding the credential verifies the user, and so
// whether the credential's credProtect policy lets it be used.
bool usable(State &s, const Credential &candidate, bool named_in_allow_list) {
    // Without a holder there is no verification state to test, so the policy is not applied here;
    // choose_credential looks the holder up again and gives null when it is missing.
    const Authenticator *holder = s.authenticators.find(candidate.authenticator);
    return holder == nullptr || cred_protect_allows(candidate, holder->verifies_user(), named_in_allow_list);
}

// The relying party's newest discoverable credential that its authenticator
// may use without an allow list, held by the pick when there is one.
Credential *newest_usable_resident(State &s, const std::string &rp_id, const std::optional<std::string> &picked) {
    // The false says that no allow list named the credential, which is the stricter case for
    // credProtect.
    return s.credentials.newest_resident_where(rp_id, [&](const Credential &candidate) {
        return (!picked || candidate.authenticator == *picked) && usable(s, candidate, false);
    });
}

// The credential an assertion signs with and its holder, with this thread's
// routing written down: of the allowed ones, the first held (by the user's
// pick, when there is one); for an empty allow list, the relying party's
// newest discoverable one (the pick's newest). Null when there is none.
Credential *choose_credential(State &s, const std::string &rp_id, const std::vector<CredentialRef> &allowed,
                              const std::optional<std::string> &picked, Authenticator *&holder) {
    // Clearing first means that a second call, as for an AppID, replaces the routing of the first
    // instead of adding to it.
    Routing &routing = this_threads_routing();
    routing.clear();
    for (const Authenticator &present : s.authenticators.all()) {
        // Every authenticator present starts with the reason it would fail for; the steps below
        // overwrite the entries of those that turn out to hold something.
        const bool asked = !picked || present.id == *picked;
        routing.add(present.id, !asked            ? reason::not_picked
                                : allowed.empty() ? reason::no_discoverable_credential
                                                  : reason::no_allowed_credential);
    }
    // The loop above listed only authenticators that are present, so a removed pick needs an entry
    // of its own.
    if (picked && s.authenticators.find(*picked) == nullptr) {
        routing.add(*picked, reason::removed);
        holder = nullptr;
        return nullptr;
    }
    Credential *credential = nullptr;
    if (allowed.empty()) {
        // The virtual user picks the newest.
        credential = newest_usable_resident(s, rp_id, picked);
        // Marks all of them, the holder included; the holder's entry is corrected to chosen at the
        // end.
        if (credential != nullptr && !picked) {
            for (const Authenticator &present : s.authenticators.all()) routing.set(present.id, reason::not_newest);
        }
    }
    // Does nothing for an empty list, so the newest discoverable credential found above stands.
    // The true passed to usable says that the credential was named.
    for (const CredentialRef &candidate : allowed) {
        Credential *found = s.credentials.find(candidate.id, candidate.size, rp_id);
        if (found == nullptr || (picked && found->authenticator != *picked) || !usable(s, *found, true)) continue;
        // The first usable entry wins and the loop goes on only to record the others. With a list
        // of one credential on usb-2 and then one on internal-1, usb-2 signs and internal-1 is
        // noted as passed over. A further credential on the same holder changes nothing.
        if (credential == nullptr) {
            credential = found;
        } else if (found->authenticator != credential->authenticator) {
            routing.set(found->authenticator, reason::passed_over);
        }
    }
    holder = credential != nullptr ? s.authenticators.find(credential->authenticator) : nullptr;
    if (holder == nullptr) return nullptr;
    // Written last, so that it overrides whichever reason the holder was given before.
    routing.set(holder->id, reason::chosen);
    return credential;
}

}  // namespace

// Makes the choice an empty allow list without a pick would get, but leaves the thread's routing
// untouched. It takes no lock itself.
Credential *discoverable_pick(State &s, const std::string &rp_id) {
    return newest_usable_resident(s, rp_id, std::nullopt);
}

// Works in the order route, refuse, create, sign, issue, store. The credential stays a local value
// until its result has been issued, so no early return leaves a partly built one in the store.
HRESULT make_credential(PCWEBAUTHN_RP_ENTITY_INFORMATION rp, PCWEBAUTHN_USER_ENTITY_INFORMATION user,
                        PCWEBAUTHN_CLIENT_DATA client_data,
                        PCWEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS options,
                        const std::optional<webauthn::NextRegistration> &bound,
                        WEBAUTHN_CREDENTIAL_ATTESTATION **attestation) {
    // Built before the lock is taken, since it reads only the caller's record and the bound
    // request.
    const Registration request = registration_of(user, options, bound);
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const std::string rp_id = utf8(rp->pwszId);
    // An excluded credential stops only the authenticator that holds it.
    std::vector<std::string_view> excluded_holders;
    for (const ByteString &excluded : request.excluded) {
        // Looked up under this relying party's id, so an id held for another party excludes
        // nothing.
        const Credential *held = s.credentials.find(excluded.data(), excluded.size(), rp_id);
        if (held != nullptr) excluded_holders.push_back(held->authenticator);
    }
    const RegistrationRoute route =
        route_registration(s.authenticators, request.needs, request.picked, excluded_holders);
    // Tested before the null check because the two cases return different codes: an excluded
    // credential gives NTE_EXISTS, no fitting authenticator gives the timeout.
    if (route.stopped_by_exclusion) return NTE_EXISTS;
    const Authenticator *authenticator = route.to;
    if (authenticator == nullptr) return NO_AUTHENTICATOR;
    // An empty request with static lifetime lets the reference below stand for "nothing bound"
    // without a copy.
    static const webauthn::NextRegistration nothing_bound;
    const webauthn::NextRegistration &extension_inputs = bound ? *bound : nothing_bound;
    // Extension inputs the authenticator refuses end the ceremony before the user is asked.
    if (HRESULT refusal = registration_refusal(*authenticator, extension_inputs); refusal != S_OK) return refusal;
    if (HRESULT refusal = ask_user(s.settings.user_response); refusal != S_OK) return refusal;

    Credential credential;
    credential.id.resize(CREDENTIAL_ID_SIZE);
    // Draws again until the id is new.
    do {
        random_bytes(credential.id.data(), credential.id.size());
    } while (s.credentials.find(credential.id) != nullptr);  // ids stay unique, as the store needs
    credential.rp_id = rp_id;
    credential.rp_id_hash = rp_id_hash(rp_id);
    credential.user_handle = request.user_id;
    credential.key = generate_p256_key();
    credential.resident = makes_discoverable(*authenticator, request);
    credential.backup_eligible = authenticator->options.backup_eligible;
    credential.backup_state = authenticator->options.backup_state;
    credential.authenticator = authenticator->id;
    credential.user_name = request.user_name;
    credential.user_display_name = request.user_display_name;
    // Has to run before the authenticator data is built, because the extensions' output is part of
    // what gets signed.
    ExtensionResults extensions = registration_extensions(
        RegistrationContext{*authenticator, extension_inputs, authenticator->verifies_user()}, credential);

    AttestationContent content;
    content.version = s.settings.attestation_version;
    content.credential_id = credential.id;
    // Without extensions this comes to 37 + 16 + 2 + 32 + 77 = 164 bytes: header, AAGUID, id
    // length, id and COSE key. It must be complete before the message is formed, since the
    // signature covers all of it.
    content.authenticator_data = with_extensions(
        registration_authenticator_data(credential.rp_id_hash, credential.sign_count, authenticator->verifies_user(),
                                        backup_flags(credential.backup_eligible, credential.backup_state),
                                        credential.id, cose_es256_key(public_point(credential.key))),
        std::move(extensions.authenticator_data));
    // The browser's client data when the client gave it: what it hashed is what the attestation signs.
    const ByteString message = request.client_data_json
                                   ? signed_message(content.authenticator_data, request.client_data_json->data(),
                                                    request.client_data_json->size())
                                   : signed_message(content.authenticator_data, client_data);
    Attestation made = attest(s, *authenticator, credential, content.authenticator_data, message, request.attested);
    content.attestation_statement = std::move(made.statement);
    content.attestation_object = std::move(made.object);
    content.format = made.none ? WEBAUTHN_ATTESTATION_TYPE_NONE : WEBAUTHN_ATTESTATION_TYPE_PACKED;
    // A separate copy, because content is moved into the issued record while the outcome and
    // last_attestation_object still need the object.
    ByteString attestation_object = content.attestation_object;
    // The returned record carries the caller's client data even when the signature was made over
    // the client's own.
    content.client_data = copy_bytes(client_data->pbClientDataJSON, client_data->cbClientDataJSON);
    content.transport = authenticator->options.transport;
    // Applied after signing, so the signature and the attestation object still hold the real
    // values. The stored credential keeps its real id too.
    if (s.next_override) {
        replace_if_given(content.credential_id, s.next_override->credential_id);
        replace_if_given(content.authenticator_data, s.next_override->authenticator_data);
    }

    // Taken while the credential is still whole; it is moved into the store a few lines below.
    webauthn::CeremonyOutcome outcome = outcome_of(webauthn::CeremonyKind::registration, credential, *authenticator);
    outcome.attestation_object = attestation_object;
    outcome.extensions = std::move(extensions.outputs);
    *attestation = s.records.issue(std::move(content));
    s.credentials.add(std::move(credential));
    s.last_attestation_object = std::move(attestation_object);
    // Used up only here: a ceremony refused earlier leaves the override waiting for the next one.
    s.next_override.reset();
    record_outcome(std::move(outcome));
    return S_OK;
}

// Finds the credential first and lets that decide the authenticator, the reverse of a
// registration. The AppID serves as a second relying-party id to search under when the first finds
// nothing.
HRESULT get_assertion(LPCWSTR rp_id_text, PCWEBAUTHN_CLIENT_DATA client_data,
                      PCWEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS options,
                      const std::optional<webauthn::NextAssertion> &bound, WEBAUTHN_ASSERTION **assertion) {
    bool user_verification_required =
        options->dwUserVerificationRequirement == WEBAUTHN_USER_VERIFICATION_REQUIREMENT_REQUIRED;
    // A bound false lifts the record's requirement, just as at registration.
    if (bound && bound->user_verification_required) user_verification_required = *bound->user_verification_required;
    static const webauthn::NextAssertion nothing_bound;
    const webauthn::NextAssertion &extension_inputs = bound ? *bound : nothing_bound;
    // A bound AppID takes precedence over the record's. The record's field is read only from
    // version 2 on, and an empty text there counts as none.
    std::optional<std::string> app_id = extension_inputs.appid;
    if (!app_id && options->dwVersion >= 2 && options->pwszU2fAppId != nullptr && options->pwszU2fAppId[0] != 0) {
        app_id = utf8(options->pwszU2fAppId);
    }
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const std::string rp_id = utf8(rp_id_text);
    // An unset pick leaves the choice open to every authenticator present.
    const std::optional<std::string> picked = bound ? bound->authenticator : std::nullopt;
    const std::vector<CredentialRef> allowed = allowed_credentials(options);
    Authenticator *authenticator = nullptr;
    // Also sets authenticator, which is non-null whenever the returned credential is.
    Credential *credential = choose_credential(s, rp_id, allowed, picked, authenticator);
    // A U2F credential is registered under its AppID, which is then its rp id.
    bool via_app_id = false;
    // Tried only with an allow list; with an empty one the search would offer discoverable
    // credentials stored under the AppID. The routing then describes this second search.
    if (credential == nullptr && app_id && !allowed.empty()) {
        credential = choose_credential(s, *app_id, allowed, picked, authenticator);
        via_app_id = credential != nullptr;
    }
    if (credential == nullptr) {
        // A pick removed since: the dialog waits for it.
        return picked && s.authenticators.find(*picked) == nullptr ? NO_AUTHENTICATOR : NTE_NOT_FOUND;
    }
    // The authenticator that holds it signs, if it can do what is asked.
    if (user_verification_required && !authenticator->options.user_verification) {
        // Replaces the reason chosen, since the holder does not sign after all. Only the ability
        // to verify is tested here; an authenticator that has it but whose user does not pass goes
        // on and signs with the UV flag clear.
        this_threads_routing().set(authenticator->id, reason::no_user_verification);
        return NO_AUTHENTICATOR;
    }
    if (HRESULT refusal = ask_user(s.settings.user_response); refusal != S_OK) return refusal;
    ExtensionResults extensions = assertion_extensions(
        AssertionContext{*authenticator, extension_inputs, authenticator->verifies_user(), s.credentials}, *credential);
    // Set only when an AppID was given, so that false means it was offered and not used, while an
    // unset value means there was none.
    if (app_id) extensions.outputs.appid = via_app_id;

    AssertionContent content;
    // The counter is signed one ahead of the stored value: with 4 stored, 5 is signed. The hash is
    // the credential's own, so one found through the AppID carries the hash of the AppID, not of
    // rp_id.
    content.authenticator_data = with_extensions(
        assertion_authenticator_data(credential->rp_id_hash, credential->sign_count + 1, authenticator->verifies_user(),
                                     backup_flags(credential->backup_eligible, credential->backup_state)),
        std::move(extensions.authenticator_data));
    content.signature = sign_es256(credential->key, signed_message(content.authenticator_data, client_data));
    content.credential_id = credential->id;
    content.user_handle = credential->user_handle;
    content.transport = authenticator->options.transport;
    // Comes after signing, so replaced authenticator data no longer matches the signature unless
    // that is replaced as well.
    if (s.next_override) {
        replace_if_given(content.credential_id, s.next_override->credential_id);
        replace_if_given(content.authenticator_data, s.next_override->authenticator_data);
        replace_if_given(content.signature, s.next_override->signature);
    }

    *assertion = s.records.issue(std::move(content));
    // Catches up with the signed value only once the assertion is issued, so a refused ceremony
    // does not advance the counter.
    ++credential->sign_count;
    s.next_override.reset();
    // Windows says whether the AppID was used, where the caller asked to know.
    if (options->dwVersion >= 2 && options->pbU2fAppId != nullptr) *options->pbU2fAppId = via_app_id ? TRUE : FALSE;
    webauthn::CeremonyOutcome outcome = outcome_of(webauthn::CeremonyKind::assertion, *credential, *authenticator);
    outcome.extensions = std::move(extensions.outputs);
    record_outcome(std::move(outcome));
    return S_OK;
}

}  // namespace winplat::authenticator
