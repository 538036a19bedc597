// What the user chooses in the dialog and what the virtual platform writes
// down about it: the authenticator picked, the routing of each ceremony, a
// user's credentials across authenticators, and the changes a relying party's
// signals make to them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "winplat/control.h"
#include "winplat/webauthn.h"
#include "winplat/webauthn_control.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace control = winplat::webauthn;
using control::Attachment;

// Authenticator data opens with the 32-byte SHA-256 of the relying party's id, so the flags byte
// is at index 32.
constexpr std::size_t FLAGS = 32;
// Bits 3 and 4 of the flags byte: backup eligible and backed up.
constexpr std::uint8_t BE = 0x08, BS = 0x10;
// The result the tests expect when no present authenticator can serve the request, as opposed to
// NTE_EXISTS and NTE_NOT_FOUND, where one was reached but its credentials ruled it out.
const HRESULT TIMED_OUT = HRESULT_FROM_WIN32(ERROR_TIMEOUT);

// What make() copies out of the platform's record. Without a record both byte strings stay empty,
// so a test checks `result` before it indexes authenticator_data.
struct Made {
    HRESULT result = E_FAIL;
    Bytes id;
    Bytes authenticator_data;
};

// A registration of `user` as the module sends it (its name also the display name).
Made make(const std::string &user, const std::vector<Bytes> &excluded = {}) {
    WEBAUTHN_RP_ENTITY_INFORMATION rp{1, PLATFORM_TEXT("example.com"), PLATFORM_TEXT("Quillet"), nullptr};
    // The user handle is the name's own bytes, so registering the same name twice means the same
    // account, and bytes("alice") finds it again later.
    Bytes user_id(user.begin(), user.end());
    // Widens char by char, which is right for ASCII names such as those used here but would garble
    // multi-byte UTF-8.
    const std::basic_string<WCHAR> name(user.begin(), user.end());
    WEBAUTHN_USER_ENTITY_INFORMATION entity{1, static_cast<DWORD>(user_id.size()), user_id.data(), name.c_str(),
                                            nullptr, name.c_str()};
    // -7 is the COSE identifier of ES256, the one algorithm offered.
    WEBAUTHN_COSE_CREDENTIAL_PARAMETER es256{1, PLATFORM_TEXT("public-key"), -7};
    WEBAUTHN_COSE_CREDENTIAL_PARAMETERS parameters{1, &es256};
    Bytes client_data_bytes(32, 0xEE);
    WEBAUTHN_CLIENT_DATA client_data{1, 32, client_data_bytes.data(), PLATFORM_TEXT("SHA-256")};
    std::vector<WEBAUTHN_CREDENTIAL_EX> list;
    for (const Bytes &id : excluded) {
        // The structure takes a non-const pointer, hence the cast. It borrows the bytes of
        // `excluded`, which the caller keeps alive through the call.
        list.push_back(WEBAUTHN_CREDENTIAL_EX{1, static_cast<DWORD>(id.size()), const_cast<BYTE *>(id.data()),
                                              PLATFORM_TEXT("public-key"), 0});
    }
    // Filled only once `list` is complete: a push_back that made `list` grow would move its
    // elements and leave earlier pointers dangling.
    std::vector<WEBAUTHN_CREDENTIAL_EX *> pointers;
    for (auto &credential : list) pointers.push_back(&credential);
    WEBAUTHN_CREDENTIAL_LIST exclude{static_cast<DWORD>(pointers.size()), pointers.empty() ? nullptr : pointers.data()};
    // The braces zero each option that is not set below, and dwVersion tells the platform which of
    // the structure's fields the caller knows about.
    WEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS options{};
    options.dwVersion = 9;
    options.dwTimeoutMilliseconds = 120000;
    options.dwUserVerificationRequirement = WEBAUTHN_USER_VERIFICATION_REQUIREMENT_PREFERRED;
    options.pExcludeCredentialList = &exclude;
    PWEBAUTHN_CREDENTIAL_ATTESTATION record = nullptr;
    Made made;
    made.result =
        WebAuthNAuthenticatorMakeCredential(nullptr, &rp, &entity, &parameters, &client_data, &options, &record);
    // The platform owns the record, so its bytes are copied before it is freed. On failure the
    // pointer stays null and nothing is released.
    if (record != nullptr) {
        made.id.assign(record->pbCredentialId, record->pbCredentialId + record->cbCredentialId);
        made.authenticator_data.assign(record->pbAuthenticatorData,
                                       record->pbAuthenticatorData + record->cbAuthenticatorData);
        WebAuthNFreeCredentialAttestation(record);
    }
    return made;
}

