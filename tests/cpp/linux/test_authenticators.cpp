// Several authenticators, as a Windows PC has them: which one a ceremony
// goes to, what it makes and signs with, and what a client binds to one
// ceremony on its own thread.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>
#include <optional>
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

// Authenticator data begins with the 32-byte SHA-256 hash of the relying party id, so the flags
// byte is at index 32.
constexpr std::size_t FLAGS = 32;
// Bits of the flags byte as WebAuthn defines them: user verified, backup eligible and backed up.
constexpr std::uint8_t UV = 0x04, BE = 0x08, BS = 0x10;

// A registration as the module sends it, with the request fields a test varies.
struct Request {
    std::string user = "alice";
    DWORD attachment = WEBAUTHN_AUTHENTICATOR_ATTACHMENT_ANY;
    std::vector<std::u16string> hints;
    std::vector<Bytes> excluded;
};

// Differs from a default request only in its user, so that a test can register someone other than
// alice.
Request for_user(const char *name) {
    Request request;
    request.user = name;
    return request;
}

struct Made {
    HRESULT result = E_FAIL;
    Bytes id;
    Bytes authenticator_data;
    DWORD transport = 0;
};

// Turns the request into the API's structures, makes the call and copies out the result. Those
// structures borrow from the request, from rp_id and from locals here, so all of these must last
// until the call returns.
Made make(const Request &request, const std::u16string &rp_id = u"example.com") {
    WEBAUTHN_RP_ENTITY_INFORMATION rp{1, rp_id.c_str(), u"Quillet", nullptr};
    Bytes user_id(request.user.begin(), request.user.end());
    WEBAUTHN_USER_ENTITY_INFORMATION user{1, static_cast<DWORD>(user_id.size()), user_id.data(), u"u", nullptr, u"u"};
    WEBAUTHN_COSE_CREDENTIAL_PARAMETER es256{1, u"public-key", -7};
    WEBAUTHN_COSE_CREDENTIAL_PARAMETERS parameters{1, &es256};
    Bytes client_data_bytes(32, 0xEE);
    WEBAUTHN_CLIENT_DATA client_data{1, 32, client_data_bytes.data(), u"SHA-256"};
    std::vector<WEBAUTHN_CREDENTIAL_EX> excluded;
    std::vector<WEBAUTHN_CREDENTIAL_EX *> excluded_pointers;
    for (const Bytes &id : request.excluded) {
        // The const_cast only satisfies the field's type; the id's bytes stay in the request and
        // are not copied.
        excluded.push_back(WEBAUTHN_CREDENTIAL_EX{1, static_cast<DWORD>(id.size()), const_cast<BYTE *>(id.data()),
                                                  u"public-key", 0});
    }
    // A loop of its own, because push_back may move the elements of excluded. Pointers taken while
    // it was still growing could be left dangling.
    for (auto &credential : excluded) excluded_pointers.push_back(&credential);
    // The list holds pointers to credentials, not the credentials themselves, hence the two
    // vectors. An empty request gives a count of 0 and a null pointer.
    WEBAUTHN_CREDENTIAL_LIST exclude{static_cast<DWORD>(excluded_pointers.size()),
                                     excluded_pointers.empty() ? nullptr : excluded_pointers.data()};
    std::vector<LPCWSTR> hints;
    // The order of the hints is kept, which the FirstHintThatFits case depends on.
    for (const auto &hint : request.hints) hints.push_back(hint.c_str());
    WEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS options{};
    options.dwVersion = 9;
    options.dwTimeoutMilliseconds = 120000;
    options.dwAuthenticatorAttachment = request.attachment;
    options.dwUserVerificationRequirement = WEBAUTHN_USER_VERIFICATION_REQUIREMENT_REQUIRED;
    options.pExcludeCredentialList = &exclude;
    options.cCredentialHints = static_cast<DWORD>(hints.size());
    options.ppwszCredentialHints = hints.empty() ? nullptr : hints.data();
    PWEBAUTHN_CREDENTIAL_ATTESTATION record = nullptr;
    Made made;
    made.result = WebAuthNAuthenticatorMakeCredential(nullptr, &rp, &user, &parameters, &client_data, &options, &record);
    // When no record came back, the id and data stay empty and the transport stays 0, while result
    // still tells what the call returned.
    if (record != nullptr) {
        made.id.assign(record->pbCredentialId, record->pbCredentialId + record->cbCredentialId);
        made.authenticator_data.assign(record->pbAuthenticatorData,
                                       record->pbAuthenticatorData + record->cbAuthenticatorData);
        made.transport = record->dwUsedTransport;
        WebAuthNFreeCredentialAttestation(record);
    }
    return made;
}

