// The virtual authenticator's request handling: records built from the input
// (versions, lengths, present and absent pointers, texts, algorithms, hints,
// allow and exclude lists) go to the request checks and to
// WebAuthNAuthenticatorMakeCredential / WebAuthNAuthenticatorGetAssertion.
//
// Pointers are always valid, as a caller's must be, but every block is
// allocated at exactly the size it holds: a record of version N only as far
// as version N's fields, a zero-length array as an empty block, a pointer the
// platform must not follow as an empty block. A read past what the caller
// vouched for is then caught by the address sanitizer.
//
// Choice 0 of every field is the value a well-formed request has, so the
// empty input is one successful registration and mutations move from there.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "authenticator/request_checks.h"
#include "ceremonies/ceremony_results.h"
#include "winplat/control.h"
#include "winplat/webauthn.h"
#include "winplat/webauthn_control.h"

namespace {

using winplat::authenticator::check_get_assertion;
using winplat::authenticator::check_make_credential;

// Aborting is how a broken property reaches libFuzzer, which treats the abort as a crash and keeps
// the input. Being noreturn also lets count_of end in this call without a return value.
[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

void require(bool ok, const char *what) {
    if (!ok) fail(what);
}

// The ids of the credentials this input registered, oldest first: what the
// authenticator holds (it starts every input empty, and each returned
// registration is checked to be held).
std::vector<std::vector<BYTE>> registered_ids;

// Owns every block a request points to until the call has returned.
class Arena {
public:
    // The 64 is no limit. A regrown vector moves only the owning pointers, so addresses already
    // handed out stay valid.
    Arena() { blocks_.reserve(64); }  // a request's blocks, mostly without regrowing

    // Size 0 still yields a non-null pointer, to a block with no readable byte. The copy is
    // skipped then, because content may be null: empty() passes null, and so may array() for an
    // empty vector.
    void *block(const void *content, std::size_t size) {
        blocks_.emplace_back(new unsigned char[size]);
        if (size != 0) std::memcpy(blocks_.back().get(), content, size);
        return blocks_.back().get();
    }
    // The copy is shallow: pointers inside the value keep their targets, so those blocks must come
    // from an arena that lives as long as this one.
    template <typename T>
    T *copy(const T &value, std::size_t size = sizeof(T)) {
        return static_cast<T *>(block(&value, size));
    }
    template <typename T>
    T *array(const std::vector<T> &values) {
        return static_cast<T *>(block(values.data(), values.size() * sizeof(T)));
    }
    void *empty() { return block(nullptr, 0); }

private:
    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
};

// Reads the input into request fields.
class RequestMaker {
public:
    // Both references are kept, so the provider and the arena must outlive the maker. The order of
    // the calls on it is the input format, since each one takes its choices from the same
    // provider.
    RequestMaker(FuzzedDataProvider &in, Arena &arena) : in_(in), arena_(arena) {}

    // 0: the given default; then null, empty, well-known texts, and any units.
    LPCWSTR text(const char16_t *default_text) {
        // The eight texts answer to choices 3 to 10, which makes any_units 11. Choice 2 matches no
        // branch below and leaves the length at 0, the empty text. A spent provider returns the
        // low end of a range, so choice 0 is also what an exhausted input gets.
        static constexpr const char16_t *known[] = {u"public-key", u"SHA-256",      u"SHA-512", u"example.com",
                                                    u"login.example.com",  u"security-key", u"hybrid",  u"\xD800"};
        constexpr int any_units = 3 + static_cast<int>(std::size(known));
        // The default texts and the known ones are copied with no bounds check, so each must fit
        // in 40 units. A longer one needs this raised.
        constexpr std::size_t most_units = 40;
        const int choice = in_.ConsumeIntegralInRange<int>(0, any_units);
        if (choice == 1) return nullptr;
        // Built on the stack and copied once into its exact-size block.
        WCHAR units[most_units + 1];
        std::size_t length = 0;
        const auto copy_of = [&](const char16_t *value) {
            while (value[length] != 0) {
                units[length] = value[length];
                ++length;
            }
        };
        if (choice == 0) {
            copy_of(default_text);
        } else if (choice == any_units) {
            length = in_.ConsumeIntegralInRange<std::size_t>(0, most_units);
            // A unit may be 0, in which case a reader that stops at the terminator sees a shorter
            // text than the block holds.
            for (std::size_t i = 0; i < length; ++i) units[i] = static_cast<char16_t>(in_.ConsumeIntegral<std::uint16_t>());
        } else if (choice >= 3) {
            copy_of(known[choice - 3]);
        }
        // Written for every choice but null; with 40 units it lands in the last slot, units[40].
        units[length] = 0;
        // The block ends right after the terminator: "example.com" takes 11 units plus one, so a
        // reader that misses the terminator leaves the block at once.
        return static_cast<LPCWSTR>(arena_.block(units, (length + 1) * sizeof(WCHAR)));
    }

    // A record version: 0 the current one, then the others and some never made.
    DWORD version(DWORD current, DWORD newest) {
        // With current 9 and newest 9, choice 0 gives 9, 1 to 8 give themselves, 9 gives 0, 10
        // gives 10 and 11 gives any value. Turning the repeat of the current version into 0 is
        // what makes version 0 reachable. With 1 and 1 the results are 1, 0, 2 and any value.
        const DWORD choice = in_.ConsumeIntegralInRange<DWORD>(0, newest + 2);
        if (choice == 0) return current;
        if (choice <= newest) return choice == current ? 0 : choice;
        if (choice == newest + 1) return newest + 1;
        return in_.ConsumeIntegral<DWORD>();
    }

    // A small enumeration: usually in range, sometimes any value.
    DWORD option(DWORD usual, DWORD largest) {
        // The range is shifted by one to leave 0 for the usual value. With largest 2, choices 1 to
        // 3 give 0 to 2 and choice 4 gives any value.
        const DWORD choice = in_.ConsumeIntegralInRange<DWORD>(0, largest + 2);
        if (choice == 0) return usual;
        if (choice <= largest + 1) return choice - 1;
        return in_.ConsumeIntegral<DWORD>();
    }

    // Length and array: none; bytes; a length with no array; an empty array;
    // or the id of a credential the authenticator holds.
    void bytes(DWORD &size, PBYTE &data, bool may_be_held_id = false) {
        // Choice 4 exists only where the caller asks for held ids, so the default branch is never
        // reached for other arrays.
        switch (in_.ConsumeIntegralInRange<int>(0, may_be_held_id ? 4 : 3)) {
            case 0:
                size = 0;
                data = nullptr;
                return;
            case 1: {
                // ConsumeBytes returns fewer bytes than asked when the input runs short, possibly
                // none. The size is therefore taken from the content, and no content falls back to
                // the same form as case 0.
                const auto content = in_.ConsumeBytes<BYTE>(in_.ConsumeIntegralInRange<std::size_t>(1, 64));
                size = static_cast<DWORD>(content.size());
                data = content.empty() ? nullptr : arena_.array(content);
                return;
            }
            case 2:
                // The length is never 0 here, so the pair always contradicts itself: a request
                // check has to notice the null pointer before anything reads the array.
                size = in_.ConsumeIntegralInRange<DWORD>(1, UINT32_MAX);
                data = nullptr;
                return;
            case 3:
                size = 0;
                data = static_cast<PBYTE>(arena_.empty());
                return;
            default: {
                // Before the first successful registration there is no id to offer, and the range
                // below would have no valid upper end (size() - 1 would wrap), so this falls back
                // to no id.
                if (registered_ids.empty()) {
                    size = 0;
                    data = nullptr;
                    return;
                }
                const auto &id = registered_ids[in_.ConsumeIntegralInRange<std::size_t>(0, registered_ids.size() - 1)];
                size = static_cast<DWORD>(id.size());
                // The id gets a block of its own size, so the request does not point into
                // registered_ids and a read past the id is still caught.
                data = arena_.array(id);
            }
        }
    }

    // Count and array of n records: the count may say fewer than are there,
    // or, with no array, any number.
    template <typename T, typename MakeOne>
    void records(DWORD &count, T *&pointer, int usual, MakeOne make_one) {
        // Choice 0 takes the caller's usual number, and 1 to 4 give 0 to 3 elements. Lists pass a
        // usual of 0 and the algorithm parameters pass 1, so a spent input still names one
        // algorithm.
        const int n = in_.ConsumeIntegralInRange<int>(0, 4);
        const int elements = n == 0 ? usual : n - 1;
        std::vector<T> values;
        // make_one may put blocks of its own into the arena. They precede the array block and are
        // owned separately, so the pointers in the values stay good when the array is copied.
        for (int i = 0; i < elements; ++i) values.push_back(make_one());
        if (values.empty()) {
            // With no elements the three forms are a null array, an empty block, and a false count
            // over null. The count and the pointer must agree only in the first two.
            switch (in_.ConsumeIntegralInRange<int>(0, 2)) {
                case 0: count = 0; pointer = nullptr; return;
                case 1: count = 0; pointer = static_cast<T *>(arena_.empty()); return;
                default: count = in_.ConsumeIntegralInRange<DWORD>(1, UINT32_MAX); pointer = nullptr; return;
            }
        }
        count = static_cast<DWORD>(values.size());
        // At most count - 1 is taken off, so a non-empty array keeps a count of at least 1: three
        // elements may be announced as 3, 2 or 1. The block still holds all of them.
        if (in_.ConsumeBool()) count -= in_.ConsumeIntegralInRange<DWORD>(0, count - 1);
        pointer = arena_.array(values);
    }

    // A pointer the platform must only pass along, never follow.
    template <typename T>
    T *opaque() {
        // Null is the outcome for a spent input. The empty block gives a non-null pointer whose
        // first byte is already out of bounds.
        return in_.ConsumeBool() ? static_cast<T *>(arena_.empty()) : nullptr;
    }

    // Returned by value, because records() copies the elements into one array. The id may be one
    // that an earlier call in the same input registered, so that a list can really match a
    // credential.
    WEBAUTHN_CREDENTIAL credential() {
        WEBAUTHN_CREDENTIAL c{};
        c.dwVersion = version(WEBAUTHN_CREDENTIAL_CURRENT_VERSION, 1);
        bytes(c.cbId, c.pbId, true);
        c.pwszCredentialType = text(WEBAUTHN_CREDENTIAL_TYPE_PUBLIC_KEY);
        return c;
    }

    WEBAUTHN_CREDENTIAL_EX *credential_ex() {
        // Null entries are wanted: the list is an array of pointers, and a reader has to cope with
        // a missing element as well as a missing array.
        if (in_.ConsumeIntegralInRange<int>(0, 5) == 5) return nullptr;
        WEBAUTHN_CREDENTIAL_EX c{};
        c.dwVersion = version(WEBAUTHN_CREDENTIAL_EX_CURRENT_VERSION, 1);
        bytes(c.cbId, c.pbId, true);
        c.pwszCredentialType = text(WEBAUTHN_CREDENTIAL_TYPE_PUBLIC_KEY);
        c.dwTransports = in_.ConsumeIntegral<DWORD>();
        return arena_.copy(c);
    }

    WEBAUTHN_CREDENTIAL_LIST *credential_list() {
        // Null is the true outcome here, so a spent input yields a list record that is present but
        // has no entries.
        if (in_.ConsumeBool()) return nullptr;
        WEBAUTHN_CREDENTIAL_LIST list{};
        records(list.cCredentials, list.ppCredentials, 0, [&] { return credential_ex(); });
        return arena_.copy(list);
    }

    WEBAUTHN_EXTENSIONS extensions() {
        WEBAUTHN_EXTENSIONS extensions{};
        records(extensions.cExtensions, extensions.pExtensions, 0, [&] {
            WEBAUTHN_EXTENSION e{};
            e.pwszExtensionIdentifier = text(u"hmac-secret");
            // The extension's data pointer is not a PBYTE, so bytes() cannot fill the field by
            // reference. It fills these locals, which are then assigned.
            DWORD size = 0;
            PBYTE data = nullptr;
            bytes(size, data);
            e.cbExtension = size;
            e.pvExtension = data;
            return e;
        });
        return extensions;
    }

    void hints(DWORD &count, LPCWSTR *&hints) {
        records(count, hints, 0, [&] { return text(u"client-device"); });
    }

    GUID *cancellation_id() {
        if (in_.ConsumeBool()) return nullptr;
        GUID id{};
        id.Data1 = in_.ConsumeIntegral<std::uint32_t>();
        // Only Data1 varies; the rest of the identifier stays zero. As with the lists, a spent
        // input gives a present identifier and not null.
        return arena_.copy(id);
    }

    // A record of `version` holds only the fields up to that version.
    template <typename T>
    const T *versioned(const T &full, std::size_t size) {
        // The result has the full type although its block may be shorter. Only fields that end
        // within size may be read through it, so reading a field of a later version leaves the
        // block.
        return static_cast<const T *>(arena_.block(&full, size));
    }

    // One choice in eight passes no record at all. Version 0 keeps just the version field, while
    // any other version, even one never made, gets the whole record, so a check must look at the
    // version before it reads a text.
    PCWEBAUTHN_RP_ENTITY_INFORMATION rp() {
        if (in_.ConsumeIntegralInRange<int>(0, 7) == 7) return nullptr;
        WEBAUTHN_RP_ENTITY_INFORMATION rp{};
        rp.dwVersion = version(WEBAUTHN_RP_ENTITY_INFORMATION_CURRENT_VERSION, 1);
        rp.pwszId = text(u"example.com");
        rp.pwszName = text(u"Quillet");
        rp.pwszIcon = text(u"");
        return versioned(rp, rp.dwVersion == 0 ? sizeof(DWORD) : sizeof rp);
    }

    PCWEBAUTHN_USER_ENTITY_INFORMATION user() {
        if (in_.ConsumeIntegralInRange<int>(0, 7) == 7) return nullptr;
        WEBAUTHN_USER_ENTITY_INFORMATION user{};
        user.dwVersion = version(WEBAUTHN_USER_ENTITY_INFORMATION_CURRENT_VERSION, 1);
        // The user id does not ask for held credential ids, so it takes one of the first four
        // forms. A spent input leaves it null with length 0.
        bytes(user.cbId, user.pbId);
        user.pwszName = text(u"alice");
        user.pwszIcon = text(u"");
        user.pwszDisplayName = text(u"Alice");
        return versioned(user, user.dwVersion == 0 ? sizeof(DWORD) : sizeof user);
    }

    PCWEBAUTHN_CLIENT_DATA client_data() {
        if (in_.ConsumeIntegralInRange<int>(0, 7) == 7) return nullptr;
        WEBAUTHN_CLIENT_DATA data{};
        data.dwVersion = version(WEBAUTHN_CLIENT_DATA_CURRENT_VERSION, 1);
        bytes(data.cbClientDataJSON, data.pbClientDataJSON);
        data.pwszHashAlgId = text(WEBAUTHN_HASH_ALGORITHM_SHA_256);
        return versioned(data, data.dwVersion == 0 ? sizeof(DWORD) : sizeof data);
    }

    // This record carries no version, so it is copied whole. The versions sit in its elements.
    PCWEBAUTHN_COSE_CREDENTIAL_PARAMETERS parameters() {
        if (in_.ConsumeIntegralInRange<int>(0, 7) == 7) return nullptr;
        WEBAUTHN_COSE_CREDENTIAL_PARAMETERS parameters{};
        records(parameters.cCredentialParameters, parameters.pCredentialParameters, 1, [&] {
            static constexpr LONG algorithms[] = {WEBAUTHN_COSE_ALGORITHM_ECDSA_P256_WITH_SHA256, -8, -35, -257};
            WEBAUTHN_COSE_CREDENTIAL_PARAMETER p{};
            p.dwVersion = version(WEBAUTHN_COSE_CREDENTIAL_PARAMETER_CURRENT_VERSION, 1);
            p.pwszCredentialType = text(WEBAUTHN_CREDENTIAL_TYPE_PUBLIC_KEY);
            // The upper end is one past the last index: 0 to 3 pick from the table, and 4 draws
            // any LONG. A spent input gets the first algorithm.
            const std::size_t a = in_.ConsumeIntegralInRange<std::size_t>(0, std::size(algorithms));
            p.lAlg = a < std::size(algorithms) ? algorithms[a] : in_.ConsumeIntegral<LONG>();
            return p;
        });
        return arena_.copy(parameters);
    }

    // Every field is filled whatever the version says, and the record is cut only at the end. No
    // read depends on the version, so switching from one small version to another leaves the
    // meaning of the remaining input unchanged. A new field needs its own read here and the right
    // entry in ends.
    PCWEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS make_options() {
        using Record = WEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS;
        if (in_.ConsumeIntegralInRange<int>(0, 7) == 7) return nullptr;
        Record o{};
        o.dwVersion = version(WEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS_VERSION_9, 9);
        o.dwTimeoutMilliseconds = in_.ConsumeIntegral<DWORD>();
        records(o.CredentialList.cCredentials, o.CredentialList.pCredentials, 0, [&] { return credential(); });
        o.Extensions = extensions();
        o.dwAuthenticatorAttachment = option(WEBAUTHN_AUTHENTICATOR_ATTACHMENT_ANY, 2);
        o.bRequireResidentKey = in_.ConsumeIntegral<BOOL>();
        o.dwUserVerificationRequirement = option(WEBAUTHN_USER_VERIFICATION_REQUIREMENT_REQUIRED, 3);
        o.dwAttestationConveyancePreference = option(WEBAUTHN_ATTESTATION_CONVEYANCE_PREFERENCE_DIRECT, 3);
        o.dwFlags = in_.ConsumeIntegral<DWORD>();
        o.pCancellationId = cancellation_id();
        o.pExcludeCredentialList = credential_list();
        o.dwEnterpriseAttestation = in_.ConsumeIntegral<DWORD>();
        o.dwLargeBlobSupport = in_.ConsumeIntegral<DWORD>();
        o.bPreferResidentKey = in_.ConsumeIntegral<BOOL>();
        o.bBrowserInPrivateMode = in_.ConsumeIntegral<BOOL>();
        o.bEnablePrf = in_.ConsumeIntegral<BOOL>();
        o.pLinkedDevice = opaque<void>();
        bytes(o.cbJsonExt, o.pbJsonExt);
        o.pPRFGlobalEval = opaque<void>();
        hints(o.cCredentialHints, o.ppwszCredentialHints);
        o.bThirdPartyPayment = in_.ConsumeIntegral<BOOL>();
        o.pwszRemoteWebOrigin = text(u"https://example.com");
        bytes(o.cbPublicKeyCredentialCreationOptionsJSON, o.pbPublicKeyCredentialCreationOptionsJSON);
        bytes(o.cbAuthenticatorId, o.pbAuthenticatorId);
        // Indexed by version: each entry is the offset of the first field that version does not
        // have. Version 1 stops before pCancellationId, version 3 holds pExcludeCredentialList and
        // stops before dwEnterpriseAttestation, and version 9 is the whole record. Entry 0 leaves
        // little more than dwVersion.
        static constexpr std::size_t ends[] = {
            offsetof(Record, dwTimeoutMilliseconds), offsetof(Record, pCancellationId),
            offsetof(Record, pExcludeCredentialList), offsetof(Record, dwEnterpriseAttestation),
            offsetof(Record, bBrowserInPrivateMode), offsetof(Record, bEnablePrf),
            offsetof(Record, pLinkedDevice), offsetof(Record, pPRFGlobalEval),
            offsetof(Record, pwszRemoteWebOrigin), sizeof(Record)};
        // Versions above 9 are clamped to the last entry, so an unknown newer version gets the
        // full record and the table is never read past its end.
        return versioned(o, ends[std::min<DWORD>(o.dwVersion, 9)]);
    }

    // Built the same way as make_options, but the fields arrive at other versions, so the two
    // tables of ends cannot be shared.
    PCWEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS assertion_options() {
        using Record = WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS;
        if (in_.ConsumeIntegralInRange<int>(0, 7) == 7) return nullptr;
        Record o{};
        o.dwVersion = version(WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS_VERSION_9, 9);
        o.dwTimeoutMilliseconds = in_.ConsumeIntegral<DWORD>();
        records(o.CredentialList.cCredentials, o.CredentialList.pCredentials, 0, [&] { return credential(); });
        o.Extensions = extensions();
        o.dwAuthenticatorAttachment = option(WEBAUTHN_AUTHENTICATOR_ATTACHMENT_ANY, 2);
        o.dwUserVerificationRequirement = option(WEBAUTHN_USER_VERIFICATION_REQUIREMENT_REQUIRED, 3);
        o.dwFlags = in_.ConsumeIntegral<DWORD>();
        o.pwszU2fAppId = text(u"");
        // The flag is reached through a pointer that the platform may write to, so it gets a
        // writable block of exactly one BOOL.
        o.pbU2fAppId = in_.ConsumeBool() ? arena_.copy<BOOL>(TRUE) : nullptr;
        o.pCancellationId = cancellation_id();
        o.pAllowCredentialList = credential_list();
        o.dwCredLargeBlobOperation = in_.ConsumeIntegral<DWORD>();
        bytes(o.cbCredLargeBlob, o.pbCredLargeBlob);
        o.pHmacSecretSaltValues = opaque<void>();
        o.bBrowserInPrivateMode = in_.ConsumeIntegral<BOOL>();
        o.pLinkedDevice = opaque<void>();
        o.bAutoFill = in_.ConsumeIntegral<BOOL>();
        bytes(o.cbJsonExt, o.pbJsonExt);
        hints(o.cCredentialHints, o.ppwszCredentialHints);
        o.pwszRemoteWebOrigin = text(u"https://example.com");
        bytes(o.cbPublicKeyCredentialRequestOptionsJSON, o.pbPublicKeyCredentialRequestOptionsJSON);
        bytes(o.cbAuthenticatorId, o.pbAuthenticatorId);
        // The same rule with this record's own steps: version 1 stops before the two U2F fields,
        // version 2 adds them, version 4 is the first to hold pAllowCredentialList, and version 6
        // ends before pLinkedDevice.
        static constexpr std::size_t ends[] = {
            offsetof(Record, dwTimeoutMilliseconds), offsetof(Record, pwszU2fAppId),
            offsetof(Record, pCancellationId), offsetof(Record, pAllowCredentialList),
            offsetof(Record, dwCredLargeBlobOperation), offsetof(Record, pHmacSecretSaltValues),
            offsetof(Record, pLinkedDevice), offsetof(Record, cCredentialHints),
            offsetof(Record, pwszRemoteWebOrigin), sizeof(Record)};
        return versioned(o, ends[std::min<DWORD>(o.dwVersion, 9)]);
    }

private:
    FuzzedDataProvider &in_;
    Arena &arena_;
};

// Reads every byte an array claims, so a length longer than its array shows.
void touch(const void *data, DWORD size) {
    // Checked before the loop, so a length over a null array is reported by name and not as a
    // crash. Null with length 0 passes.
    require(size == 0 || data != nullptr, "record holds a length with no array");
    // The volatile sink keeps the compiler from dropping reads whose result is unused. Without it
    // the loop could vanish, and the address sanitizer would have nothing to check.
    volatile unsigned char sink = 0;
    for (DWORD i = 0; i < size; ++i) sink = sink ^ static_cast<const unsigned char *>(data)[i];
    (void)sink;
}

// Null becomes the empty text, since building a string from a null pointer is undefined.
std::u16string text_of(LPCWSTR text) { return text == nullptr ? std::u16string() : std::u16string(text); }

// Asks the platform's own list and not registered_ids, so a new id can be checked before it is
// recorded there. Sizes are compared first, which keeps std::equal within both arrays.
bool is_held(const BYTE *id, DWORD size) {
    for (const auto &credential : winplat::webauthn::credentials()) {
        if (credential.credential_id.size() == size && std::equal(id, id + size, credential.credential_id.begin())) {
            return true;
        }
    }
    return false;
}

// The transport of the authenticator that holds the credential; 0 for none.
DWORD holder_transport(const BYTE *id, DWORD size) {
    // Two steps: the credential names its authenticator by id, and that authenticator's options
    // hold the transport. An authenticator missing from the list also ends in 0.
    const auto held = winplat::webauthn::credential(std::vector<std::uint8_t>(id, id + size));
    if (!held) return 0;
    for (const auto &authenticator : winplat::webauthn::authenticators()) {
        if (authenticator.id == held->authenticator) return authenticator.options.transport;
    }
    return 0;
}

// The request checks are handed only the request, while these outcomes also hang on the
// credentials held, the authenticators present and the user's response. They are therefore
// accepted as a set and not predicted one by one. It is consulted only when no fault was queued, a
// place for the record was given and the checks passed.
bool refusal_of_a_checked_request(HRESULT hr) {
    // ERROR_TIMEOUT: no authenticator present fits the request, as the dialog waits in vain.
    return hr == NTE_EXISTS || hr == NTE_NOT_FOUND || hr == HRESULT_FROM_WIN32(ERROR_CANCELLED) ||
           hr == NTE_USER_CANCELLED || hr == HRESULT_FROM_WIN32(ERROR_TIMEOUT);
}

// Chosen once per input, before the first call, and handed down so that check_attestation can
// compare each record with what was asked of the platform.
struct Settings {
    DWORD attestation_version;
};

// The platform calls an input made, in order: what its log must hold.
std::vector<const char *> calls_made;

bool is_ceremony(const std::string &function) {
    return function == "WebAuthNAuthenticatorMakeCredential" || function == "WebAuthNAuthenticatorGetAssertion";
}

// The log reads back: an entry per call made, in order; a ceremony's entry
// from its window to its result, a release's its one record pointer.
void check_log() {
    const std::vector<winplat::CallRecord> log = winplat::calls();
    // Comparing the sizes first keeps the index into calls_made valid in the loop.
    require(log.size() == calls_made.size(), "the call log holds other than the calls made");
    for (std::size_t i = 0; i < log.size(); ++i) {
        require(log[i].function == calls_made[i], "a call logged under another name");
        const winplat::Map &fields = log[i].fields;
        if (is_ceremony(log[i].function)) {
            // The size test comes first and short-circuits, so front() and back() are not reached
            // on an empty map.
            require(fields.size() >= 3 && fields.front().first == "hWnd" && fields.back().first == "result",
                    "a ceremony's log entry without its window or its result");
        } else {
            require(fields.size() == 1, "a release's log entry with other than its record");
        }
    }
}

// Fields are read only as far as the record's version allows, and the
// record's allocation must hold each one read.
template <typename Record, typename Field>
void require_within(const Record *record, const Field &field) {
    // Binding a reference does not read the field, so the caller can test it before using its
    // value. The end is the field's offset plus its size: a 4-byte field at offset 80 needs an
    // allocation of at least 84 bytes.
    const auto end = reinterpret_cast<const char *>(&field) + sizeof field - reinterpret_cast<const char *>(record);
    require(static_cast<std::size_t>(end) <= winplat::webauthn::record_size(record),
            "record field lies beyond the record's allocation");
}

void check_attestation(const WEBAUTHN_CREDENTIAL_ATTESTATION *a, const Settings &settings) {
    // This comes before any field is read: a size of 0 means the platform does not know the
    // pointer, and its contents could not be relied on.
    require(winplat::webauthn::record_size(a) != 0, "attestation is not a record the platform handed out");
    require(a->dwVersion == settings.attestation_version, "attestation record of another version");
    require(a->pwszFormatType != nullptr && text_of(a->pwszFormatType) == u"packed", "attestation format");
    touch(a->pbAuthenticatorData, a->cbAuthenticatorData);
    touch(a->pbAttestation, a->cbAttestation);
    touch(a->pbAttestationObject, a->cbAttestationObject);
    touch(a->pbCredentialId, a->cbCredentialId);
    // The id is looked up while the record is still alive, and an empty id is refused before the
    // lookup.
    require(a->cbCredentialId != 0 && is_held(a->pbCredentialId, a->cbCredentialId),
            "registration returned a credential id the authenticator does not hold");
    const ByteVector data(a->pbAuthenticatorData, a->pbAuthenticatorData + a->cbAuthenticatorData);
    require(aaguid_text(data) == winplat::webauthn::aaguid_text(), "registration's AAGUID text");
    // Each later group of fields is read only from the version that brought it: 3 for the
    // transport, 6 for the unsigned extension outputs, 8 for the JSON copies. A version 5 record
    // gets the first of these checks and skips the other two.
    if (a->dwVersion >= 3) {
        require_within(a, a->dwUsedTransport);
        require(a->dwUsedTransport == holder_transport(a->pbCredentialId, a->cbCredentialId),
                "dwUsedTransport is not the transport of the authenticator that made it");
        require(!transport_name(a->dwUsedTransport).empty(), "transport name");
    }
    if (a->dwVersion >= 6) {
        require_within(a, a->pbUnsignedExtensionOutputs);
        touch(a->pbUnsignedExtensionOutputs, a->cbUnsignedExtensionOutputs);
    }
    if (a->dwVersion >= 8) {
        // Testing the last field this block reads also covers the ones laid out before it.
        require_within(a, a->pbRegistrationResponseJSON);
        touch(a->pbClientDataJSON, a->cbClientDataJSON);
        touch(a->pbRegistrationResponseJSON, a->cbRegistrationResponseJSON);
    }
}

void check_assertion(const WEBAUTHN_ASSERTION *a) {
    require(winplat::webauthn::record_size(a) != 0, "assertion is not a record the platform handed out");
    require(a->dwVersion >= 1, "assertion record version");
    touch(a->pbAuthenticatorData, a->cbAuthenticatorData);
    touch(a->pbSignature, a->cbSignature);
    touch(a->Credential.pbId, a->Credential.cbId);
    touch(a->pbUserId, a->cbUserId);
    // Authenticator data opens with a 32-byte hash of the relying party id, one byte of flags and
    // a 4-byte counter: 37 bytes, the least an assertion can carry.
    require(a->cbAuthenticatorData >= 37 && a->cbSignature != 0, "assertion without authenticator data or signature");
    require(is_held(a->Credential.pbId, a->Credential.cbId), "assertion by a credential the authenticator does not hold");
    const ByteVector data(a->pbAuthenticatorData, a->pbAuthenticatorData + a->cbAuthenticatorData);
    // aaguid_text gives an empty text when there is no attested credential data, which belongs to
    // registrations and not to assertions.
    require(aaguid_text(data).empty(), "assertion's authenticator data carries attested credential data");
    if (a->dwVersion >= 5) {
        require_within(a, a->dwUsedTransport);
        require(a->dwUsedTransport == holder_transport(a->Credential.pbId, a->Credential.cbId),
                "assertion's dwUsedTransport is not its authenticator's");
    }
}

// The one-shot fault the input may queue before a call: failure codes only.
std::optional<HRESULT> queue_fault(FuzzedDataProvider &in, const char *function) {
    // One choice in sixteen queues a fault, and a spent input gets 0, which queues none.
    if (in.ConsumeIntegralInRange<int>(0, 15) != 15) return std::nullopt;
    // Setting the top bit makes the HRESULT negative, hence a failure: a drawn 0 becomes
    // 0x80000000 and a drawn 5 becomes 0x80000005. S_OK can never be queued, so the callers may
    // expect no record after a fault.
    const HRESULT code = static_cast<HRESULT>(in.ConsumeIntegral<std::uint32_t>() | 0x80000000u);
    // The name must be that of the platform call the caller makes next, or the fault would wait
    // for some other call.
    winplat::fail_next(function, code);
    return code;
}

void run_make_credential(FuzzedDataProvider &in, const Settings &settings) {
    // Declared first and kept to the end of the function, so every block outlives the checks, the
    // platform call and the release of the record.
    Arena arena;
    RequestMaker make(in, arena);
    // Each part is read in a statement of its own. As arguments of one call they would be
    // evaluated in no fixed order, and the same input could build different requests.
    const auto rp = make.rp();
    const auto user = make.user();
    const auto parameters = make.parameters();
    const auto client_data = make.client_data();
    const auto options = make.make_options();
    const bool wants_record = in.ConsumeIntegralInRange<int>(0, 15) != 15;
    // An arbitrary 16-bit value in the shape of a handle; it belongs to no real window.
    const HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(in.ConsumeIntegral<std::uint16_t>()));
    const auto fault = queue_fault(in, "WebAuthNAuthenticatorMakeCredential");

    // The checks see the very pointers the call gets, and their verdict is the prediction the
    // result is compared with below.
    const HRESULT verdict = check_make_credential(rp, user, parameters, client_data, options);
    // The out pointer starts as a non-null address that is no record. A platform that fails
    // without clearing it is then noticed, which a null start would hide.
    PWEBAUTHN_CREDENTIAL_ATTESTATION record = reinterpret_cast<PWEBAUTHN_CREDENTIAL_ATTESTATION>(&arena);
    const HRESULT hr = WebAuthNAuthenticatorMakeCredential(window, rp, user, parameters, client_data, options,
                                                           wants_record ? &record : nullptr);
    calls_made.push_back("WebAuthNAuthenticatorMakeCredential");
    if (wants_record && hr != S_OK) require(record == nullptr, "a failed registration left a record");
    // The order of the branches is the precedence expected of the platform: a queued fault wins
    // over everything, then a missing place for the record, then the verdict of the checks. Only
    // after these may the state of the authenticators or the user decide.
    if (fault) {
        require(hr == *fault, "a queued fault did not decide the call");
    } else if (!wants_record) {
        require(hr == NTE_INVALID_PARAMETER, "registration without a place for its record");
    } else if (verdict != S_OK) {
        require(hr == verdict, "registration refused other than its checks say");
    } else {
        require(hr == S_OK || refusal_of_a_checked_request(hr), "registration failed with an unexpected code");
    }
    if (hr == S_OK) {
        require(wants_record && record != nullptr, "registration succeeded without a record");
        check_attestation(record, settings);
        // The id is copied out before the release below, since the record owns its bytes. Later
        // calls in this input can then name it in their allow and exclude lists.
        registered_ids.emplace_back(record->pbCredentialId, record->pbCredentialId + record->cbCredentialId);
        WebAuthNFreeCredentialAttestation(record);
        // Logged after the ceremony's own entry, in the order the calls were made, as check_log
        // compares by position.
        calls_made.push_back("WebAuthNFreeCredentialAttestation");
    }
}

// Follows run_make_credential step for step, with the relying party id passed as a bare text. It
// records no new id; the ones it may name come from registrations earlier in the same input.
void run_get_assertion(FuzzedDataProvider &in) {
    Arena arena;
    RequestMaker make(in, arena);
    const LPCWSTR rp_id = make.text(u"example.com");
    const auto client_data = make.client_data();
    const auto options = make.assertion_options();
    const bool wants_record = in.ConsumeIntegralInRange<int>(0, 15) != 15;
    const HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(in.ConsumeIntegral<std::uint16_t>()));
    const auto fault = queue_fault(in, "WebAuthNAuthenticatorGetAssertion");