// Registers on the authenticator the user picks, as a discoverable credential.
Made make_on(const std::string &authenticator, const std::string &user, const std::vector<Bytes> &excluded = {}) {
    // A binding serves the thread's next registration alone, so it is made directly before make()
    // and has to be made again for each call. The attachment keeps its default.
    control::NextRegistration bound;
    bound.authenticator = authenticator;
    bound.resident_key = control::ResidentKey::required;
    control::bind_next_registration(bound);
    return make(user, excluded);
}

struct Signed {
    HRESULT result = E_FAIL;
    Bytes credential_id;
    Bytes user_id;
};

// Asks for an assertion for example.com. An empty `allowed` sends no credential list, which leaves
// the choice to the discoverable credentials; otherwise one of the listed ids has to sign.
Signed sign(const std::vector<Bytes> &allowed, bool verification_required = false) {
    Bytes challenge{1, 2, 3};
    WEBAUTHN_CLIENT_DATA client_data{1, static_cast<DWORD>(challenge.size()), challenge.data(), PLATFORM_TEXT("SHA-256")};
    // A mutable copy, because WEBAUTHN_CREDENTIAL holds a non-const pointer. `list` points into
    // these buffers, so `ids` must stay unchanged until the call returns.
    std::vector<Bytes> ids = allowed;
    std::vector<WEBAUTHN_CREDENTIAL> list;
    for (Bytes &id : ids) list.push_back(WEBAUTHN_CREDENTIAL{1, static_cast<DWORD>(id.size()), id.data(), PLATFORM_TEXT("public-key")});
    WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS options{};
    options.dwVersion = 9;
    options.dwUserVerificationRequirement = verification_required ? WEBAUTHN_USER_VERIFICATION_REQUIREMENT_REQUIRED
                                                                  : WEBAUTHN_USER_VERIFICATION_REQUIREMENT_PREFERRED;
    options.CredentialList = WEBAUTHN_CREDENTIALS{static_cast<DWORD>(list.size()), list.empty() ? nullptr : list.data()};
    PWEBAUTHN_ASSERTION assertion = nullptr;
    Signed out;
    out.result = WebAuthNAuthenticatorGetAssertion(nullptr, PLATFORM_TEXT("example.com"), &client_data, &options, &assertion);
    if (assertion != nullptr) {
        out.credential_id.assign(assertion->Credential.pbId, assertion->Credential.pbId + assertion->Credential.cbId);
        out.user_id.assign(assertion->pbUserId, assertion->pbUserId + assertion->cbUserId);
        WebAuthNFreeAssertion(assertion);
    }
    return out;
}

// Like make_on(): the pick is bound for this thread's next assertion and sign() uses it up at
// once, so a later plain sign() is free to go elsewhere.
Signed sign_on(const std::string &authenticator, const std::vector<Bytes> &allowed, bool verification_required = false) {
    control::NextAssertion bound;
    bound.authenticator = authenticator;
    control::bind_next_assertion(bound);
    return sign(allowed, verification_required);
}

// Gives a printable text for an unknown or empty id, so a failed registration shows up as a
// readable mismatch instead of a dereferenced empty optional.
std::string holder(const Bytes &credential_id) {
    const auto held = control::credential(credential_id);
    return held ? held->authenticator : std::string("(none)");
}

// The routing as "id: reason" lines, which a failure prints whole.
std::vector<std::string> routing() {
    std::vector<std::string> out;
    for (const auto &step : control::last_routing()) out.push_back(step.authenticator + ": " + step.reason);
    return out;
}

Bytes bytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

// Each test starts from the platform's initial state, which the tests take to hold a platform
// authenticator "internal-1" and a security key "usb-2", in that order in the routing.
class UsersChoice : public testing::Test {
protected:
    void SetUp() override { winplat::reset(); }
    void TearDown() override {
        // Read ahead of the reset, so that each test also fails if the platform recorded a misuse
        // of its interface along the way, even when its own expectations held.
        EXPECT_TRUE(winplat::misuses().empty());
        winplat::reset();
    }
};