struct Signed {
    HRESULT result = E_FAIL;
    Bytes authenticator_data;
    Bytes user_id;
    DWORD transport = 0;
};

// Asks for an assertion by one credential, or by a discoverable one when the id is empty. The
// result also carries the user id and transport, by which tests tell who signed and with what.
Signed sign(const Bytes &credential_id, const std::u16string &rp_id = u"example.com") {
    Bytes challenge{1, 2, 3};
    WEBAUTHN_CLIENT_DATA client_data{1, static_cast<DWORD>(challenge.size()), challenge.data(), u"SHA-256"};
    Bytes id = credential_id;
    WEBAUTHN_CREDENTIAL credential{1, static_cast<DWORD>(id.size()), id.empty() ? nullptr : id.data(), u"public-key"};
    WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS options{};
    options.dwVersion = 9;
    options.dwUserVerificationRequirement = WEBAUTHN_USER_VERIFICATION_REQUIREMENT_REQUIRED;
    // An empty id leaves the zeroed list in place, which is an empty allow list.
    if (!id.empty()) options.CredentialList = WEBAUTHN_CREDENTIALS{1, &credential};
    PWEBAUTHN_ASSERTION assertion = nullptr;
    Signed out;
    out.result = WebAuthNAuthenticatorGetAssertion(nullptr, rp_id.c_str(), &client_data, &options, &assertion);
    if (assertion != nullptr) {
        out.authenticator_data.assign(assertion->pbAuthenticatorData,
                                      assertion->pbAuthenticatorData + assertion->cbAuthenticatorData);
        out.user_id.assign(assertion->pbUserId, assertion->pbUserId + assertion->cbUserId);
        out.transport = assertion->dwUsedTransport;
        WebAuthNFreeAssertion(assertion);
    }
    return out;
}

// A credential that does not exist gives "(none)", so a comparison with an authenticator's id
// fails with a readable message instead of reading an empty optional.
std::string holder(const Bytes &credential_id) {
    const auto held = control::credential(credential_id);
    return held ? held->authenticator : std::string("(none)");
}

class Authenticators : public testing::Test {
protected:
    void SetUp() override { winplat::reset(); }
    void TearDown() override {
        // Runs after each test of this fixture and of those derived from it, so a recorded misuse
        // fails a test whose own checks passed. It is read before the reset, while the state the
        // test left is still there.
        EXPECT_TRUE(winplat::misuses().empty());
        winplat::reset();
    }
};

// Other tests rely on these ids. An id is the transport's name and a running number, so the next
// authenticator added is number 3, such as "hybrid-3" or "nfc-3".
TEST_F(Authenticators, AfterResetAPlatformAuthenticatorAndAUsbKeyArePresent) {
    const auto present = control::authenticators();
    ASSERT_EQ(present.size(), 2u);
    EXPECT_EQ(present[0].id, "internal-1");
    EXPECT_EQ(present[0].options.transport, WEBAUTHN_CTAP_TRANSPORT_INTERNAL);
    EXPECT_EQ(present[1].id, "usb-2");
    EXPECT_EQ(present[1].options.transport, WEBAUTHN_CTAP_TRANSPORT_USB);
}

