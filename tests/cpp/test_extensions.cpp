// The virtual authenticators' extensions, computed as each authenticator
// computes them, compiled in and run on both hosts (OpenSSL here, CNG on
// Windows): what a registration and an assertion store, put in the
// authenticator data and report, with the extension present or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "authenticator/cbor_writer.h"
#include "authenticator/extensions/extensions.h"
#include "authenticator/extensions/hmac_secret.h"
#include "authenticator/extensions/limits.h"
#include "tests/cpp/hex.h"

namespace {

namespace auth = winplat::authenticator;
namespace control = winplat::webauthn;
namespace cbor = winplat::authenticator::cbor;
using auth::ByteString;
using test_hex::bytes;

// The P-256 key of RFC 6979, A.2.5.
const std::array<std::uint8_t, 32> KNOWN_SCALAR = [] {
    const ByteString b = bytes("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
    std::array<std::uint8_t, 32> out{};
    std::copy(b.begin(), b.end(), out.begin());
    return out;
}();
// The copies take their length from the decoded hex, so each coordinate must decode to exactly 32
// bytes.
const auth::PublicPoint KNOWN_POINT = [] {
    const ByteString x = bytes("60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6");
    const ByteString y = bytes("7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299");
    auth::PublicPoint point;
    std::copy(x.begin(), x.end(), point.x.begin());
    std::copy(y.begin(), y.end(), point.y.begin());
    return point;
}();

// HKDF-SHA-256 of the known key's scalar, no salt, with each secret's info
// string, as Python's cryptography computes it.
const char *const WITH_UV_SECRET = "35E71502987059356AFEC76413AD6D067334B344CC9AC173F2A6BAEEBCCE7439";
const char *const WITHOUT_UV_SECRET = "E1476DF0D7E6CAF0AB1AAC384255911D032F8B67957D0EBBE38FEC4C086E15F4";
// The HMAC of 32 bytes of 7 under WITH_UV_SECRET. Together with the two secrets it pins both
// steps, from key to secret and from secret to output.
const char *const FIRST_OUTPUT_FOR_SALT_OF_SEVENS = "894BDDAF7FAB591EB7144DC3EB70F51AF32AAE8F79C015CFFD80D81B6DB019AA";

template <std::size_t N>
ByteString bytes_of(const std::array<std::uint8_t, N> &value) {
    return ByteString(value.begin(), value.end());
}

// The public point is passed along with the scalar because CNG cannot import the key without it.
auth::PrivateKey known_key() { return auth::import_p256_key(KNOWN_SCALAR, KNOWN_POINT); }

// A PRF salt is 32 bytes; different fill values give different salts.
ByteString salt(std::uint8_t fill) { return ByteString(32, fill); }

// Sets only the id, the transport and the extensions, and leaves the other options at their
// defaults. The minimum PIN length of 4 expected below is such a default. The id matters where
// large blobs are stored, since room is counted for each authenticator.
auth::Authenticator authenticator_with(std::vector<std::string> extensions, const char *id = "usb-2") {
    auth::Authenticator authenticator;
    authenticator.id = id;
    authenticator.options.transport = WEBAUTHN_CTAP_TRANSPORT_USB;
    authenticator.options.extensions = std::move(extensions);
    return authenticator;
}

// Ties the credential to its authenticator through the id alone. Every credential made here has
// the same known key, so PRF outputs do not differ from one to another; what a test wants to tell
// apart must come from the id or the fields it sets.
auth::Credential credential_on(const auth::Authenticator &authenticator, std::uint8_t id, bool resident = true) {
    auth::Credential credential;
    credential.id = ByteString{id};
    credential.rp_id = "example.com";
    credential.resident = resident;
    credential.key = known_key();
    credential.authenticator = authenticator.id;
    return credential;
}

// The map's entries as the authenticator data would carry them, keyed by name.
ByteString map_of(std::vector<cbor::Entry> entries) { return entries.empty() ? ByteString() : cbor::map(entries); }

// The user verification flag selects the secret, so the same key and salts give other outputs
// without verification. Within one evaluation the two salts give different outputs too.
TEST(HmacSecret, KeepsOneSecretWithUserVerificationAndAnotherWithout) {
    const auto key = known_key();
    EXPECT_NE(auth::hmac_secret_of(key, true), auth::hmac_secret_of(key, false));
    const control::PrfEval salts{salt(1), salt(2)};
    const auto verified = auth::hmac_secret_outputs(key, true, salts);
    const auto unverified = auth::hmac_secret_outputs(key, false, salts);
    EXPECT_NE(verified.first, unverified.first);
    EXPECT_NE(verified.first, verified.second);
}

// The secrets follow from the key alone, the same on every host and in every
// process: these are what OpenSSL and CNG both give for the known key.
TEST(HmacSecret, FollowsFromThePrivateKeyTheSameOnEveryHost) {
    const auto key = known_key();
    EXPECT_EQ(bytes_of(auth::hmac_secret_of(key, true)), bytes(WITH_UV_SECRET));
    EXPECT_EQ(bytes_of(auth::hmac_secret_of(key, false)), bytes(WITHOUT_UV_SECRET));
    // The output is HMAC-SHA-256(secret, salt), as Python's hmac computes it.
    const auto output = auth::hmac_secret_outputs(key, true, control::PrfEval{salt(7), std::nullopt});
    EXPECT_EQ(output.first, bytes(FIRST_OUTPUT_FOR_SALT_OF_SEVENS));
    // One salt gives one output. The second stays absent rather than empty.
    EXPECT_FALSE(output.second.has_value());
    // A fresh key must lead to another secret; otherwise the known answers above could come from a
    // constant.
    EXPECT_NE(auth::hmac_secret_of(auth::generate_p256_key(), true), auth::hmac_secret_of(key, true));
}

TEST(HmacSecret, IsEncryptedForThePlatformAsPinProtocolTwoLaysItOut) {
    const auto key = known_key();
    const auto one = auth::hmac_secret_outputs(key, true, control::PrfEval{salt(1), std::nullopt});
    const auto two = auth::hmac_secret_outputs(key, true, control::PrfEval{salt(1), salt(2)});
    const ByteString sealed = auth::encrypted_for_platform(one);
    // The sealed form is a 16-byte IV and then the ciphertext, 32 bytes for each output. CBC
    // without padding adds nothing, so one output takes 48 bytes and two take 80.
    EXPECT_EQ(sealed.size(), 16u + 32u);
    EXPECT_EQ(auth::encrypted_for_platform(two).size(), 16u + 64u);
    // std::search returns the end when it finds nothing, so equality means that the output does
    // not appear in the sealed bytes.
    EXPECT_EQ(std::search(sealed.begin(), sealed.end(), one.first->begin(), one.first->end()), sealed.end())
        << "the output in the clear";
    EXPECT_NE(auth::encrypted_for_platform(one), sealed) << "a fresh IV and key each time";
}

// One registration: what the authenticator supports, what is asked, and what must come out. The
// expected outputs also decide what the credential must hold afterwards, so a row has no separate
// field for that.
struct RegistrationCase {
    const char *name;
    std::vector<std::string> extensions;  // the authenticator's
    control::NextRegistration request;
    bool resident;
    ByteString authenticator_data_map;  // expected, without the hmac-secret-mc bytes
    control::ExtensionOutputs outputs;  // expected, without PRF results
};

// Lets a table row name just the fields it changes and leave the rest of the request at its
// defaults. It takes a plain function pointer, so the lambdas passed in must not capture anything.
control::NextRegistration asking(void (*set)(control::NextRegistration &)) {
    control::NextRegistration request;
    set(request);
    return request;
}

control::ExtensionOutputs reporting(void (*set)(control::ExtensionOutputs &)) {
    control::ExtensionOutputs outputs;
    set(outputs);
    return outputs;
}

const std::vector<std::string> ALL = {"prf", "largeBlob", "credBlob", "minPinLength", "credProtect"};

class Registration : public testing::TestWithParam<RegistrationCase> {};

// Runs one registration with user verification done. The call returns what is signed and reported,
// and also changes the credential passed to it, so the test compares all three: the authenticator
// data entries, the outputs and the stored state.
TEST_P(Registration, StoresReportsAndSignsWhatTheAuthenticatorHas) {
    const RegistrationCase &c = GetParam();
    const auth::Authenticator authenticator = authenticator_with(c.extensions);
    auth::Credential credential = credential_on(authenticator, 1, c.resident);
    auth::ExtensionResults results =
        auth::registration_extensions(auth::RegistrationContext{authenticator, c.request, true}, credential);
    // map_of gives no bytes at all for an empty list, so an expected {} means that no extension
    // data is signed, not that an empty map is.
    EXPECT_EQ(map_of(results.authenticator_data), c.authenticator_data_map);
    const control::ExtensionOutputs &got = results.outputs;
    EXPECT_EQ(got.hmac_secret, c.outputs.hmac_secret);
    EXPECT_EQ(got.prf.has_value(), c.outputs.prf.has_value());
    // EXPECT_EQ does not stop the test on a mismatch, so both sides are checked again before they
    // are dereferenced.
    if (got.prf && c.outputs.prf) {
        EXPECT_EQ(got.prf->enabled, c.outputs.prf->enabled);
    }
    EXPECT_EQ(got.large_blob.has_value(), c.outputs.large_blob.has_value());
    if (got.large_blob && c.outputs.large_blob) {
        EXPECT_EQ(got.large_blob->supported, c.outputs.large_blob->supported);
    }
    EXPECT_EQ(got.cred_blob_stored, c.outputs.cred_blob_stored);
    EXPECT_EQ(got.min_pin_length, c.outputs.min_pin_length);
    EXPECT_EQ(got.cred_protect, c.outputs.cred_protect);
    // What the credential keeps follows what was reported.
    EXPECT_EQ(credential.hmac_secret, c.outputs.hmac_secret.value_or(false));
    // A credential for which no policy was reported stays at level 1, the one without
    // restrictions.
    EXPECT_EQ(credential.cred_protect, c.outputs.cred_protect.value_or(1));
    // The blob is kept exactly when true was reported. A blob that is too long is reported as
    // false and must leave nothing behind.
    EXPECT_EQ(credential.cred_blob.has_value(), c.outputs.cred_blob_stored.value_or(false));
    EXPECT_EQ(credential.large_blob_key, c.outputs.large_blob && c.outputs.large_blob->supported.value_or(false));
}

// Both the expected entries and the actual ones pass through cbor::map. The rows therefore check
// which entries are present and with what values, not the map encoding itself.
ByteString entry_map(std::vector<cbor::Entry> entries) { return cbor::map(std::move(entries)); }

// An extension that the authenticator lacks is left out silently, with nothing signed and nothing
// reported, even for a large blob marked required. That differs from a refusal by an authenticator
// that has it: a credBlob of 32 bytes is stored, while one of 33 is reported and signed as false.
// Large blob support is reported but never signed, and it needs a discoverable credential.
INSTANTIATE_TEST_SUITE_P(
    Cases, Registration,
    testing::Values(
        RegistrationCase{"NothingAsked", ALL, {}, true, {}, {}},
        RegistrationCase{"HmacSecret", ALL, asking([](auto &r) { r.hmac_secret = true; }), true,
                         entry_map({{cbor::text("hmac-secret"), cbor::boolean(true)}}),
                         reporting([](auto &o) { o.hmac_secret = true; o.prf = control::PrfOutputs{true, {}, {}}; })},
        RegistrationCase{"HmacSecretWithoutIt", {"credBlob"}, asking([](auto &r) { r.hmac_secret = true; }), true,
                         {}, {}},
        RegistrationCase{"CredProtect", ALL, asking([](auto &r) { r.cred_protect = 3; }), true,
                         entry_map({{cbor::text("credProtect"), cbor::integer(3)}}),
                         reporting([](auto &o) { o.cred_protect = 3; })},
        RegistrationCase{"CredProtectWithoutIt", {"prf"}, asking([](auto &r) { r.cred_protect = 2; }), true, {}, {}},
        RegistrationCase{"CredBlob", ALL, asking([](auto &r) { r.cred_blob = ByteString(32, 9); }), true,
                         entry_map({{cbor::text("credBlob"), cbor::boolean(true)}}),
                         reporting([](auto &o) { o.cred_blob_stored = true; })},
        RegistrationCase{"CredBlobTooLong", ALL, asking([](auto &r) { r.cred_blob = ByteString(33, 9); }), true,
                         entry_map({{cbor::text("credBlob"), cbor::boolean(false)}}),
                         reporting([](auto &o) { o.cred_blob_stored = false; })},
        RegistrationCase{"CredBlobWithoutIt", {"prf"}, asking([](auto &r) { r.cred_blob = ByteString(3, 9); }), true,
                         {}, {}},
        RegistrationCase{"MinPinLength", ALL, asking([](auto &r) { r.min_pin_length = true; }), true,
                         entry_map({{cbor::text("minPinLength"), cbor::integer(4)}}),
                         reporting([](auto &o) { o.min_pin_length = 4; })},
        RegistrationCase{"MinPinLengthWithoutIt", {"prf"}, asking([](auto &r) { r.min_pin_length = true; }), true,
                         {}, {}},
        RegistrationCase{"LargeBlobDiscoverable", ALL,
                         asking([](auto &r) { r.large_blob = control::LargeBlobSupport::preferred; }), true, {},
                         reporting([](auto &o) { o.large_blob = control::LargeBlobOutputs{true, {}, {}, {}}; })},
        RegistrationCase{"LargeBlobNotDiscoverable", ALL,
                         asking([](auto &r) { r.large_blob = control::LargeBlobSupport::preferred; }), false, {},
                         reporting([](auto &o) { o.large_blob = control::LargeBlobOutputs{false, {}, {}, {}}; })},
        RegistrationCase{"LargeBlobWithoutIt", {"prf"},
                         asking([](auto &r) { r.large_blob = control::LargeBlobSupport::required; }), true, {}, {}},
        RegistrationCase{"SeveralAtOnce", ALL,
                         asking([](auto &r) {
                             r.hmac_secret = true;
                             r.cred_protect = 2;
                             r.min_pin_length = true;
                         }),
                         true,
                         entry_map({{cbor::text("hmac-secret"), cbor::boolean(true)},
                                    {cbor::text("credProtect"), cbor::integer(2)},
                                    {cbor::text("minPinLength"), cbor::integer(4)}}),
                         reporting([](auto &o) {
                             o.hmac_secret = true;
                             o.prf = control::PrfOutputs{true, {}, {}};
                             o.cred_protect = 2;
                             o.min_pin_length = 4;
                         })}),
    [](const testing::TestParamInfo<RegistrationCase> &info) { return std::string(info.param.name); });

// The request carries only salts and does not ask for hmac-secret, yet the secret must be created
// and evaluated at once. The expected outputs are computed from the credential's own key with the
// same verification flag, so using the wrong secret shows in one of the two passes.
TEST(RegistrationPrf, EvaluatesAtOnceWithTheRegistrationsUserVerification) {
    const auth::Authenticator authenticator = authenticator_with(ALL);
    control::NextRegistration request;
    request.prf_eval = control::PrfEval{salt(1), salt(2)};
    for (bool verified : {true, false}) {
        // A new credential for each pass, because registration writes to it and the second pass
        // must not find hmac_secret already set.
        auth::Credential credential = credential_on(authenticator, 1);
        const auto results =
            auth::registration_extensions(auth::RegistrationContext{authenticator, request, verified}, credential);
        ASSERT_TRUE(results.outputs.prf.has_value());
        EXPECT_EQ(results.outputs.prf->enabled, true);
        const auto expected = auth::hmac_secret_outputs(credential.key, verified, *request.prf_eval);
        EXPECT_EQ(results.outputs.prf->first, expected.first);
        EXPECT_EQ(results.outputs.prf->second, expected.second);
        EXPECT_TRUE(credential.hmac_secret) << "eval implies the secret";
        // Only the number of entries is checked. The sealed outputs use a fresh IV and key each
        // time, so their bytes cannot be known beforehand.
        ASSERT_EQ(results.authenticator_data.size(), 2u);  // hmac-secret: true, hmac-secret-mc: the sealed outputs
    }
}

// Refusal needs three things together: a policy above 1, enforcement, and an authenticator without
// credProtect. Each later check takes away one of them and expects S_OK. Without enforcement the
// registration goes ahead and the policy is dropped, as the CredProtectWithoutIt row shows.
TEST(RegistrationRefusal, IsEnforcedCredProtectOnAnAuthenticatorWithoutIt) {
    control::NextRegistration request;
    request.cred_protect = 2;
    request.enforce_cred_protect = true;
    EXPECT_EQ(auth::registration_refusal(authenticator_with({"prf"}), request), NTE_NOT_SUPPORTED);
    EXPECT_EQ(auth::registration_refusal(authenticator_with({"credProtect"}), request), S_OK);
    request.cred_protect = 1;  // nothing to protect: no refusal
    EXPECT_EQ(auth::registration_refusal(authenticator_with({"prf"}), request), S_OK);
    request.cred_protect = 3;
    request.enforce_cred_protect = false;
    EXPECT_EQ(auth::registration_refusal(authenticator_with({"prf"}), request), S_OK);
}

// CTAP 2.1's credProtect at an assertion.
struct ProtectCase {
    int policy;
    bool user_verified;
    bool named;
    bool allowed;
};

class CredProtect : public testing::TestWithParam<ProtectCase> {};

// Only the policy is set on the credential, so the answer depends on the three inputs of the row
// and on nothing else.
TEST_P(CredProtect, AppliesThePolicyAsCtapDoes) {
    auth::Credential credential;
    credential.cred_protect = GetParam().policy;
    EXPECT_EQ(auth::cred_protect_allows(credential, GetParam().user_verified, GetParam().named), GetParam().allowed);
}

// Level 1 allows use without verification, named or not. Level 2 needs either verification or a
// request that names the credential. Level 3 needs verification, and naming the credential does
// not replace it.
INSTANTIATE_TEST_SUITE_P(
    Policies, CredProtect,
    testing::Values(ProtectCase{1, false, false, true}, ProtectCase{1, false, true, true},
                    ProtectCase{2, false, false, false}, ProtectCase{2, false, true, true},
                    ProtectCase{2, true, false, true}, ProtectCase{3, false, true, false},
                    ProtectCase{3, false, false, false}, ProtectCase{3, true, false, true},
                    ProtectCase{3, true, true, true}),
    [](const testing::TestParamInfo<ProtectCase> &info) {
        // The brackets around each choice are needed, because + binds more tightly than ?: and
        // would otherwise join the text to the condition.
        return "Policy" + std::to_string(info.param.policy) + (info.param.user_verified ? "Verified" : "Unverified") +
               (info.param.named ? "Named" : "Discovered");
    });

// Holds one authenticator with all the extensions and a store for its credentials. Large blobs
// need the store, since the room left depends on what the authenticator's other credentials keep.
class Assertion : public testing::Test {
protected:
    auth::Authenticator authenticator = authenticator_with(ALL);
    auth::CredentialStore store;

    // Returns a reference to the stored credential, not a copy, so that a test can change it and
    // the store sees the change. Tests keep such references while adding more, which requires the
    // store to leave earlier credentials in place.
    auth::Credential &hold(std::uint8_t id, bool large_blob_key = true) {
        auth::Credential credential = credential_on(authenticator, id);
        credential.large_blob_key = large_blob_key;
        credential.hmac_secret = true;
        return store.add(std::move(credential));
    }
    // Runs one assertion. The credential is passed by reference and a large blob write changes it,
    // so the order of calls in a test matters. `by` replaces the fixture's authenticator where the
    // test needs one with other extensions or another id.
    auth::ExtensionResults assert_with(auth::Credential &credential, const control::NextAssertion &request,
                                       bool verified = true, const auth::Authenticator *by = nullptr) {
        return auth::assertion_extensions(
            auth::AssertionContext{by != nullptr ? *by : authenticator, request, verified, store}, credential);
    }
};

TEST_F(Assertion, PrfUsesTheSecretOfTheUserVerificationDone) {
    auth::Credential &credential = hold(1);
    control::NextAssertion request;
    request.prf_eval = control::PrfEval{salt(5), std::nullopt};
    const auto verified = assert_with(credential, request, true);
    const auto unverified = assert_with(credential, request, false);
    ASSERT_TRUE(verified.outputs.prf && unverified.outputs.prf);
    // Recomputed from the key, so the check covers the value and not merely that the two outputs
    // differ.
    EXPECT_EQ(verified.outputs.prf->first, auth::hmac_secret_outputs(credential.key, true, *request.prf_eval).first);
    EXPECT_NE(verified.outputs.prf->first, unverified.outputs.prf->first);
    EXPECT_FALSE(verified.outputs.prf->enabled.has_value()) << "enabled is the registration's";
    ASSERT_EQ(verified.authenticator_data.size(), 1u);
    EXPECT_EQ(verified.authenticator_data[0].first, cbor::text("hmac-secret"));

    credential.hmac_secret = false;  // made without a secret: nothing to evaluate
    EXPECT_FALSE(assert_with(credential, request).outputs.prf.has_value());
    const auth::Authenticator without = authenticator_with({"credBlob"});
    // Set back to true, so that the missing extension is the only reason left for the absent
    // result.
    credential.hmac_secret = true;
    EXPECT_FALSE(assert_with(credential, request, true, &without).outputs.prf.has_value());
}

// Three answers are kept apart: a stored blob comes back as it is, a credential without one gives
// an empty string, and an authenticator without the extension reports no value at all.
TEST_F(Assertion, CredBlobComesBackSignedOrEmpty) {
    auth::Credential &credential = hold(1);
    control::NextAssertion request;
    request.get_cred_blob = true;
    EXPECT_EQ(assert_with(credential, request).outputs.cred_blob, ByteString());
    credential.cred_blob = ByteString{1, 2, 3};
    const auto results = assert_with(credential, request);
    EXPECT_EQ(results.outputs.cred_blob, (ByteString{1, 2, 3}));
    // What is reported must also be in the signed authenticator data, with the same bytes.
    EXPECT_EQ(map_of(results.authenticator_data), entry_map({{cbor::text("credBlob"), cbor::bytes(ByteString{1, 2, 3})}}));
    const auth::Authenticator without = authenticator_with({"prf"});
    EXPECT_FALSE(assert_with(credential, request, true, &without).outputs.cred_blob.has_value());
}

// Writes through one assertion and reads through another, so the blob has to live in the
// credential between calls. The second credential shows that a blob belongs to the one it was
// written for.
TEST_F(Assertion, ALargeBlobIsWrittenToAndReadFromItsOwnCredential) {
    auth::Credential &first = hold(1);
    auth::Credential &second = hold(2);
    control::NextAssertion write;
    write.large_blob_write = ByteString{'h', 'i'};
    const auto written = assert_with(first, write);
    ASSERT_TRUE(written.outputs.large_blob.has_value());
    EXPECT_EQ(written.outputs.large_blob->written, true);
    EXPECT_TRUE(written.authenticator_data.empty()) << "largeBlob puts nothing in the authenticator data";

    control::NextAssertion read;
    read.large_blob_read = true;
    EXPECT_EQ(assert_with(first, read).outputs.large_blob->blob, (ByteString{'h', 'i'}));
    EXPECT_EQ(assert_with(first, read).outputs.large_blob->original_size, 2u) << "none given: its own size";
    // What the client compressed is kept as given, with its size before as origSize.
    write.large_blob_original_size = 3000;
    // The write request still holds the two bytes set above, so this replaces the blob with the
    // same content and changes only its recorded size.
    assert_with(first, write);
    EXPECT_EQ(assert_with(first, read).outputs.large_blob->blob, (ByteString{'h', 'i'}));
    EXPECT_EQ(assert_with(first, read).outputs.large_blob->original_size, 3000u);
    const auto other = assert_with(second, read);
    // Reading where nothing is stored still gives a large blob result; just the blob inside it is
    // absent.
    ASSERT_TRUE(other.outputs.large_blob.has_value());
    EXPECT_FALSE(other.outputs.large_blob->blob.has_value()) << "the other credential has none";
}

TEST_F(Assertion, ALargeBlobNeedsTheCredentialsKeyAndRoomInTheStorage) {
    auth::Credential &keyless = hold(1, false);
    control::NextAssertion write;
    write.large_blob_write = ByteString{1};
    // Without a large blob key from registration a write is answered with false and stores
    // nothing.
    EXPECT_EQ(assert_with(keyless, write).outputs.large_blob->written, false);
    EXPECT_FALSE(keyless.large_blob.has_value());

    // The largest blob that fits alone fits; a byte more does not, nor beside another blob.
    std::size_t largest = 0;
    // The size of a storage array that holds a single entry, with the original size equal to the
    // blob's own. That matches the default used when a write gives no original size.
    const auto array_of = [](std::size_t size) {
        return auth::large_blob_array_size(1, auth::large_blob_entry_size(size, size));
    };
    while (array_of(largest + 1) <= auth::LARGE_BLOB_STORAGE) ++largest;
    // Guards the search itself: the entry must cost some overhead, and the limit found must be
    // large enough for the size steps tested below.
    EXPECT_GT(largest, 900u);
    EXPECT_LT(largest, auth::LARGE_BLOB_STORAGE);
    auth::Credential &first = hold(2);
    // The blob that is one byte too long is tried first, while the storage is empty, so its size
    // is the only reason for refusal. The exact fit follows, and then the same write again, which
    // works only if the blob being replaced is not counted.
    write.large_blob_write = ByteString(largest + 1, 7);
    EXPECT_EQ(assert_with(first, write).outputs.large_blob->written, false);
    write.large_blob_write = ByteString(largest, 7);
    EXPECT_EQ(assert_with(first, write).outputs.large_blob->written, true);
    EXPECT_EQ(assert_with(first, write).outputs.large_blob->written, true) << "its own old blob makes room";
    // The next check relies on the storage being full to the last byte; with room to spare, a
    // slightly larger entry would still fit. As CBOR, a number from 256 to 65535 takes 3 bytes and
    // 70000 takes 5.
    ASSERT_EQ(array_of(largest), auth::LARGE_BLOB_STORAGE);
    write.large_blob_original_size = 70000;  // its entry's origSize takes two bytes more
    EXPECT_EQ(assert_with(first, write).outputs.large_blob->written, false) << "origSize takes room too";
    // Cleared so that the next refusal comes from lack of room and not from the larger number.
    write.large_blob_original_size.reset();
    auth::Credential &second = hold(3);
    write.large_blob_write = ByteString{1};
    // One byte does not fit because the first credential's blob still fills the storage. This also
    // shows that the refused write above left the old blob in place.
    EXPECT_EQ(assert_with(second, write).outputs.large_blob->written, false);
    // Another authenticator's storage is its own.
    auth::Credential elsewhere = credential_on(authenticator_with(ALL, "usb-3"), 4);
    // Set before the credential moves into the store, because credential_on leaves the key off and
    // the write would otherwise fail for that reason.
    elsewhere.large_blob_key = true;
    auth::Credential &held_elsewhere = store.add(std::move(elsewhere));
    // Built anew with the same id, which is what links it to the stored credential. The store is
    // shared with the full authenticator, so success here means that room is counted by
    // authenticator id.
    const auth::Authenticator other = authenticator_with(ALL, "usb-3");
    EXPECT_EQ(assert_with(held_elsewhere, write, true, &other).outputs.large_blob->written, true);
}

TEST(WithExtensions, SetsTheFlagAndAppendsTheMapOnlyWhenThereAreEntries) {
    // 37 bytes is the fixed part of authenticator data: a 32-byte hash, the flags at byte 32 and a
    // 4-byte counter.
    const ByteString plain(37, 0x01);
    EXPECT_EQ(auth::with_extensions(plain, {}), plain);
    const ByteString extended = auth::with_extensions(plain, {{cbor::text("credBlob"), cbor::boolean(true)}});
    // The flags were 0x01; adding the extension data bit 0x80 gives 0x81 and keeps what was set
    // before. The map then starts at byte 37, directly after the fixed part.
    EXPECT_EQ(extended[32], 0x81);
    EXPECT_EQ(ByteString(extended.begin() + 37, extended.end()),
              entry_map({{cbor::text("credBlob"), cbor::boolean(true)}}));
}

}  // namespace