// The pick in the dialog: the ceremony goes there, or fails as it would
// there, whatever the dialog would have chosen itself.
struct PickCase {
    const char *name;
    const char *picked;
    Attachment attachment;
    // When set, "alice" is first registered on the picked authenticator and her credential is
    // excluded from the registration under test.
    bool picked_holds_an_excluded_credential;
    HRESULT result;
    std::vector<std::string> routing;
};

class RegistrationPick : public UsersChoice, public testing::WithParamInterface<PickCase> {};

// Binds pick and attachment together, registers "bob", then compares the result, the holder and
// the reason given for each authenticator. The reasons matter because different causes can share
// one result.
TEST_P(RegistrationPick, GoesToThePickOrFailsAsThere) {
    const PickCase &c = GetParam();
    std::vector<Bytes> excluded;
    // Has to come before the binding below: make_on() binds and uses up a registration of its own.
    if (c.picked_holds_an_excluded_credential) excluded.push_back(make_on(c.picked, "alice").id);
    control::NextRegistration bound;
    bound.authenticator = c.picked;
    bound.attachment = c.attachment;
    control::bind_next_registration(bound);
    const Made made = make("bob", excluded);
    EXPECT_EQ(made.result, c.result);
    if (c.result == S_OK) {
        EXPECT_EQ(holder(made.id), c.picked);
    }
    EXPECT_EQ(routing(), c.routing);
    // A refused registration must leave nothing behind. With the excluded credential the count
    // stays 1 + 0 = 1; a successful case without one gives 0 + 1 = 1.
    EXPECT_EQ(control::credentials().size(), excluded.size() + (c.result == S_OK ? 1u : 0u));
}

// The last argument names each case after its `name`. GoogleTest accepts only letters, digits and
// underscores there and needs the names to be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationPick,
    testing::Values(
        PickCase{"TheKeyOverThePlatformAuthenticator", "usb-2", Attachment::any, false, S_OK,
                 {"internal-1: not chosen by the user", "usb-2: chosen"}},
        PickCase{"ThePlatformAuthenticator", "internal-1", Attachment::any, false, S_OK,
                 {"internal-1: chosen", "usb-2: not chosen by the user"}},
        PickCase{"OneHoldingAnExcludedCredential", "usb-2", Attachment::any, true, NTE_EXISTS,
                 {"internal-1: not chosen by the user", "usb-2: holds an excluded credential"}},
        PickCase{"OneOfAnotherAttachment", "internal-1", Attachment::cross_platform, false, TIMED_OUT,
                 {"internal-1: a platform authenticator, and the request asks for a cross-platform one",
                  "usb-2: not chosen by the user"}}),
    [](const testing::TestParamInfo<PickCase> &info) { return std::string(info.param.name); });

// Presence is checked twice: an unknown id is refused when it is bound, while one that disappears
// after binding makes the ceremony itself time out.
TEST_F(UsersChoice, APickMustBePresent) {
    control::NextRegistration registration;
    registration.authenticator = "usb-9";
    EXPECT_THROW(control::bind_next_registration(registration), std::invalid_argument);
    control::NextAssertion assertion;
    assertion.authenticator = "usb-9";
    EXPECT_THROW(control::bind_next_assertion(assertion), std::invalid_argument);

    // Picked, then unplugged before the ceremony: the dialog waits for it.
    registration.authenticator = "usb-2";
    control::bind_next_registration(registration);
    ASSERT_TRUE(control::remove_authenticator("usb-2"));
    EXPECT_EQ(make("alice").result, TIMED_OUT);
    // The removed pick still gets a line, so the routing explains the timeout even though "usb-2"
    // is no longer among the authenticators. "internal-1" is not used as a fallback.
    EXPECT_EQ(routing(), (std::vector<std::string>{"internal-1: not chosen by the user", "usb-2: removed"}));
    EXPECT_TRUE(control::credentials().empty());
}