// Where a registration goes, by the request's attachment and hints, as
// Windows' dialog offers it; "" when none fits and the dialog times out.
struct RoutingCase {
    // Becomes the last part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char *name;
    DWORD attachment;
    std::vector<std::u16string> hints;
    bool usb_key_present;
    const char *goes_to;
};

class RegistrationRouting : public Authenticators, public testing::WithParamInterface<RoutingCase> {};

TEST_P(RegistrationRouting, GoesWhereTheDialogWouldSendIt) {
    const RoutingCase &c = GetParam();
    // Added before the USB key may be removed, and present in all cases, so a case without the key
    // still has a cross-platform authenticator to go to.
    control::add_authenticator(control::AuthenticatorOptions{WEBAUTHN_CTAP_TRANSPORT_HYBRID});  // "hybrid-3"
    if (!c.usb_key_present) {
        ASSERT_TRUE(control::remove_authenticator("usb-2"));
    }
    Request request;
    request.attachment = c.attachment;
    request.hints = c.hints;
    const Made made = make(request);
    if (std::string(c.goes_to).empty()) {
        EXPECT_EQ(made.result, HRESULT_FROM_WIN32(ERROR_TIMEOUT));
        EXPECT_TRUE(control::credentials().empty());
        return;
    }
    ASSERT_EQ(made.result, S_OK);
    EXPECT_EQ(holder(made.id), c.goes_to);
}

// The cases fix an order of precedence. Attachment beats hints, an unknown hint is passed over for
// the next one, and a hint that no authenticator fits is ignored: "security-key" without a key
// goes to internal-1, as with no hint at all. Between the two cross-platform authenticators, the
// USB key comes before the hybrid one.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationRouting,
    testing::Values(
        RoutingCase{"NothingAsked", WEBAUTHN_AUTHENTICATOR_ATTACHMENT_ANY, {}, true, "internal-1"},
        RoutingCase{"Platform", WEBAUTHN_AUTHENTICATOR_ATTACHMENT_PLATFORM, {}, true, "internal-1"},
        RoutingCase{"CrossPlatform", WEBAUTHN_AUTHENTICATOR_ATTACHMENT_CROSS_PLATFORM, {}, true, "usb-2"},
        RoutingCase{"SecurityKeyHint", WEBAUTHN_AUTHENTICATOR_ATTACHMENT_ANY, {u"security-key"}, true, "usb-2"},
        RoutingCase{"HybridHint", WEBAUTHN_AUTHENTICATOR_ATTACHMENT_ANY, {u"hybrid"}, true, "hybrid-3"},
        RoutingCase{"FirstHintThatFits", WEBAUTHN_AUTHENTICATOR_ATTACHMENT_ANY, {u"unknown", u"hybrid", u"security-key"},
                    true, "hybrid-3"},
        RoutingCase{"ClientDeviceHint", WEBAUTHN_AUTHENTICATOR_ATTACHMENT_ANY, {u"client-device"}, true, "internal-1"},
        RoutingCase{"AttachmentOverHint", WEBAUTHN_AUTHENTICATOR_ATTACHMENT_PLATFORM, {u"security-key"}, true,
                    "internal-1"},
        RoutingCase{"CrossPlatformWithoutKey", WEBAUTHN_AUTHENTICATOR_ATTACHMENT_CROSS_PLATFORM, {}, false, "hybrid-3"},
        RoutingCase{"SecurityKeyHintWithoutKey", WEBAUTHN_AUTHENTICATOR_ATTACHMENT_ANY, {u"security-key"}, false,
                    "internal-1"}),
    [](const testing::TestParamInfo<RoutingCase> &info) { return std::string(info.param.name); });