    const HRESULT verdict = check_get_assertion(rp_id, client_data, options);
    // Again a non-null start that is no record, so that a failure has to clear it.
    PWEBAUTHN_ASSERTION record = reinterpret_cast<PWEBAUTHN_ASSERTION>(&arena);
    const HRESULT hr = WebAuthNAuthenticatorGetAssertion(window, rp_id, client_data, options,
                                                         wants_record ? &record : nullptr);
    calls_made.push_back("WebAuthNAuthenticatorGetAssertion");
    if (wants_record && hr != S_OK) require(record == nullptr, "a failed assertion left a record");
    if (fault) {
        require(hr == *fault, "a queued fault did not decide the call");
    } else if (!wants_record) {
        require(hr == NTE_INVALID_PARAMETER, "assertion without a place for its record");
    } else if (verdict != S_OK) {
        require(hr == verdict, "assertion refused other than its checks say");
    } else {
        require(hr == S_OK || refusal_of_a_checked_request(hr), "assertion failed with an unexpected code");
    }
    if (hr == S_OK) {
        require(wants_record && record != nullptr, "assertion succeeded without a record");
        check_assertion(record);
        // Released only after the checks, which read the record's arrays. The census at the end of
        // the input expects none left.
        WebAuthNFreeAssertion(record);
        calls_made.push_back("WebAuthNFreeAssertion");
    }
}