// Without a pick, the authenticator that holds an excluded credential is
// passed over for one that fits: the Windows user adds a security key, the
// user with two keys uses the other one.
TEST_F(UsersChoice, AnAuthenticatorHoldingAnExcludedCredentialIsPassedOver) {
    const Made passkey = make("alice");
    // The starting point for what follows: with no pick and nothing excluded, the platform
    // authenticator is preferred.
    ASSERT_EQ(holder(passkey.id), "internal-1");
    const Made key = make("alice", {passkey.id});
    ASSERT_EQ(key.result, S_OK);
    EXPECT_EQ(holder(key.id), "usb-2");
    EXPECT_EQ(routing(), (std::vector<std::string>{"internal-1: holds an excluded credential", "usb-2: chosen"}));

    // Both authenticators fit the request but each holds an excluded credential, so the result is
    // NTE_EXISTS and not a timeout.
    EXPECT_EQ(make("alice", {passkey.id, key.id}).result, NTE_EXISTS);
    EXPECT_EQ(routing(), (std::vector<std::string>{"internal-1: holds an excluded credential",
                                                   "usb-2: holds an excluded credential"}));
    const std::string second_key = control::add_authenticator(control::AuthenticatorOptions{WEBAUTHN_CTAP_TRANSPORT_USB});
    control::NextRegistration cross;
    cross.attachment = Attachment::cross_platform;
    control::bind_next_registration(cross);
    // Excludes the credential on "usb-2" alone. "internal-1" drops out by its attachment and
    // "usb-2" by the exclusion, which leaves the new key, and each authenticator reports its own
    // reason.
    const Made third = make("alice", {key.id});
    EXPECT_EQ(holder(third.id), second_key);
    EXPECT_EQ(routing(), (std::vector<std::string>{
                             "internal-1: a platform authenticator, and the request asks for a cross-platform one",
                             "usb-2: holds an excluded credential", second_key + ": chosen"}));

    // Nothing fits at all: the dialog times out, whatever is excluded.
    control::NextRegistration platform_only;
    platform_only.attachment = Attachment::platform;
    // Unplugging also drops the credentials held there: of the three registered so far, the two on
    // the USB keys remain, as the count at the end confirms.
    ASSERT_TRUE(control::remove_authenticator("internal-1"));
    control::bind_next_registration(platform_only);
    // "usb-2" does hold the excluded credential, but it is no platform authenticator and so is no
    // candidate. The timeout therefore wins over NTE_EXISTS.
    EXPECT_EQ(make("alice", {key.id}).result, TIMED_OUT);
    EXPECT_EQ(control::credentials().size(), 2u);
}

// An assertion the user points at one authenticator signs only with what it
// holds; the routing names what each lacked.
TEST_F(UsersChoice, AnAssertionGoesToThePick) {
    const Made on_platform = make_on("internal-1", "alice");
    // Registered second, so that the key's credential is the newest. The unpicked assertion below
    // relies on this order.
    const Made on_key = make_on("usb-2", "alice");
    ASSERT_EQ(on_key.result, S_OK);

    EXPECT_EQ(sign({}).credential_id, on_key.id);  // the newest
    EXPECT_EQ(routing(), (std::vector<std::string>{
                             "internal-1: does not hold the relying party's newest discoverable credential",
                             "usb-2: chosen"}));
    EXPECT_EQ(sign_on("internal-1", {}).credential_id, on_platform.id);
    // Both ids are allowed and the key's is listed first, yet the pick limits the search to what
    // "internal-1" holds.
    EXPECT_EQ(sign_on("internal-1", {on_key.id, on_platform.id}).credential_id, on_platform.id);
    // With no pick both authenticators hold an allowed credential. The one not used is reported as
    // fitting, which differs from lacking something.
    EXPECT_EQ(sign({on_key.id, on_platform.id}).credential_id, on_key.id);
    EXPECT_EQ(routing(), (std::vector<std::string>{"internal-1: fits, but the dialog offered another first",
                                                   "usb-2: chosen"}));

    // The picked key is present and reachable but lacks the allowed credential, so the assertion
    // ends with NTE_NOT_FOUND. "internal-1" could have signed, but it was not picked.
    EXPECT_EQ(sign_on("usb-2", {on_platform.id}).result, NTE_NOT_FOUND);
    EXPECT_EQ(routing(), (std::vector<std::string>{"internal-1: not chosen by the user",
                                                   "usb-2: holds none of the allowed credentials"}));
    // The platform authenticator still holds alice's other credential, so this failure shows that
    // an assertion without a list also stays with the pick.
    ASSERT_TRUE(control::remove_credential(on_key.id));
    EXPECT_EQ(sign_on("usb-2", {}).result, NTE_NOT_FOUND);
    EXPECT_EQ(routing(), (std::vector<std::string>{"internal-1: not chosen by the user",
                                                   "usb-2: holds no discoverable credential of the relying party"}));

    control::AuthenticatorOptions unverifying{WEBAUTHN_CTAP_TRANSPORT_NFC};
    // Registration asks for verification as merely preferred, so it succeeds on this
    // authenticator. An assertion that requires verification times out, and the same one with the
    // preference signs.
    unverifying.user_verification = false;
    const std::string nfc = control::add_authenticator(unverifying);
    const Made on_nfc = make_on(nfc, "alice");
    ASSERT_EQ(on_nfc.result, S_OK);
    EXPECT_EQ(sign_on(nfc, {}, true).result, TIMED_OUT);
    // The authenticator added last is listed last, so back() is its line.
    EXPECT_EQ(routing().back(), nfc + ": cannot verify the user, which the request requires");
    EXPECT_EQ(sign_on(nfc, {}).credential_id, on_nfc.id);
}

