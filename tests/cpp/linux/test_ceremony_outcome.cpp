// What last_outcome() reports of this thread's last ceremony: the ceremony's
// own data, cleared as the next one starts, and no other thread's.
#include <gtest/gtest.h>

#include <thread>

#include "tests/cpp/linux/ceremony_calls.h"
#include "winplat/control.h"
#include "winplat/webauthn_control.h"

namespace {

namespace control = winplat::webauthn;
using ceremony_calls::Bytes;

class CeremonyOutcome : public testing::Test {
protected:
    // Resetting on both sides keeps bindings, overrides and credentials from leaking in from an
    // earlier test or out to a later one.
    void SetUp() override { winplat::reset(); }
    void TearDown() override { winplat::reset(); }
};

TEST_F(CeremonyOutcome, ARegistrationReportsTheCredentialItStored) {
    control::NextRegistration bound;
    bound.user_id = Bytes{7, 7, 7};
    bound.attachment = control::Attachment::cross_platform;
    bound.resident_key = control::ResidentKey::discouraged;
    control::bind_next_registration(bound);
    // The override changes the id in the record the caller gets, not the one stored. That makes
    // the two differ, so the test can tell which of them the outcome reports.
    control::override_next_result(control::ResultOverride{Bytes{1}, std::nullopt, std::nullopt});
    const auto made = ceremony_calls::make({});
    ASSERT_EQ(made.result, S_OK);
    ASSERT_EQ(made.id, Bytes{1});  // the record carries the override

    const auto outcome = control::last_outcome();
    ASSERT_TRUE(outcome.has_value());
    const auto stored = control::credentials();
    // Asserted before stored[0] is read, and it shows that the ceremony stored a single
    // credential.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(outcome->kind, control::CeremonyKind::registration);
    // An outcome filled from the returned record would hold {1} here and fail.
    EXPECT_EQ(outcome->credential_id, stored[0].credential_id);
    // The cross-platform attachment bound above leads to the USB key; the unbound registration in
    // the next test lands on internal-1.
    EXPECT_EQ(outcome->authenticator, "usb-2");
    EXPECT_EQ(outcome->transport, static_cast<DWORD>(WEBAUTHN_CTAP_TRANSPORT_USB));
    EXPECT_FALSE(outcome->resident);
    EXPECT_EQ(outcome->user_handle, (Bytes{7, 7, 7}));
    EXPECT_EQ(outcome->attestation_object, control::last_attestation_object());
    EXPECT_FALSE(outcome->extensions.prf.has_value());
}

TEST_F(CeremonyOutcome, AnAssertionReportsTheCredentialThatSigned) {
    ASSERT_EQ(ceremony_calls::make({}).result, S_OK);
    const Bytes id = control::credentials()[0].credential_id;
    control::CredentialProperties backed_up;
    backed_up.backup_eligible = true;
    backed_up.backup_state = true;
    // Set between the registration and the assertion, so the backup flags checked below can come
    // from nothing earlier than the signing.
    ASSERT_TRUE(control::set_credential_properties(id, backed_up));
    ASSERT_EQ(ceremony_calls::sign({}).result, S_OK);
    // What the credential is now, even once it is gone.
    ASSERT_TRUE(control::remove_authenticator("internal-1"));
    const auto outcome = control::last_outcome();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->kind, control::CeremonyKind::assertion);
    EXPECT_EQ(outcome->credential_id, id);
    EXPECT_EQ(outcome->authenticator, "internal-1");
    EXPECT_EQ(outcome->transport, static_cast<DWORD>(WEBAUTHN_CTAP_TRANSPORT_INTERNAL));
    EXPECT_TRUE(outcome->resident);
    EXPECT_EQ(outcome->user_handle, (Bytes{'a', 'l', 'i', 'c', 'e'}));
    EXPECT_TRUE(outcome->backup_eligible);
    EXPECT_TRUE(outcome->backup_state);
    // An assertion produces no attestation object, and the one from the registration before it
    // must not linger.
    EXPECT_FALSE(outcome->attestation_object.has_value());
}

// Two ways to fail: the authenticator finds no credential, and the call is refused up front. Each
// follows a successful registration, because without an earlier outcome there would be nothing to
// clear and the check would prove nothing.
TEST_F(CeremonyOutcome, AFailedCeremonyLeavesNone) {
    ASSERT_EQ(ceremony_calls::make({}).result, S_OK);
    ASSERT_TRUE(control::last_outcome().has_value());
    ceremony_calls::Assertion unknown;
    // No credential has this id, so the allow list matches nothing.
    unknown.allowed = {Bytes{9, 9}};
    EXPECT_EQ(ceremony_calls::sign(unknown).result, NTE_NOT_FOUND);
    EXPECT_FALSE(control::last_outcome().has_value());

    ASSERT_EQ(ceremony_calls::make({}).result, S_OK);
    winplat::fail_next("WebAuthNAuthenticatorMakeCredential", E_FAIL);  // refused before the authenticator runs
    EXPECT_EQ(ceremony_calls::make({}).result, E_FAIL);
    EXPECT_FALSE(control::last_outcome().has_value());
}

TEST_F(CeremonyOutcome, AnotherThreadsCeremonyLeavesThisThreadsOutcome) {
    ASSERT_EQ(ceremony_calls::make({}).result, S_OK);
    const Bytes mine = control::last_outcome()->credential_id;
    // Written in the other thread and read here after join(), which orders the two accesses, so no
    // lock is needed.
    std::optional<control::CeremonyOutcome> theirs_seen_there;
    std::thread other([&] {
        ceremony_calls::Registration request;
        request.user = "bob";
        EXPECT_EQ(ceremony_calls::make(request).result, S_OK);
        // Has to be read inside that thread, since last_outcome() answers for the thread that
        // calls it.
        theirs_seen_there = control::last_outcome();
    });
    other.join();
    ASSERT_TRUE(theirs_seen_there.has_value());
    EXPECT_NE(theirs_seen_there->credential_id, mine);
    // The other ceremony is the more recent of the two, so an outcome shared between threads would
    // give its id here.
    EXPECT_EQ(control::last_outcome()->credential_id, mine);
}

}  // namespace