// Covers two ways to find nothing: an authenticator is present but has the wrong attachment, and
// then none is present at all.
TEST_F(Authenticators, NoneFittingTimesOutAsTheDialogWould) {
    ASSERT_TRUE(control::remove_authenticator("usb-2"));
    Request request;
    request.attachment = WEBAUTHN_AUTHENTICATOR_ATTACHMENT_CROSS_PLATFORM;
    EXPECT_EQ(make(request).result, HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    ASSERT_TRUE(control::remove_authenticator("internal-1"));
    EXPECT_EQ(make(Request{}).result, HRESULT_FROM_WIN32(ERROR_TIMEOUT));
}

// An excluded credential stops only the authenticator that holds it: a
// user with a platform passkey can still add a security key, which the
// dialog then offers.
TEST_F(Authenticators, AnExcludedCredentialBlocksOnlyItsHolder) {
    // With nothing asked for, this goes to internal-1, so that is the holder the later requests
    // exclude.
    const Made platform = make(Request{});
    ASSERT_EQ(platform.result, S_OK);
    Request again;
    again.excluded = {Bytes(16, 0x77), platform.id};  // not only the last entry counts
    again.attachment = WEBAUTHN_AUTHENTICATOR_ATTACHMENT_PLATFORM;
    EXPECT_EQ(make(again).result, NTE_EXISTS);
    // The exclusions are unchanged. Only the wider attachment lets the request move on from
    // internal-1 to the USB key.
    again.attachment = WEBAUTHN_AUTHENTICATOR_ATTACHMENT_ANY;
    const Made key = make(again);
    ASSERT_EQ(key.result, S_OK);
    EXPECT_EQ(holder(key.id), "usb-2");
    // Now both authenticators hold an excluded credential. The answer is NTE_EXISTS and not the
    // timeout given when none fits, and the unknown id between the two changes nothing.
    again.excluded = {key.id, Bytes(16, 0x77), platform.id};
    EXPECT_EQ(make(again).result, NTE_EXISTS);
    // One credential on each authenticator: the refused registrations stored nothing.
    EXPECT_EQ(control::credentials().size(), 2u);
}

// CTAP 2.1: a discoverable credential replaces the one the same
// authenticator held for the same relying party and user.
TEST_F(Authenticators, ADiscoverableCredentialReplacesTheSameUsersOnThatAuthenticator) {
    // Registers alice on internal-1. The next two registrations each differ from it in one part of
    // the key, the user or the relying party, so neither may replace it.
    const Made first = make(Request{});
    const Made other_user = make(for_user("bob"));
    const Made other_party = make(Request{}, u"other.example");
    Request on_key;
    on_key.attachment = WEBAUTHN_AUTHENTICATOR_ATTACHMENT_CROSS_PLATFORM;
    control::NextRegistration discoverable;
    discoverable.resident_key = control::ResidentKey::required;
    // The binding is used up by this thread's next registration, so it must come right before the
    // one on the key. It makes that credential discoverable as well; otherwise its survival would
    // say nothing about replacement being kept to one authenticator.
    control::bind_next_registration(discoverable);
    const Made key = make(on_key);
    // Same user, relying party and authenticator as first, so this is the one that replaces it.
    const Made second = make(Request{});
    for (const Made *made : {&first, &other_user, &other_party, &key, &second}) ASSERT_EQ(made->result, S_OK);

    EXPECT_EQ(sign(first.id).result, NTE_NOT_FOUND);
    EXPECT_FALSE(control::credential(first.id));
    for (const Made *kept : {&other_user, &key, &second}) EXPECT_EQ(sign(kept->id).result, S_OK);
    EXPECT_EQ(sign(other_party.id, u"other.example").result, S_OK);
    // Five were made and first was replaced, which leaves four.
    EXPECT_EQ(control::credentials().size(), 4u);
}

TEST_F(Authenticators, ASecurityKeyMakesADiscoverableCredentialOnlyWhenAsked) {
    struct Case {
        std::optional<control::ResidentKey> resident_key;
        bool resident_keys;
        bool discoverable;
    };
    // The fields are what the client asks for, whether the key can keep such credentials, and
    // whether the result is discoverable. Saying nothing counts as discouraged, and preferred
    // falls back to an ordinary credential on a key that cannot keep one.
    for (const Case c : {Case{std::nullopt, true, false}, Case{control::ResidentKey::discouraged, true, false},
                         Case{control::ResidentKey::preferred, true, true}, Case{control::ResidentKey::required, true, true},
                         Case{control::ResidentKey::preferred, false, false}}) {
        // Each case starts afresh, then swaps the standard USB key for one with the wanted
        // ability. Without the reset, keys from earlier cases would still be there to answer.
        winplat::reset();
        control::remove_authenticator("usb-2");
        control::AuthenticatorOptions key{WEBAUTHN_CTAP_TRANSPORT_USB};
        key.resident_keys = c.resident_keys;
        control::add_authenticator(key);
        control::NextRegistration bound;
        // The request itself leaves the attachment open and would go to internal-1; the bound
        // attachment is what sends it to the key.
        bound.attachment = Attachment::cross_platform;
        bound.resident_key = c.resident_key;
        control::bind_next_registration(bound);
        const Made made = make(Request{});
        ASSERT_EQ(made.result, S_OK);
        EXPECT_EQ(control::credential(made.id)->resident, c.discoverable);
    }
    // A key that cannot keep one is not offered a request that requires one.
    control::NextRegistration bound;
    bound.attachment = Attachment::cross_platform;
    bound.resident_key = control::ResidentKey::required;
    // The key here is the one left by the last case above, which has resident_keys false. That
    // case must stay last, or this check would meet a key that can serve the request.
    control::bind_next_registration(bound);
    EXPECT_EQ(make(Request{}).result, HRESULT_FROM_WIN32(ERROR_TIMEOUT));
}

// The authenticator's backup defaults and user verification show in what it
// makes and signs; an assertion is made by the holder, never another.
TEST_F(Authenticators, EachAuthenticatorMakesAndSignsWithItsOwnProperties) {
    // With the USB key gone, the NFC one added below is the only cross-platform authenticator, so
    // the request for that attachment can go nowhere else. Its number is 3: the number freed here
    // is not given out again.
    control::remove_authenticator("usb-2");
    control::AuthenticatorOptions synced{WEBAUTHN_CTAP_TRANSPORT_NFC};
    synced.backup_eligible = true;
    synced.backup_state = true;
    synced.user_verified = false;
    const std::string key_id = control::add_authenticator(synced);
    EXPECT_EQ(key_id, "nfc-3");

    const Made platform = make(Request{});
    Request cross;
    cross.attachment = WEBAUTHN_AUTHENTICATOR_ATTACHMENT_CROSS_PLATFORM;
    const Made key = make(cross);
    ASSERT_EQ(platform.result, S_OK);
    ASSERT_EQ(key.result, S_OK);
    // The mask is 0x04 | 0x08 | 0x10 = 0x1C, which hides the other flags. The platform credential
    // must give 0x04, and the key's, on the next line, 0x18.
    EXPECT_EQ(platform.authenticator_data[FLAGS] & (UV | BE | BS), UV);
    EXPECT_EQ(key.authenticator_data[FLAGS] & (UV | BE | BS), BE | BS);
    EXPECT_EQ(key.transport, WEBAUTHN_CTAP_TRANSPORT_NFC);

    // Signing names only the credential, so the flags and transport that come back show which
    // authenticator was used.
    const Signed by_key = sign(key.id);
    ASSERT_EQ(by_key.result, S_OK);
    EXPECT_EQ(by_key.authenticator_data[FLAGS] & (UV | BE | BS), BE | BS);
    EXPECT_EQ(by_key.transport, WEBAUTHN_CTAP_TRANSPORT_NFC);
    const Signed by_platform = sign(platform.id);
    ASSERT_EQ(by_platform.result, S_OK);
    EXPECT_EQ(by_platform.authenticator_data[FLAGS] & (UV | BE | BS), UV);
    EXPECT_EQ(by_platform.transport, WEBAUTHN_CTAP_TRANSPORT_INTERNAL);

    // Removed with its authenticator, the key's credential is gone.
    ASSERT_TRUE(control::remove_authenticator(key_id));
    EXPECT_EQ(sign(key.id).result, NTE_NOT_FOUND);
    // Only the platform credential is left. Removing the same authenticator a second time reports
    // false.
    EXPECT_EQ(control::credentials().size(), 1u);
    EXPECT_FALSE(control::remove_authenticator(key_id));
}

// What a client binds reaches only its own thread's next ceremony, once,
// and the credential has its user handle from the start.
TEST_F(Authenticators, ABoundRequestIsThisThreadsNextCeremonysOnly) {
    // This binding stays pending while another thread registers, and is meant for the registration
    // this thread makes afterwards.
    control::NextRegistration bound;
    bound.user_id = Bytes{'h', 'a', 'n', 'd', 'l', 'e'};
    bound.attachment = Attachment::cross_platform;
    control::bind_next_registration(bound);

    Made elsewhere;
    // Joined at once, so elsewhere is completely written before it is read, and bob's registration
    // is certain to run while the binding is still pending.
    std::thread([&] { elsewhere = make(for_user("bob")); }).join();
    ASSERT_EQ(elsewhere.result, S_OK);
    EXPECT_EQ(holder(elsewhere.id), "internal-1");
    EXPECT_EQ(control::credential(elsewhere.id)->user_handle, (Bytes{'b', 'o', 'b'}));

    const Made mine = make(Request{});
    ASSERT_EQ(mine.result, S_OK);
    EXPECT_EQ(holder(mine.id), "usb-2");
    // The request names alice, so this handle can only have come from the binding. The signature
    // below must return the same one.
    EXPECT_EQ(control::credential(mine.id)->user_handle, (Bytes{'h', 'a', 'n', 'd', 'l', 'e'}));
    EXPECT_EQ(sign(mine.id).user_id, (Bytes{'h', 'a', 'n', 'd', 'l', 'e'}));

    const Made next = make(for_user("carol"));
    EXPECT_EQ(holder(next.id), "internal-1");  // used up
    // Bound again and then cleared before any ceremony. The registration that follows goes to
    // internal-1, as if nothing had been bound.
    control::bind_next_registration(bound);
    control::clear_bound_requests();
    EXPECT_EQ(holder(make(for_user("dave")).id), "internal-1");
}

// Memory that ends where a page nobody may read begins: a read past what
// was placed at its end faults at once, whatever lies beyond in the heap.
class GuardedEnd {
public:
    // Maps two pages and closes the second to all access. The size must not exceed one page, or
    // at() would point before the mapping.
    explicit GuardedEnd(std::size_t size) : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
        pages_ = static_cast<char *>(mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                                          -1, 0));
        // The mapping is checked first, so mprotect never works on a failed address. Aborting is
        // all a constructor can do here, since GoogleTest's ASSERT macros need a function that
        // returns void.
        if (pages_ == MAP_FAILED || mprotect(pages_ + page_, page_, PROT_NONE) != 0) std::abort();
        // With a page of 4096 bytes and a size of 96, the block starts at offset 4000 and its last
        // byte is at 4095. Byte 96 of the block is then the first one of the closed page.
        at_ = pages_ + page_ - size;
    }
    ~GuardedEnd() { munmap(pages_, 2 * page_); }
    // A copy would unmap the same pages a second time.
    GuardedEnd(const GuardedEnd &) = delete;
    GuardedEnd &operator=(const GuardedEnd &) = delete;
    char *at() const { return at_; }