// The routing is this thread's last ceremony's, and none where a fault
// stopped the ceremony first; a fault also uses up what was bound to it, so
// the thread's next ceremony runs as its own request says.
TEST_F(UsersChoice, AFaultedCeremonyLeavesNoRoutingAndUsesUpItsBinding) {
    ASSERT_EQ(make("alice").result, S_OK);
    ASSERT_FALSE(routing().empty());
    // A new thread has run no ceremony and sees an empty routing, although this thread's is filled
    // at that moment.
    std::thread([] { EXPECT_TRUE(control::last_routing().empty()); }).join();

    control::NextRegistration bound;
    // Chosen so that a leftover binding would show: it would send carol's registration to "usb-2",
    // while an unbound one goes to "internal-1".
    bound.attachment = Attachment::cross_platform;
    control::bind_next_registration(bound);
    // Makes the next call of the named function return this result, so the ceremony stops before
    // any authenticator is considered.
    winplat::fail_next("WebAuthNAuthenticatorMakeCredential", E_FAIL);
    EXPECT_EQ(make("bob").result, E_FAIL);
    EXPECT_TRUE(routing().empty());
    const Made direct = make("carol");
    EXPECT_EQ(holder(direct.id), "internal-1");

    control::NextAssertion picked;
    picked.authenticator = "usb-2";
    control::bind_next_assertion(picked);
    winplat::fail_next("WebAuthNAuthenticatorGetAssertion", E_FAIL);
    EXPECT_EQ(sign({}).result, E_FAIL);
    EXPECT_TRUE(routing().empty());
    // "usb-2" holds nothing here. Had the pick survived the fault, this assertion would find no
    // credential; instead the newest one, carol's on "internal-1", signs.
    EXPECT_EQ(sign({}).credential_id, direct.id);  // not only the key's credentials
}

// One discoverable credential per user on an authenticator, however often
// the user registers there; the user's newest, on any authenticator, is the
// account the dialog offers first.
TEST_F(UsersChoice, AUsersNewestCredentialIsFoundAcrossAuthenticators) {
    std::vector<Bytes> on_platform;
    // Three registrations of one user on one authenticator: each replaces the one before, so of
    // the three ids only the last is still held.
    for (int i = 0; i < 3; ++i) on_platform.push_back(make_on("internal-1", "alice").id);
    const auto only = control::discoverable_credentials("example.com");
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0].credential_id, on_platform.back());

    const Made on_key = make_on("usb-2", "alice");
    const Made bobs = make_on("internal-1", "bob");
    std::vector<Bytes> newest_first;
    for (const auto &held : control::discoverable_credentials("example.com")) newest_first.push_back(held.credential_id);
    // The order is by registration, not by user or authenticator: bob's came last, then alice's on
    // the key, then her last one on the platform authenticator.
    EXPECT_EQ(newest_first, (std::vector<Bytes>{bobs.id, on_key.id, on_platform.back()}));
    const auto alices = control::discoverable_credential("example.com", bytes("alice"));
    ASSERT_TRUE(alices);
    EXPECT_EQ(alices->credential_id, on_key.id);
    // Without a user handle the lookup spans the relying party's users, so bob's later
    // registration wins. With alice's handle it skips his and returns the one on the key.
    EXPECT_EQ(control::discoverable_credential("example.com")->credential_id, bobs.id);
    EXPECT_FALSE(control::discoverable_credential("example.com", bytes("carol")));
    EXPECT_FALSE(control::discoverable_credential("other.example", bytes("alice")));

    // With the key go its credentials, and the user's next newest, on the platform authenticator,
    // becomes the answer.
    ASSERT_TRUE(control::remove_authenticator("usb-2"));
    EXPECT_EQ(control::discoverable_credential("example.com", bytes("alice"))->credential_id, on_platform.back());

    // Given another user handle, a credential is that user's, in the order it came.
    control::CredentialProperties renamed;
    renamed.user_handle = bytes("bob");
    // Moving the credential to bob's handle on "internal-1" collides with the one bob has there,
    // and one user keeps one discoverable credential per authenticator. With the key's credential
    // gone as well, a single credential is left.
    ASSERT_TRUE(control::set_credential_properties(on_platform.back(), renamed));  // replaces bob's
    EXPECT_FALSE(control::discoverable_credential("example.com", bytes("alice")));
    EXPECT_EQ(control::discoverable_credential("example.com", bytes("bob"))->credential_id, on_platform.back());
    EXPECT_EQ(control::credentials().size(), 1u);
}

