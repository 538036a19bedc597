// Extensions through the platform's own calls: which credential an assertion
// finds under credProtect and an AppID, which authenticator a registration
// that requires a large blob goes to, and the authenticator data's extension
// map and flag as the ceremony returns them.
#include <gtest/gtest.h>

#include <string>

#include "authenticator/crypto.h"
#include "tests/cpp/linux/ceremony_calls.h"
#include "winplat/control.h"
#include "winplat/webauthn_control.h"

namespace {

namespace control = winplat::webauthn;
using ceremony_calls::Assertion;
using ceremony_calls::Bytes;
using ceremony_calls::Registration;

// Authenticator data begins with the 32-byte SHA-256 hash of the relying party id, which puts the
// flags byte at index 32.
constexpr std::size_t FLAGS = 32;
// Bits of that byte: UV says the user was verified, ED that an extension map follows.
constexpr std::uint8_t UV = 0x04, ED = 0x80;

class ExtensionCeremonies : public testing::Test {
protected:
    void SetUp() override { winplat::reset(); }
    void TearDown() override {
        // Checked before reset() so that a misuse recorded during the test is still there to be
        // seen.
        EXPECT_TRUE(winplat::misuses().empty());
        winplat::reset();
    }

    // A discoverable credential on the USB key with this credProtect policy.
    Bytes protected_credential(int policy, const char *user = "alice") {
        control::NextRegistration bound;
        bound.attachment = control::Attachment::cross_platform;
        // A discoverable credential is needed because some tests sign with an empty allow list,
        // which can find no other kind.
        bound.resident_key = control::ResidentKey::required;
        bound.cred_protect = policy;
        control::bind_next_registration(bound);
        Registration request;
        request.user = user;
        const auto made = ceremony_calls::make(request);
        EXPECT_EQ(made.result, S_OK);
        // The policy is returned in the extension map, so the flag must be set even for policy 1.
        EXPECT_EQ(made.authenticator_data[FLAGS] & ED, ED);
        return made.id;
    }
};

// Without user verification, as CTAP 2.1 applies each policy; verified, every one signs.
TEST_F(ExtensionCeremonies, CredProtectDecidesWhatAnUnverifiedAssertionFinds) {
    struct Case {
        int policy;
        bool found_by_empty_list;
        bool found_by_id;
    };
    // Policy 1 is found either way, policy 2 only when the request names its id, and policy 3 not
    // at all until the user is verified.
    for (const Case &c : {Case{1, true, true}, Case{2, false, true}, Case{3, false, false}}) {
        SCOPED_TRACE("policy " + std::to_string(c.policy));
        // Each round needs a log and store of its own: a credential left from policy 1 would
        // satisfy the empty-list assertion meant for policy 2.
        winplat::reset();
        const Bytes id = protected_credential(c.policy);
        ASSERT_EQ(control::credential(id)->cred_protect, c.policy);
        control::set_user_verified(false);
        EXPECT_EQ(ceremony_calls::sign(Assertion{}).result, c.found_by_empty_list ? S_OK : NTE_NOT_FOUND);
        Assertion by_id;
        by_id.allowed = {id};
        const auto named = ceremony_calls::sign(by_id);
        EXPECT_EQ(named.result, c.found_by_id ? S_OK : NTE_NOT_FOUND);
        // Under policy 3 the named assertion fails as expected, so there are no flags to look at.
        if (named.result == S_OK) {
            EXPECT_EQ(named.authenticator_data[FLAGS] & UV, 0);
        }
        // The same two requests again, now verified, show that the failures came from the policy
        // and not from a missing credential.
        control::set_user_verified(true);
        EXPECT_EQ(ceremony_calls::sign(Assertion{}).result, S_OK);
        EXPECT_EQ(ceremony_calls::sign(by_id).result, S_OK);
    }
}

TEST_F(ExtensionCeremonies, AnEmptyAllowListSkipsToTheNewestCredentialItMayUse) {
    const Bytes open = protected_credential(1, "alice");
    // Being newer, this one would be chosen first by an empty allow list. Unverified, policy 3
    // rules it out, so the search must go on to alice's instead of failing.
    protected_credential(3, "bob");  // newer, but needs verification
    control::set_user_verified(false);
    const auto signed_ = ceremony_calls::sign(Assertion{});
    ASSERT_EQ(signed_.result, S_OK);
    EXPECT_EQ(signed_.credential_id, open);
}

TEST_F(ExtensionCeremonies, EnforcedCredProtectFailsOnAnAuthenticatorWithoutIt) {
    control::AuthenticatorOptions plain;
    plain.transport = WEBAUTHN_CTAP_TRANSPORT_NFC;
    // With the USB key gone, the NFC authenticator added next is the one a cross-platform
    // registration can reach.
    ASSERT_TRUE(control::remove_authenticator("usb-2"));
    control::add_authenticator(plain);
    control::NextRegistration bound;
    bound.attachment = control::Attachment::cross_platform;
    bound.cred_protect = 2;
    bound.enforce_cred_protect = true;
    control::bind_next_registration(bound);
    EXPECT_EQ(ceremony_calls::make(Registration{}).result, NTE_NOT_SUPPORTED);
    // The refusal must come before anything is stored.
    EXPECT_TRUE(control::credentials().empty());
    bound.enforce_cred_protect = false;  // asked, not enforced: made without a policy
    // Bound again because a binding serves one registration, and the refused one has had its turn.
    control::bind_next_registration(bound);
    const auto made = ceremony_calls::make(Registration{});
    ASSERT_EQ(made.result, S_OK);
    EXPECT_EQ(made.authenticator_data[FLAGS] & ED, 0);
    // Policy 2 was asked for, but the credential holds 1, the policy without restrictions.
    EXPECT_EQ(control::credential(made.id)->cred_protect, 1);
}

TEST_F(ExtensionCeremonies, ARegistrationRequiringALargeBlobGoesOnlyWhereOneCanBeKept) {
    control::NextRegistration bound;
    // No attachment is bound, so the large blob requirement alone has to steer the registration
    // away from the platform authenticator.
    bound.large_blob = control::LargeBlobSupport::required;
    bound.resident_key = control::ResidentKey::required;
    control::bind_next_registration(bound);
    const auto made = ceremony_calls::make(Registration{});
    ASSERT_EQ(made.result, S_OK);
    EXPECT_EQ(control::credential(made.id)->authenticator, "usb-2") << "the platform authenticator has no large blobs";
    EXPECT_TRUE(control::credential(made.id)->large_blob_key);
    ASSERT_TRUE(control::remove_authenticator("usb-2"));
    control::bind_next_registration(bound);
    // The platform authenticator is still present but cannot qualify, and the call ends as a
    // timeout, not as unsupported.
    EXPECT_EQ(ceremony_calls::make(Registration{}).result, HRESULT_FROM_WIN32(ERROR_TIMEOUT));
}

// A U2F-era credential, held under its AppID as its relying party.
TEST_F(ExtensionCeremonies, AnAppIdFindsTheU2fCredentialAndSignsWithItsHash) {
    const std::string app_id = "https://example.com/appid.json";
    // Made just to obtain a valid private key. Its relying party differs from the one the
    // assertion uses, so this credential cannot be what the assertion finds.
    Registration elsewhere;
    elsewhere.rp_id = u"other.example";
    ASSERT_EQ(ceremony_calls::make(elsewhere).result, S_OK);
    control::NewCredential u2f;
    u2f.credential_id = Bytes{0xAA, 0xBB};
    u2f.rp_id = app_id;
    // Passing true asks for the private keys along with the credentials; the optional is
    // dereferenced, so the key has to be there.
    u2f.private_key = *control::credentials(true)[0].private_key;
    u2f.authenticator = "usb-2";
    control::add_credential(u2f);

    Assertion request;
    request.allowed = {u2f.credential_id};
    request.u2f_app_id = u"https://example.com/appid.json";  // as the record carries it
    const auto signed_ = ceremony_calls::sign(request);
    ASSERT_EQ(signed_.result, S_OK);
    EXPECT_EQ(signed_.used_app_id, TRUE);
    const auto app_id_hash = winplat::authenticator::sha256(app_id.data(), app_id.size());
    // The first 32 bytes must be the hash of the AppID, since that is the relying party the
    // credential is held under.
    EXPECT_EQ(Bytes(signed_.authenticator_data.begin(), signed_.authenticator_data.begin() + 32),
              Bytes(app_id_hash.begin(), app_id_hash.end()));
    EXPECT_EQ(control::last_outcome()->extensions.appid, true);

    // Bound instead, as the kit binds it; without it the rp id alone finds nothing.
    control::NextAssertion bound;
    bound.appid = app_id;
    control::bind_next_assertion(bound);
    // Removed from the record, so the first of the two calls below can succeed only through the
    // binding. That call uses the binding up, and the second, identical one finds nothing.
    request.u2f_app_id = nullptr;
    EXPECT_EQ(ceremony_calls::sign(request).result, S_OK);
    EXPECT_EQ(ceremony_calls::sign(request).result, NTE_NOT_FOUND);
}

// The counterpart of the test above: the AppID is offered, but the credential already belongs to
// the request's own relying party, so both the record and the outcome must say that the AppID was
// not used.
TEST_F(ExtensionCeremonies, AnAppIdIsUnusedWhenTheRpIdFindsTheCredential) {
    ASSERT_EQ(ceremony_calls::make(Registration{}).result, S_OK);
    Assertion request;
    request.allowed = {control::credentials()[0].credential_id};
    request.u2f_app_id = u"https://example.com/appid.json";
    const auto signed_ = ceremony_calls::sign(request);
    ASSERT_EQ(signed_.result, S_OK);
    EXPECT_EQ(signed_.used_app_id, FALSE);
    EXPECT_EQ(control::last_outcome()->extensions.appid, false);
}

}  // namespace