private:
    std::size_t page_;
    char *pages_;
    char *at_;
};

// A record of every older version is only as long as that version's fields:
// nothing past them is read (version 8's hints among them).
TEST_F(Authenticators, AnOlderRecordIsReadOnlyAsFarAsItsVersionGoes) {
    using Options = WEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS;
    // Where each version's fields end: the first field of the next. Version
    // 4 ends 4 bytes past an 8-byte boundary; its record is placed on one, so
    // only version 5's BOOL could be read unseen there.
    const std::size_t ends[] = {offsetof(Options, pCancellationId),      offsetof(Options, pExcludeCredentialList),
                                offsetof(Options, dwEnterpriseAttestation), offsetof(Options, bBrowserInPrivateMode),
                                offsetof(Options, bEnablePrf),           offsetof(Options, pLinkedDevice),
                                offsetof(Options, pPRFGlobalEval),       offsetof(Options, pwszRemoteWebOrigin)};
    // Version n uses ends[n - 1], so the loop must stop at the number of entries in the array.
    for (DWORD version = 1; version <= 8; ++version) {
        SCOPED_TRACE("version " + std::to_string(version));
        const std::size_t end = ends[version - 1];
        // Rounded up so that the record, which ends at a page boundary, also starts at an aligned
        // address. With an alignment of 8, an end of 92 gives (92 + 7) / 8 * 8 = 96, and an end of
        // 96 stays 96.
        const std::size_t room_size = (end + alignof(Options) - 1) / alignof(Options) * alignof(Options);
        const GuardedEnd room(room_size);
        Options full{};
        full.dwVersion = version;
        full.dwTimeoutMilliseconds = 120000;
        full.dwUserVerificationRequirement = WEBAUTHN_USER_VERIFICATION_REQUIREMENT_PREFERRED;
        // Copies only the fields this version has. Bytes left over from the rounding keep the
        // zeros of a fresh anonymous mapping.
        std::memcpy(room.at(), &full, end);
        const auto *options = reinterpret_cast<const Options *>(room.at());

        const std::u16string rp_id = u"example.com";
        WEBAUTHN_RP_ENTITY_INFORMATION rp{1, rp_id.c_str(), u"Quillet", nullptr};
        // Users "u1" to "u8", a different one for each version, so no registration replaces the
        // one before.
        Bytes user_id{'u', static_cast<std::uint8_t>('0' + version)};
        WEBAUTHN_USER_ENTITY_INFORMATION user{1, 2, user_id.data(), u"u", nullptr, u"u"};
        WEBAUTHN_COSE_CREDENTIAL_PARAMETER es256{1, u"public-key", -7};
        WEBAUTHN_COSE_CREDENTIAL_PARAMETERS parameters{1, &es256};
        Bytes client_data_bytes(32, 0xEE);
        WEBAUTHN_CLIENT_DATA client_data{1, 32, client_data_bytes.data(), u"SHA-256"};
        PWEBAUTHN_CREDENTIAL_ATTESTATION record = nullptr;
        // A read beyond the record would end the process with a fault and not fail this check; the
        // check shows that a short record is also accepted.
        ASSERT_EQ(WebAuthNAuthenticatorMakeCredential(nullptr, &rp, &user, &parameters, &client_data, options, &record),
                  S_OK);
        WebAuthNFreeCredentialAttestation(record);
    }
}

// Forgetting every credential forgets each relying party's discoverable
// ones too: an empty allow list then finds none.
TEST_F(Authenticators, NoDiscoverableCredentialOutlivesRemovingThemAll) {
    // Two ways to forget, tried in turn. Both must leave an authenticator in place: the second
    // round registers again after the first, and signing then fails for want of a credential.
    for (void (*forget)() : {&control::remove_all_credentials, &winplat::reset}) {
        ASSERT_EQ(make(Request{}).result, S_OK);
        forget();
        // An empty id sends no allow list, so only a discoverable credential could answer. The two
        // lookups below ask the control interface the same question directly.
        EXPECT_EQ(sign(Bytes()).result, NTE_NOT_FOUND);
        EXPECT_FALSE(control::discoverable_credential("example.com"));
        EXPECT_TRUE(control::discoverable_credentials("example.com").empty());
    }
}

}  // namespace