// The user entity's name and the bound display name are kept, and the
// relying party's signals change a user's credentials on every authenticator.
TEST_F(UsersChoice, NamesAreKeptAndSignalsChangeOnlyThatUsersCredentials) {
    control::NextRegistration bound;
    // Applies to the first registration alone. The second, on the key, falls back to the display
    // name in the user entity, which make() fills with the plain name.
    bound.user_display_name = "Alice A.";
    control::bind_next_registration(bound);
    const Made first = make("alice");
    const Made second = make_on("usb-2", "alice");
    const Made bobs = make("bob");
    // The same user handle under another relying party. It must come through each signal
    // untouched, which shows that they match on relying party and handle together.
    control::NewCredential other_party;
    other_party.credential_id = Bytes(16, 0x51);
    other_party.rp_id = "other.example";
    other_party.user_handle = bytes("alice");
    other_party.resident = true;
    other_party.user_name = "alice";
    // Passing true includes the private keys in the listing. Any valid key serves, as this
    // credential never signs in the test; the list is not empty after three registrations.
    other_party.private_key = *control::credentials(true).front().private_key;
    control::add_credential(other_party);
    // Not discoverable: Chromium's signals reach it too, by the user handle it keeps.
    control::NewCredential not_discoverable = other_party;
    not_discoverable.credential_id = Bytes(16, 0x52);
    not_discoverable.rp_id = "example.com";
    not_discoverable.resident = false;
    not_discoverable.authenticator = "usb-2";
    control::add_credential(not_discoverable);
    EXPECT_EQ(control::credential(first.id)->user_name, "alice");
    EXPECT_EQ(control::credential(first.id)->user_display_name, "Alice A.");
    EXPECT_EQ(control::credential(second.id)->user_display_name, "alice");  // the entity's own

    // Three are changed: the first on the platform authenticator, the second on the key and the
    // one that is not discoverable. bob's and the other party's keep their names.
    EXPECT_EQ(control::set_user_details("example.com", bytes("alice"), "alice@new", "Alice New"), 3u);
    for (const Bytes &id : {first.id, second.id, not_discoverable.credential_id}) {
        EXPECT_EQ(control::credential(id)->user_name, "alice@new");
        EXPECT_EQ(control::credential(id)->user_display_name, "Alice New");
    }
    EXPECT_EQ(control::credential(bobs.id)->user_name, "bob");
    EXPECT_EQ(control::credential(other_party.credential_id)->user_name, "alice");
    // An unknown user is no error; the count of changed credentials is simply zero.
    EXPECT_EQ(control::set_user_details("example.com", bytes("carol"), "c", "C"), 0u);

    // Names the credentials to keep and returns the ids it removed. Listing bob's id has no effect
    // on the result, since just alice's credentials are considered.
    EXPECT_EQ(control::remove_credentials_except("example.com", bytes("alice"), {second.id, bobs.id}),
              (std::vector<Bytes>{first.id, not_discoverable.credential_id}));
    // An empty list keeps nothing, so it removes whatever alice has left at this relying party.
    EXPECT_EQ(control::remove_credentials_except("example.com", bytes("alice"), {}), (std::vector<Bytes>{second.id}));
    EXPECT_TRUE(control::credential(bobs.id));
    EXPECT_TRUE(control::credential(other_party.credential_id));
    EXPECT_EQ(control::credentials().size(), 2u);
    // Removed credentials are gone for assertions too, not merely hidden from discovery: the same
    // ids in an allow list find nothing.
    EXPECT_EQ(sign({first.id, second.id}).result, NTE_NOT_FOUND);
}