// A missing key fails and is not counted as 0; otherwise a renamed entry would make the leak check
// pass without checking anything.
long long count_of(const winplat::Map &counts, const char *key) {
    for (const auto &entry : counts) {
        if (entry.first == key) return std::get<std::int64_t>(entry.second.v);
    }
    fail("census without an expected entry");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    static constexpr winplat::webauthn::UserResponse responses[] = {
        winplat::webauthn::UserResponse::consent, winplat::webauthn::UserResponse::cancel,
        winplat::webauthn::UserResponse::fail_verification};
    // One response holds for every call of the input. Index 0 is consent, so a spent input lets
    // ceremonies succeed.
    winplat::webauthn::set_user_response(responses[in.ConsumeIntegralInRange<int>(0, 2)]);
    Settings settings{};
    // Counts down from 8, so choice 0 asks for version 8 and choice 7 for version 1.
    settings.attestation_version = 8 - in.ConsumeIntegralInRange<DWORD>(0, 7);
    winplat::webauthn::set_attestation_version(settings.attestation_version);
    // The first authenticator's; a registration may go to another (the
    // request's attachment and hints choose), and says whose it was.
    winplat::webauthn::set_transport(in.ConsumeBool() ? in.ConsumeIntegral<DWORD>() : WEBAUTHN_CTAP_TRANSPORT_INTERNAL);

    // One to four calls share the platform's state, which is how an assertion can find a
    // credential registered before it.
    const int calls = 1 + in.ConsumeIntegralInRange<int>(0, 3);
    for (int i = 0; i < calls; ++i) {
        // A spent input gives false, so the empty input registers once and does not assert.
        if (in.ConsumeBool()) {
            run_get_assertion(in);
        } else {
            run_make_credential(in, settings);
        }
    }
    // The log is read back for a part of the inputs only: reading it makes
    // every entry's values, which costs more than the rest of the input.
    if (in.ConsumeIntegralInRange<int>(0, 63) == 63) check_log();
    // Taken after the last call and before the reset, while the counts still belong to this input.
    const winplat::Map counts = winplat::outstanding();
    require(count_of(counts, "attestation_records") == 0 && count_of(counts, "assertion_records") == 0,
            "records outstanding after every returned one was freed");
    require(winplat::misuses().empty(), "the platform reported a misuse");
    // Each input leaves the platform, and this target's own state, as it
    // found them. What an input keeps allocated past its return (its log
    // entries, its credentials, the ids it registered) would make libFuzzer
    // suspect a leak and run the input a second time.
    winplat::reset();
    // Both lists must be emptied together with the reset. Ids left behind would be offered as held
    // when the platform no longer has them, and old names would put calls_made out of step with a
    // fresh log.
    calls_made.clear();
    registered_ids.clear();
    return 0;
}