// An authenticator added with nothing said about backup makes credentials
// that are neither backup eligible nor backed up, as WebDriver's default.
TEST_F(UsersChoice, AnAddedAuthenticatorsBackupDefaultIsOff) {
    const std::string added = control::add_authenticator(control::AuthenticatorOptions{WEBAUTHN_CTAP_TRANSPORT_NFC});
    const Made made = make_on(added, "alice");
    ASSERT_EQ(made.result, S_OK);
    // BE | BS is 0x18, so this tests both bits at once and ignores the others in the byte, such as
    // user presence and verification.
    EXPECT_EQ(made.authenticator_data[FLAGS] & (BE | BS), 0);
    EXPECT_FALSE(control::credential(made.id)->backup_eligible);
}

// Authenticators unplugged and plugged in while other threads register and
// sign: every ceremony either fails as a missing authenticator makes it fail
// or succeeds whole, with the credential its holder signed.
TEST_F(UsersChoice, AuthenticatorsComeAndGoDuringCeremonies) {
    // The ceremony threads count what goes wrong instead of asserting, and the count is checked
    // once after they have all been joined.
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread churn([&] {
        // At most 150 rounds; `stop` ends the loop early once the ceremonies are done.
        for (int round = 0; round < 150 && !stop; ++round) {
            const std::string added =
                control::add_authenticator(control::AuthenticatorOptions{WEBAUTHN_CTAP_TRANSPORT_USB});
            std::this_thread::yield();
            control::remove_authenticator(added);
            // Round 0 removes "usb-2" and round 10 removes "internal-1". Later attempts find them
            // gone, and the result is ignored. From then on a ceremony can find just the key that
            // is briefly plugged in, if any.
            if (round % 10 == 0) control::remove_authenticator(round % 20 == 0 ? "usb-2" : "internal-1");
        }
    });
    std::vector<std::thread> ceremonies;
    for (int t = 0; t < 4; ++t) {
        ceremonies.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                // A user of its own for each ceremony, such as "t2-17", so no registration
                // replaces the credential another is about to sign with.
                const std::string user = "t" + std::to_string(t) + "-" + std::to_string(i);
                const Made made = make(user);
                if (made.result != S_OK) {
                    // With no authenticator present at that moment the registration times out,
                    // which is expected. Other errors count as failures.
                    if (made.result != TIMED_OUT) ++failures;
                    continue;
                }
                // The holder may have been unplugged since the registration. Then NTE_NOT_FOUND is
                // acceptable, but a success has to return exactly this credential and this user.
                const Signed signed_in = sign({made.id});
                if (signed_in.result == S_OK) {
                    if (signed_in.credential_id != made.id || signed_in.user_id != bytes(user)) ++failures;
                } else if (signed_in.result != NTE_NOT_FOUND) {
                    ++failures;
                }
                // The routing is kept per thread, so this is the assertion just made whatever the
                // other threads do in between.
                const auto routed = control::last_routing();
                if (signed_in.result == S_OK &&
                    std::none_of(routed.begin(), routed.end(), [](const auto &s) { return s.reason == "chosen"; })) {
                    ++failures;
                }
            }
        });
    }
    // The order matters: the ceremonies finish while authenticators still come and go, then the
    // churn is told to stop and joined. The checks below thus read a state that no thread is
    // changing.
    for (auto &thread : ceremonies) thread.join();
    stop = true;
    churn.join();
    EXPECT_EQ(failures, 0);
    // What is held belongs to an authenticator still present.
    const auto present = control::authenticators();
    // Catches a credential stored for an authenticator that was removed in the middle of its
    // registration.
    for (const auto &held : control::credentials()) {
        EXPECT_TRUE(std::any_of(present.begin(), present.end(), [&](const auto &a) { return a.id == held.authenticator; }));
    }
}

}  // namespace
