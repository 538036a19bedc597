// The virtual platform authenticator behind webauthn.dll's functions: real
// keys and signatures, request checks, records sized by version, and its
// controls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <cbor.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "tests/cpp/hex.h"
#include "winplat/control.h"
#include "winplat/webauthn.h"
#include "winplat/webauthn_control.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace control = winplat::webauthn;

// A size of zero gives an empty vector without using the pointer, which is null in records whose
// field is empty.
Bytes bytes_of(const BYTE *data, DWORD size) { return size == 0 ? Bytes() : Bytes(data, data + size); }

Bytes sha256(const Bytes &data) {
    Bytes digest(32);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

// The first argument is a copy, so the caller's bytes stay as they are and nested calls can build
// up a longer message.
Bytes concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The counter is four bytes with the highest first, at offset 33, after the 32-byte hash and the
// flags byte. Bytes 0 0 0 42 give 42. The data must be at least 37 bytes long, which this function
// does not check.
std::uint32_t counter_of(const Bytes &authenticator_data) {
    return (std::uint32_t{authenticator_data[33]} << 24) | (std::uint32_t{authenticator_data[34]} << 16) |
           (std::uint32_t{authenticator_data[35]} << 8) | std::uint32_t{authenticator_data[36]};
}

// Reads one count from the platform's census. A name that is not there fails the test and returns
// -1, which matches none of the expected counts.
std::int64_t outstanding(const std::string &kind) {
    for (const auto &[name, value] : winplat::outstanding()) {
        if (name == kind) return std::get<std::int64_t>(value.v);
    }
    ADD_FAILURE() << "no census entry " << kind;
    return -1;
}

// A decoded CBOR item, released with its owner.
struct Cbor {
    cbor_item_t *item = nullptr;
    // Input that does not decode leaves the item null, which callers must check. An item followed
    // by further bytes is reported as a failure but kept, so the remaining checks can still run.
    explicit Cbor(const Bytes &encoded) {
        cbor_load_result result;
        item = cbor_load(encoded.data(), encoded.size(), &result);
        if (item != nullptr && result.read != encoded.size()) {
            ADD_FAILURE() << "trailing bytes after the CBOR item";
        }
    }
    ~Cbor() {
        // Dropping the last reference releases the whole tree, so pointers obtained through
        // map_value or cbor_map_handle are valid only while this object lives.
        if (item != nullptr) cbor_decref(&item);
    }
    // A copy would hold the same item without a reference of its own, and the second destructor
    // would release it again.
    Cbor(const Cbor &) = delete;
    Cbor &operator=(const Cbor &) = delete;
};

// CBOR stores a negative number n as -1 - n, so -7 is held as 6 and must be compared in that form.
// The sign test comes first, so that a negative value cast to unsigned cannot match a large
// positive one.
bool is_int(cbor_item_t *item, std::int64_t value) {
    if (cbor_isa_uint(item)) return value >= 0 && cbor_get_int(item) == static_cast<std::uint64_t>(value);
    if (cbor_isa_negint(item)) return value < 0 && cbor_get_int(item) == static_cast<std::uint64_t>(-1 - value);
    return false;
}

bool is_text(cbor_item_t *item, const std::string &value) {
    // The handle points to one continuous buffer only for a string of definite length, so that is
    // checked before the bytes are read.
    return cbor_isa_string(item) && cbor_string_is_definite(item) &&
           std::string(reinterpret_cast<const char *>(cbor_string_handle(item)), cbor_string_length(item)) == value;
}

// Returns the value of the first entry whose key matches, or null if there is none or the item is
// no map. The value still belongs to the map and must not be released by the caller.
cbor_item_t *map_value(cbor_item_t *map, const std::function<bool(cbor_item_t *)> &key_matches) {
    if (map == nullptr || !cbor_isa_map(map)) return nullptr;
    cbor_pair *pairs = cbor_map_handle(map);
    for (std::size_t i = 0; i < cbor_map_size(map); ++i) {
        if (key_matches(pairs[i].key)) return pairs[i].value;
    }
    return nullptr;
}

// Takes null as well, so the result of a failed map lookup can be passed straight in. The failure
// is recorded and an empty vector returned.
Bytes byte_string(cbor_item_t *item) {
    if (item == nullptr || !cbor_isa_bytestring(item)) {
        ADD_FAILURE() << "not a byte string";
        return {};
    }
    return Bytes(cbor_bytestring_handle(item), cbor_bytestring_handle(item) + cbor_bytestring_length(item));
}

// The registration's authenticator data taken apart.
struct AttestedData {
    Bytes rp_id_hash;
    std::uint8_t flags = 0;
    std::uint32_t counter = 0;
    Bytes aaguid;
    Bytes credential_id;
    Bytes cose_key;
};

// The fixed part takes 55 bytes: hash 32, flags 1, counter 4, AAGUID 16 and id length 2. Data that
// is too short records a failure and returns what was filled in so far, so callers may see empty
// fields.
AttestedData parse_attested(const Bytes &data) {
    AttestedData parsed;
    if (data.size() < 55) {
        ADD_FAILURE() << "authenticator data too short: " << data.size();
        return parsed;
    }
    parsed.rp_id_hash.assign(data.begin(), data.begin() + 32);
    parsed.flags = data[32];
    parsed.counter = counter_of(data);
    parsed.aaguid.assign(data.begin() + 37, data.begin() + 53);
    // The length has its high byte first, so 0x00 0x20 means 32 and the key then starts at offset
    // 55 + 32 = 87.
    const std::size_t id_length = (std::size_t{data[53]} << 8) | data[54];
    // This check has to come before the two slices below, whose iterators would otherwise run past
    // the end of the data.
    if (data.size() < 55 + id_length) {
        ADD_FAILURE() << "credential id runs past the data";
        return parsed;
    }
    parsed.credential_id.assign(data.begin() + 55, data.begin() + 55 + static_cast<std::ptrdiff_t>(id_length));
    // All bytes after the id are taken as the key. Anything appended to it would be noticed when
    // Cbor decodes the key and finds trailing bytes.
    parsed.cose_key.assign(data.begin() + 55 + static_cast<std::ptrdiff_t>(id_length), data.end());
    return parsed;
}

// Owns one OpenSSL key. Freeing null does nothing, so an object whose loading failed can be
// destroyed as well.
struct PublicKey {
    EVP_PKEY *key = nullptr;
    ~PublicKey() { EVP_PKEY_free(key); }
};

// The P-256 public key of a COSE EC2 key, checked field by field.
void load_cose_key(const Bytes &cose_key, PublicKey &out) {
    // The fatal assertions below need a function returning void, which is why the key comes back
    // through a parameter. They end only this function, so a caller that needs the key must check
    // for a fatal failure itself.
    Cbor decoded(cose_key);
    ASSERT_NE(decoded.item, nullptr);
    ASSERT_EQ(cbor_map_size(decoded.item), 5u);
    // Looks a field up by its integer label. A missing label gives null, so the checks below test
    // the pointer before they read the value.
    auto field = [&](std::int64_t label) {
        return map_value(decoded.item, [label](cbor_item_t *key) { return is_int(key, label); });
    };
    ASSERT_TRUE(field(1) && is_int(field(1), 2)) << "kty EC2";
    ASSERT_TRUE(field(3) && is_int(field(3), -7)) << "alg ES256";
    ASSERT_TRUE(field(-1) && is_int(field(-1), 1)) << "crv P-256";
    const Bytes x = byte_string(field(-2)), y = byte_string(field(-3));
    ASSERT_EQ(x.size(), 32u);
    ASSERT_EQ(y.size(), 32u);
    // 0x04 marks an uncompressed point, in which both coordinates follow in full: 1 + 32 + 32 = 65
    // bytes.
    Bytes point{0x04};
    point = concat(concat(point, x), y);
    char group[] = "prime256v1";
    // The parameters only refer to the group name and the point, so both must outlive the import
    // call. A length of 0 for the name lets OpenSSL measure the string.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                           OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    ASSERT_NE(context, nullptr);
    const bool loaded = EVP_PKEY_fromdata_init(context) == 1 &&
                        EVP_PKEY_fromdata(context, &out.key, EVP_PKEY_PUBLIC_KEY, params) == 1;
    // The context is freed before the result is asserted, because a failing assertion leaves the
    // function at once.
    EVP_PKEY_CTX_free(context);
    ASSERT_TRUE(loaded) << "the COSE key is not a P-256 point";
}

// OpenSSL hashes the message with SHA-256 itself, so callers pass the signed bytes, not their
// digest. Only a result of 1 means a match; a wrong signature gives 0 and an error may give a
// negative number, so the result is compared and not used as a truth value.
bool verifies(EVP_PKEY *key, const Bytes &message, const Bytes &signature) {
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(context, signature.data(), signature.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(context);
    return ok;
}

// A valid registration request as the module sends it; cases break one field.
struct MakeCredentialRequest {
    // The records below point into the strings and vectors of this object. A case that replaces
    // such a member must also renew the pointer and the length in the record.
    std::u16string rp_id = u"example.com";
    WEBAUTHN_RP_ENTITY_INFORMATION rp{1, nullptr, u"Quillet", nullptr};
    Bytes user_id{'a', 'l', 'i', 'c', 'e'};
    WEBAUTHN_USER_ENTITY_INFORMATION user{1, 0, nullptr, u"alice", nullptr, u"alice"};
    WEBAUTHN_COSE_CREDENTIAL_PARAMETER parameter{1, u"public-key", -7};
    WEBAUTHN_COSE_CREDENTIAL_PARAMETERS parameters{1, &parameter};
    Bytes client_data_bytes = Bytes(32, 0xEE);
    WEBAUTHN_CLIENT_DATA client_data{1, 0, nullptr, u"SHA-256"};
    WEBAUTHN_CREDENTIAL_LIST exclude{0, nullptr};
    WEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS options{};
    // These pointers are what send passes on. A case can set one to null to leave out a whole
    // record while the record itself stays intact.
    PCWEBAUTHN_RP_ENTITY_INFORMATION rp_record = &rp;
    PCWEBAUTHN_USER_ENTITY_INFORMATION user_record = &user;
    PCWEBAUTHN_COSE_CREDENTIAL_PARAMETERS parameters_record = &parameters;
    PCWEBAUTHN_CLIENT_DATA client_data_record = &client_data;
    PCWEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS options_record = &options;

    // The pointers are filled in here because they refer to the object's own members. Everything
    // set here passes the checks, so a case that changes one field is refused for that field
    // alone.
    MakeCredentialRequest() {
        rp.pwszId = rp_id.c_str();
        user.cbId = static_cast<DWORD>(user_id.size());
        user.pbId = user_id.data();
        client_data.cbClientDataJSON = static_cast<DWORD>(client_data_bytes.size());
        client_data.pbClientDataJSON = client_data_bytes.data();
        // The highest version accepted by the checks in this document, where 10 is refused. With
        // it all optional fields count as present, so their lengths and pointers matter even when
        // left at zero.
        options.dwVersion = 9;
        options.dwTimeoutMilliseconds = 120000;
        options.dwUserVerificationRequirement = WEBAUTHN_USER_VERIFICATION_REQUIREMENT_REQUIRED;
        options.dwAttestationConveyancePreference = WEBAUTHN_ATTESTATION_CONVEYANCE_PREFERENCE_DIRECT;
        // A list with a count of zero and no array is valid; it is the count without an array that
        // gets refused.
        options.pExcludeCredentialList = &exclude;
    }
    // A copy would keep pointing into the members of the object it was made from, which may be
    // gone by the time it is sent.
    MakeCredentialRequest(const MakeCredentialRequest &) = delete;

    // Another user: an authenticator keeps one discoverable credential per
    // user of a relying party, so a second registration of the same one
    // replaces the first.
    void set_user(const std::string &name) {
        // Assigning can move the bytes to new storage, so length and pointer are both set again
        // afterwards.
        user_id.assign(name.begin(), name.end());
        user.cbId = static_cast<DWORD>(user_id.size());
        user.pbId = user_id.data();
    }

    HRESULT send(PWEBAUTHN_CREDENTIAL_ATTESTATION *out) {
        return WebAuthNAuthenticatorMakeCredential(nullptr, rp_record, user_record, parameters_record,
                                                   client_data_record, options_record, out);
    }
};

// The counterpart for assertions, with the same rule that its records point into its own members.
// By default it names one allowed credential in the older CredentialList field, and the newer
// pAllowCredentialList stays null.
struct GetAssertionRequest {
    std::u16string rp_id = u"example.com";
    // Kept apart from rp_id so that a case can pass null or another text. Whoever changes rp_id
    // must set this pointer again, because the assignment may move the text.
    const WCHAR *rp_id_text = nullptr;
    Bytes challenge{1, 2, 3, 4, 5};
    WEBAUTHN_CLIENT_DATA client_data{1, 0, nullptr, u"SHA-256"};
    Bytes credential_id;
    WEBAUTHN_CREDENTIAL allowed{1, 0, nullptr, u"public-key"};
    WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS options{};
    PCWEBAUTHN_CLIENT_DATA client_data_record = &client_data;
    PCWEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS options_record = &options;

    explicit GetAssertionRequest(Bytes id) : credential_id(std::move(id)) {
        rp_id_text = rp_id.c_str();
        client_data.cbClientDataJSON = static_cast<DWORD>(challenge.size());
        client_data.pbClientDataJSON = challenge.data();
        allowed.cbId = static_cast<DWORD>(credential_id.size());
        // An empty id is sent as length 0 with a null pointer. That is a well-formed entry that
        // matches nothing, unlike a length without bytes, which is refused as malformed.
        allowed.pbId = credential_id.empty() ? nullptr : credential_id.data();
        options.dwVersion = 9;
        options.dwTimeoutMilliseconds = 120000;
        options.CredentialList = WEBAUTHN_CREDENTIALS{1, &allowed};
        options.dwUserVerificationRequirement = WEBAUTHN_USER_VERIFICATION_REQUIREMENT_REQUIRED;
    }
    // As with the registration request, a copy would hold pointers into the original's challenge
    // and id.
    GetAssertionRequest(const GetAssertionRequest &) = delete;

    HRESULT send(PWEBAUTHN_ASSERTION *out) {
        return WebAuthNAuthenticatorGetAssertion(nullptr, rp_id_text, client_data_record, options_record, out);
    }
};

class VirtualAuthenticator : public ::testing::Test {
protected:
    void SetUp() override { winplat::reset(); }
    void TearDown() override {
        // Any misuse fails the test unless the test has announced it through expect_misuse_. The
        // check must come before the reset, which clears the state it looks at.
        EXPECT_TRUE(winplat::misuses().empty() || expect_misuse_);
        winplat::reset();
    }

    // Registers a credential and returns its id (the record is released).
    Bytes register_credential(const std::u16string &rp_id = u"example.com") {
        MakeCredentialRequest request;
        // The running number gives each registration a user of its own: "user 1", then "user 2".
        // With one shared name, a later registration for the same relying party would replace the
        // earlier credential.
        request.set_user("user " + std::to_string(++users_));
        request.rp_id = rp_id;
        // The assignment above may have moved the text, so the record's pointer is taken again.
        request.rp.pwszId = request.rp_id.c_str();
        PWEBAUTHN_CREDENTIAL_ATTESTATION attestation = nullptr;
        EXPECT_EQ(request.send(&attestation), S_OK);
        if (attestation == nullptr) return {};
        // The id is copied out first because the bytes behind the pointer go away with the record.
        Bytes id = bytes_of(attestation->pbCredentialId, attestation->cbCredentialId);
        WebAuthNFreeCredentialAttestation(attestation);
        return id;
    }

    // Set by tests that release records wrongly on purpose, so that TearDown does not fail them.
    bool expect_misuse_ = false;
    int users_ = 0;
};

TEST_F(VirtualAuthenticator, RegistrationGivesRealAuthenticatorDataAndAnAssertionVerifiesAgainstItsKey) {
    MakeCredentialRequest registration;
    PWEBAUTHN_CREDENTIAL_ATTESTATION attestation = nullptr;
    ASSERT_EQ(registration.send(&attestation), S_OK);
    ASSERT_NE(attestation, nullptr);
    EXPECT_EQ(attestation->dwVersion, 8u);
    EXPECT_EQ(attestation->dwUsedTransport, WEBAUTHN_CTAP_TRANSPORT_INTERNAL);
    // Id and authenticator data are copied so that the record can be released at once. The rest of
    // the test then works without depending on the platform's memory.
    const Bytes credential_id = bytes_of(attestation->pbCredentialId, attestation->cbCredentialId);
    const Bytes registration_data = bytes_of(attestation->pbAuthenticatorData, attestation->cbAuthenticatorData);
    WebAuthNFreeCredentialAttestation(attestation);

    const AttestedData attested = parse_attested(registration_data);
    EXPECT_EQ(attested.rp_id_hash, sha256(Bytes{'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'c', 'o', 'm'}));
    // 0x45 is 0x01 for user present, 0x04 for user verified and 0x40 for attested credential data
    // included.
    EXPECT_EQ(attested.flags, 0x45);
    EXPECT_EQ(attested.counter, 0u);
    const auto aaguid = control::aaguid();
    EXPECT_EQ(attested.aaguid, Bytes(aaguid.begin(), aaguid.end()));
    EXPECT_NE(attested.aaguid, Bytes(16, 0));
    EXPECT_EQ(control::aaguid_text(), "77696e70-6c61-742d-6175-74686e2d3031");
    EXPECT_EQ(attested.credential_id, credential_id);
    EXPECT_EQ(credential_id.size(), 32u);
    // The 77 bytes are a 10-byte start, the 32-byte x coordinate, a 3-byte header for y and the 32
    // bytes of y. So the header checked below sits at 10 + 32 = 42.
    ASSERT_EQ(attested.cose_key.size(), 77u);
    // Canonical order: 1, 3, -1, -2, -3.
    EXPECT_EQ(Bytes(attested.cose_key.begin(), attested.cose_key.begin() + 10),
              (Bytes{0xA5, 0x01, 0x02, 0x03, 0x26, 0x20, 0x01, 0x21, 0x58, 0x20}));
    EXPECT_EQ(Bytes(attested.cose_key.begin() + 42, attested.cose_key.begin() + 45), (Bytes{0x22, 0x58, 0x20}));
    PublicKey key;
    // Stops the test when loading fails. A fatal assertion inside the helper ends only the helper,
    // and the key used further down would be null.
    ASSERT_NO_FATAL_FAILURE(load_cose_key(attested.cose_key, key));

    GetAssertionRequest request(credential_id);
    PWEBAUTHN_ASSERTION assertion = nullptr;
    ASSERT_EQ(request.send(&assertion), S_OK);
    ASSERT_NE(assertion, nullptr);
    EXPECT_EQ(assertion->dwVersion, 6u);
    EXPECT_EQ(control::record_size(assertion), 168u) << "the whole version-6 record";
    const Bytes data = bytes_of(assertion->pbAuthenticatorData, assertion->cbAuthenticatorData);
    const Bytes signature = bytes_of(assertion->pbSignature, assertion->cbSignature);
    // An assertion carries just the hash, the flags and the counter, 32 + 1 + 4 = 37 bytes. The
    // credential data belongs to the registration, which is why the flags here are 0x05, without
    // 0x40.
    ASSERT_EQ(data.size(), 37u);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 32), attested.rp_id_hash);
    EXPECT_EQ(data[32], 0x05);
    EXPECT_EQ(counter_of(data), 1u);
    // The signature covers the authenticator data followed by the hash of the client data, in that
    // order. The check after it uses another client data hash and must fail, which shows that the
    // first one did not pass for any input.
    EXPECT_TRUE(verifies(key.key, concat(data, sha256(request.challenge)), signature));
    EXPECT_FALSE(verifies(key.key, concat(data, sha256(Bytes{9})), signature)) << "bound to the client data";
    EXPECT_EQ(assertion->Credential.dwVersion, 1u);
    EXPECT_EQ(std::u16string(assertion->Credential.pwszCredentialType), u"public-key");
    EXPECT_EQ(bytes_of(assertion->Credential.pbId, assertion->Credential.cbId), credential_id);
    // The request did not mention the user. The id comes from what the authenticator stored at
    // registration.
    EXPECT_EQ(bytes_of(assertion->pbUserId, assertion->cbUserId), registration.user_id);
    EXPECT_EQ(assertion->dwUsedTransport, WEBAUTHN_CTAP_TRANSPORT_INTERNAL);
    WebAuthNFreeAssertion(assertion);

    // Both records were released, while the credential itself stays, so one key is still counted.
    EXPECT_EQ(outstanding("attestation_records"), 0);
    EXPECT_EQ(outstanding("assertion_records"), 0);
    EXPECT_EQ(outstanding("credential_keys"), 1);
}

TEST_F(VirtualAuthenticator, PackedSelfAttestationCoversAuthenticatorDataAndClientData) {
    MakeCredentialRequest registration;
    PWEBAUTHN_CREDENTIAL_ATTESTATION attestation = nullptr;
    ASSERT_EQ(registration.send(&attestation), S_OK);
    EXPECT_EQ(std::u16string(attestation->pwszFormatType), u"packed");
    EXPECT_EQ(attestation->dwAttestationDecodeType, 0u);
    EXPECT_EQ(bytes_of(attestation->pbClientDataJSON, attestation->cbClientDataJSON), registration.client_data_bytes);
    // Without a version set by the test, the record has the full size of the declared structure.
    EXPECT_EQ(control::record_size(attestation), sizeof(WEBAUTHN_CREDENTIAL_ATTESTATION));
    const Bytes data = bytes_of(attestation->pbAuthenticatorData, attestation->cbAuthenticatorData);
    const Bytes statement = bytes_of(attestation->pbAttestation, attestation->cbAttestation);
    const Bytes object = bytes_of(attestation->pbAttestationObject, attestation->cbAttestationObject);
    WebAuthNFreeCredentialAttestation(attestation);
    // Asked after the release, so the control has to answer from bytes of its own and not from the
    // record.
    EXPECT_EQ(control::last_attestation_object(), object);

    Cbor decoded(object);
    ASSERT_NE(decoded.item, nullptr);
    ASSERT_EQ(cbor_map_size(decoded.item), 3u);
    cbor_pair *pairs = cbor_map_handle(decoded.item);
    // The entries are read by position, so this also fixes their order: shorter keys first, with
    // "fmt", "attStmt" and "authData" having 3, 7 and 8 characters.
    EXPECT_TRUE(is_text(pairs[0].key, "fmt") && is_text(pairs[0].value, "packed"));
    EXPECT_TRUE(is_text(pairs[1].key, "attStmt"));
    EXPECT_TRUE(is_text(pairs[2].key, "authData"));
    EXPECT_EQ(byte_string(pairs[2].value), data);

    Cbor decoded_statement(statement);
    ASSERT_NE(decoded_statement.item, nullptr);
    ASSERT_EQ(cbor_map_size(decoded_statement.item), 2u);
    cbor_pair *fields = cbor_map_handle(decoded_statement.item);
    EXPECT_TRUE(is_text(fields[0].key, "alg") && is_int(fields[0].value, -7));
    EXPECT_TRUE(is_text(fields[1].key, "sig"));
    const Bytes signature = byte_string(fields[1].value);
    // The statement appears twice, once in the record by itself and once inside the attestation
    // object. Both must carry the same signature bytes.
    EXPECT_EQ(byte_string(map_value(pairs[1].value, [](cbor_item_t *k) { return is_text(k, "sig"); })), signature)
        << "the record's statement is the object's";

    PublicKey key;
    ASSERT_NO_FATAL_FAILURE(load_cose_key(parse_attested(data).cose_key, key));
    // In self attestation the credential signs for itself, so the key is taken from the very
    // authenticator data that is being verified.
    EXPECT_TRUE(verifies(key.key, concat(data, sha256(registration.client_data_bytes)), signature));
}

TEST_F(VirtualAuthenticator, SignatureCounterStartsAtZeroAndRisesWithEachAssertion) {
    const Bytes id = register_credential();
    std::vector<std::uint32_t> counters;
    for (int i = 0; i < 3; ++i) {
        // A fresh request each time shows that the count is kept with the credential and not in
        // the request.
        GetAssertionRequest request(id);
        PWEBAUTHN_ASSERTION assertion = nullptr;
        ASSERT_EQ(request.send(&assertion), S_OK);
        counters.push_back(counter_of(bytes_of(assertion->pbAuthenticatorData, assertion->cbAuthenticatorData)));
        WebAuthNFreeAssertion(assertion);
    }
    EXPECT_EQ(counters, (std::vector<std::uint32_t>{1, 2, 3}));
    const auto held = control::credentials();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].sign_count, 3u);
    EXPECT_EQ(held[0].rp_id, "example.com");
    EXPECT_EQ(held[0].credential_id, id);
    // The fixture object is new for each test, so its user numbering starts at 1 again.
    EXPECT_EQ(held[0].user_handle, (Bytes{'u', 's', 'e', 'r', ' ', '1'}));
}

TEST_F(VirtualAuthenticator, AssertionFindsOnlyCredentialsOfTheRequestedRelyingParty) {
    const Bytes id = register_credential(u"example.com");
    struct Case {
        const char *name;
        std::u16string rp_id;
        Bytes credential_id;
    };
    // The first row uses an id that exists but belongs to another relying party, and it must be
    // answered just like an id that does not exist.
    const Case cases[] = {
        {"wrong relying party", u"other.example", id},
        {"unknown credential", u"example.com", Bytes(32, 0x11)},
        {"empty credential id", u"example.com", Bytes()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GetAssertionRequest request(c.credential_id);
        request.rp_id = c.rp_id;
        request.rp_id_text = request.rp_id.c_str();
        PWEBAUTHN_ASSERTION assertion = reinterpret_cast<PWEBAUTHN_ASSERTION>(&request);  // must be cleared
        EXPECT_EQ(request.send(&assertion), NTE_NOT_FOUND);
        EXPECT_EQ(assertion, nullptr);
    }
    // None of the refused requests may have advanced the counter of the one credential that is
    // held.
    EXPECT_EQ(control::credentials()[0].sign_count, 0u);
}

TEST_F(VirtualAuthenticator, EmptyAllowListUsesTheRelyingPartysNewestCredential) {
    GetAssertionRequest nothing_yet(Bytes{});
    // The constructor always enters one allowed credential, even for an empty id. Setting the
    // count to zero is what makes this a request without an allow list.
    nothing_yet.options.CredentialList = WEBAUTHN_CREDENTIALS{0, nullptr};
    PWEBAUTHN_ASSERTION assertion = nullptr;
    EXPECT_EQ(nothing_yet.send(&assertion), NTE_NOT_FOUND);
    EXPECT_FALSE(control::discoverable_credential("example.com").has_value());

    register_credential(u"example.com");
    const Bytes newest = register_credential(u"example.com");
    // Registered last and for another relying party, so an authenticator that took the newest
    // credential overall would pick the wrong one.
    register_credential(u"other.example");
    GetAssertionRequest request(Bytes{});
    request.options.CredentialList = WEBAUTHN_CREDENTIALS{0, nullptr};
    ASSERT_EQ(request.send(&assertion), S_OK);
    EXPECT_EQ(bytes_of(assertion->Credential.pbId, assertion->Credential.cbId), newest);
    // The control a client asks names the credential the ceremony picked, with its user handle.
    const auto named = control::discoverable_credential("example.com");
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->credential_id, newest);
    EXPECT_EQ(named->user_handle, bytes_of(assertion->pbUserId, assertion->cbUserId));
    WebAuthNFreeAssertion(assertion);
}

TEST_F(VirtualAuthenticator, AllowListIsReadFromTheFieldItsVersionHas) {
    const Bytes id = register_credential();
    // The structure wants a writable pointer although the request only names the id, hence the
    // const_cast. The entry points into id, which outlives the loop.
    WEBAUTHN_CREDENTIAL_EX entry{1, static_cast<DWORD>(id.size()), const_cast<BYTE *>(id.data()), u"public-key", 0};
    WEBAUTHN_CREDENTIAL_EX *entries[] = {&entry};
    WEBAUTHN_CREDENTIAL_LIST allow{1, entries};
    const Bytes unknown(32, 0x22);
    struct Case {
        DWORD version;
        HRESULT expected;
    };
    // CredentialList names an unknown credential, pAllowCredentialList the real one.
    for (const Case c : {Case{4, S_OK}, Case{9, S_OK}, Case{3, NTE_NOT_FOUND}}) {
        SCOPED_TRACE(c.version);
        GetAssertionRequest request(unknown);
        request.options.dwVersion = c.version;
        request.options.pAllowCredentialList = &allow;
        PWEBAUTHN_ASSERTION assertion = nullptr;
        EXPECT_EQ(request.send(&assertion), c.expected);
        // The pointer is null after the refused case, and releasing null is not a misuse, so all
        // cases can share this line.
        WebAuthNFreeAssertion(assertion);
    }
}

// One malformed request: the change is applied to a request that is otherwise valid, so the
// expected code can be traced to that change.
struct MalformedRegistration {
    const char *name;
    std::function<void(MakeCredentialRequest &)> change;
    HRESULT expected;
};

class MalformedRegistrationTest : public VirtualAuthenticator,
                                  public ::testing::WithParamInterface<MalformedRegistration> {};

TEST_P(MalformedRegistrationTest, IsRefusedWithItsCodeAndStillLogged) {
    MakeCredentialRequest request;
    GetParam().change(request);
    // The pointer starts out non-null, so finding null afterwards proves that the refused call
    // cleared it. The address itself serves as a marker and is not read as a record.
    PWEBAUTHN_CREDENTIAL_ATTESTATION attestation = reinterpret_cast<PWEBAUTHN_CREDENTIAL_ATTESTATION>(&request);
    EXPECT_EQ(request.send(&attestation), GetParam().expected);
    EXPECT_EQ(attestation, nullptr);
    EXPECT_TRUE(control::credentials().empty());
    EXPECT_EQ(outstanding("attestation_records"), 0);
    // A refused call must still appear in the log, as its last entry. This lets other tests see
    // what was asked even when the answer was an error.
    const auto log = winplat::calls();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().function, "WebAuthNAuthenticatorMakeCredential");
}

std::u16string empty_text;
// The algorithm number -257 is RS256. It is a well-formed parameter that the authenticator does
// not offer, so the request is refused as unsupported and not as invalid.
WEBAUTHN_COSE_CREDENTIAL_PARAMETER rs256{1, u"public-key", -257};
WEBAUTHN_COSE_CREDENTIAL_PARAMETER es256_wrong_type{1, u"password", -7};
// One letter longer than the accepted type, to catch a comparison that stops at the end of the
// shorter text.
WEBAUTHN_COSE_CREDENTIAL_PARAMETER es256_longer_type{1, u"public-keys", -7};
// These records are globals because the cases below are lambdas without captures, and the request
// keeps pointers to the records until it is sent.
WEBAUTHN_CREDENTIAL_EX *null_entry[] = {nullptr};
WEBAUTHN_CREDENTIAL_LIST list_with_null_entry{1, null_entry};
// The count promises two entries but there is no array, so the check has to look at the pointer
// before it walks the list.
WEBAUTHN_CREDENTIAL_LIST list_without_array{2, nullptr};
WEBAUTHN_EXTENSION extension_without_identifier{nullptr, 0, nullptr};
WEBAUTHN_EXTENSION extension_length_without_bytes{u"credProtect", 4, nullptr};
BYTE extension_byte = 1;
// The accepted counterpart of the two broken extensions above: it has an identifier and a length
// that matches real bytes.
WEBAUTHN_EXTENSION well_formed_extension{u"credProtect", 1, &extension_byte};
// A length of 4 with no bytes behind it, for the optional byte fields.
constexpr DWORD kLengthWithoutBytes = 4;

// The codes fall into two groups. Records that are broken, such as a null pointer, a length
// without bytes or a version out of range, give NTE_INVALID_PARAMETER. Records that are well
// formed but ask for an algorithm, type or hash that is not offered give NTE_NOT_SUPPORTED.
INSTANTIATE_TEST_SUITE_P(
    Requests, MalformedRegistrationTest,
    ::testing::Values(
        MalformedRegistration{"NullRp", [](auto &r) { r.rp_record = nullptr; }, NTE_INVALID_PARAMETER},
        MalformedRegistration{"NullRpId", [](auto &r) { r.rp.pwszId = nullptr; }, NTE_INVALID_PARAMETER},
        MalformedRegistration{"EmptyRpId", [](auto &r) { r.rp.pwszId = empty_text.c_str(); }, NTE_INVALID_PARAMETER},
        MalformedRegistration{"RpVersion0", [](auto &r) { r.rp.dwVersion = 0; }, NTE_INVALID_PARAMETER},
        MalformedRegistration{"RpVersion2", [](auto &r) { r.rp.dwVersion = 2; }, NTE_INVALID_PARAMETER},
        MalformedRegistration{"NullUser", [](auto &r) { r.user_record = nullptr; }, NTE_INVALID_PARAMETER},
        MalformedRegistration{"UserIdLengthWithoutBytes", [](auto &r) { r.user.pbId = nullptr; },
                              NTE_INVALID_PARAMETER},
        MalformedRegistration{"UserVersion0", [](auto &r) { r.user.dwVersion = 0; }, NTE_INVALID_PARAMETER},
        MalformedRegistration{"UserIdLongerThanThePlatformsMaximum",
                              [](auto &r) {
                                  // The id really has one byte more than the limit and the pointer
                                  // is renewed, so the length is the only thing wrong. The exact
                                  // limit is tested as accepted in
                                  // UserIdOfThePlatformsMaximumLengthIsAccepted.
                                  r.user_id.assign(WEBAUTHN_MAX_USER_ID_LENGTH + 1, 'u');
                                  r.user.cbId = static_cast<DWORD>(r.user_id.size());
                                  r.user.pbId = r.user_id.data();
                              },
                              NTE_INVALID_PARAMETER},
        MalformedRegistration{"NullParameters", [](auto &r) { r.parameters_record = nullptr; },
                              NTE_INVALID_PARAMETER},
        MalformedRegistration{"ParameterCountWithoutArray",
                              [](auto &r) { r.parameters.pCredentialParameters = nullptr; }, NTE_INVALID_PARAMETER},
        MalformedRegistration{"ParameterVersion0", [](auto &r) { r.parameter.dwVersion = 0; },
                              NTE_INVALID_PARAMETER},
        MalformedRegistration{"ParameterWithoutType", [](auto &r) { r.parameter.pwszCredentialType = nullptr; },
                              NTE_INVALID_PARAMETER},
        MalformedRegistration{"NoParameters", [](auto &r) { r.parameters = {0, nullptr}; }, NTE_NOT_SUPPORTED},
        MalformedRegistration{"OnlyRs256", [](auto &r) { r.parameters = {1, &rs256}; }, NTE_NOT_SUPPORTED},
        MalformedRegistration{"Es256OfAnotherType", [](auto &r) { r.parameters = {1, &es256_wrong_type}; },
                              NTE_NOT_SUPPORTED},
        MalformedRegistration{"Es256OfALongerTypeName", [](auto &r) { r.parameters = {1, &es256_longer_type}; },
                              NTE_NOT_SUPPORTED},
        MalformedRegistration{"NullClientData", [](auto &r) { r.client_data_record = nullptr; },
                              NTE_INVALID_PARAMETER},
        MalformedRegistration{"ClientDataLengthWithoutBytes",
                              [](auto &r) { r.client_data.pbClientDataJSON = nullptr; }, NTE_INVALID_PARAMETER},
        MalformedRegistration{"ClientDataVersion2", [](auto &r) { r.client_data.dwVersion = 2; },
                              NTE_INVALID_PARAMETER},
        MalformedRegistration{"NullHashAlgorithm", [](auto &r) { r.client_data.pwszHashAlgId = nullptr; },
                              NTE_INVALID_PARAMETER},
        MalformedRegistration{"UnknownHashAlgorithm", [](auto &r) { r.client_data.pwszHashAlgId = u"SHA-512"; },
                              NTE_NOT_SUPPORTED},
        MalformedRegistration{"HashAlgorithmWithALongerName",
                              [](auto &r) { r.client_data.pwszHashAlgId = u"SHA-2560"; }, NTE_NOT_SUPPORTED},
        MalformedRegistration{"HashAlgorithmCutShort", [](auto &r) { r.client_data.pwszHashAlgId = u"SHA-25"; },
                              NTE_NOT_SUPPORTED},
        MalformedRegistration{"NullOptions", [](auto &r) { r.options_record = nullptr; }, NTE_INVALID_PARAMETER},
        MalformedRegistration{"OptionsVersion0", [](auto &r) { r.options.dwVersion = 0; }, NTE_INVALID_PARAMETER},
        MalformedRegistration{"OptionsVersion10", [](auto &r) { r.options.dwVersion = 10; }, NTE_INVALID_PARAMETER},
        MalformedRegistration{"CredentialListCountWithoutArray",
                              [](auto &r) { r.options.CredentialList = {1, nullptr}; }, NTE_INVALID_PARAMETER},
        MalformedRegistration{"ExcludeListWithoutArray",
                              [](auto &r) { r.options.pExcludeCredentialList = &list_without_array; },
                              NTE_INVALID_PARAMETER},
        MalformedRegistration{"ExcludeListWithNullEntry",
                              [](auto &r) { r.options.pExcludeCredentialList = &list_with_null_entry; },
                              NTE_INVALID_PARAMETER},
        MalformedRegistration{"HintCountWithoutArray", [](auto &r) { r.options.cCredentialHints = 1; },
                              NTE_INVALID_PARAMETER},
        MalformedRegistration{"UnknownUserVerificationRequirement",
                              [](auto &r) { r.options.dwUserVerificationRequirement = 7; }, NTE_INVALID_PARAMETER},
        MalformedRegistration{"AttachmentBeyondCrossPlatform",
                              [](auto &r) { r.options.dwAuthenticatorAttachment = 3; }, NTE_INVALID_PARAMETER},
        MalformedRegistration{"ExtensionCountWithoutArray", [](auto &r) { r.options.Extensions = {1, nullptr}; },
                              NTE_INVALID_PARAMETER},
        MalformedRegistration{"ExtensionWithoutIdentifier",
                              [](auto &r) { r.options.Extensions = {1, &extension_without_identifier}; },
                              NTE_INVALID_PARAMETER},
        MalformedRegistration{"ExtensionLengthWithoutBytes",
                              [](auto &r) { r.options.Extensions = {1, &extension_length_without_bytes}; },
                              NTE_INVALID_PARAMETER},
        MalformedRegistration{"JsonExtensionLengthWithoutBytesInVersion7",
                              [](auto &r) {
                                  // Version 7 already contains the JSON extension field, so its
                                  // length without bytes is an error. The edge cases send the same
                                  // length with version 6, where it must be ignored.
                                  r.options.dwVersion = 7;
                                  r.options.cbJsonExt = kLengthWithoutBytes;
                              },
                              NTE_INVALID_PARAMETER},
        MalformedRegistration{"CreationOptionsJsonLengthWithoutBytes",
                              [](auto &r) { r.options.cbPublicKeyCredentialCreationOptionsJSON = kLengthWithoutBytes; },
                              NTE_INVALID_PARAMETER},
        MalformedRegistration{"AuthenticatorIdLengthWithoutBytes",
                              [](auto &r) { r.options.cbAuthenticatorId = kLengthWithoutBytes; },
                              NTE_INVALID_PARAMETER}),
    [](const auto &info) { return std::string(info.param.name); });

// Requests at the edge of what the checks allow, which the authenticator
// answers: the last value of a bound, and fields that lie beyond the record's
// version (so the platform must not read them).
using EdgeRegistration = MalformedRegistration;  // a name, a change, the code

// Shares the table layout of the malformed cases but has its own test body, because here a record
// comes back and a credential is stored.
class EdgeRegistrationTest : public VirtualAuthenticator, public ::testing::WithParamInterface<EdgeRegistration> {};

// The counterpart to the refusals: it guards against checks that are too strict. One credential
// must exist afterwards, so the request was carried out and not merely let through.
TEST_P(EdgeRegistrationTest, IsAccepted) {
    MakeCredentialRequest request;
    GetParam().change(request);
    PWEBAUTHN_CREDENTIAL_ATTESTATION attestation = nullptr;
    EXPECT_EQ(request.send(&attestation), GetParam().expected);
    EXPECT_NE(attestation, nullptr);
    WebAuthNFreeCredentialAttestation(attestation);
    EXPECT_EQ(control::credentials().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, EdgeRegistrationTest,
    ::testing::Values(
        EdgeRegistration{"AttachmentCrossPlatform", [](auto &r) { r.options.dwAuthenticatorAttachment = 2; },
                              S_OK},
        EdgeRegistration{"WellFormedExtension", [](auto &r) { r.options.Extensions = {1, &well_formed_extension}; },
                              S_OK},
        EdgeRegistration{"JsonExtensionBeyondVersion6",
                              [](auto &r) {
                                  // Version 6 ends before the JSON extension field. The length set
                                  // here would be refused in version 7, so acceptance shows that
                                  // the field was not looked at.
                                  r.options.dwVersion = 6;
                                  r.options.cbJsonExt = kLengthWithoutBytes;
                              },
                              S_OK},
        EdgeRegistration{"OptionsJsonAndAuthenticatorIdBeyondVersion8",
                              [](auto &r) {
                                  // Both fields come after what version 8 contains. With version
                                  // 9, the default of the request, each of these lengths without
                                  // bytes is refused.
                                  r.options.dwVersion = 8;
                                  r.options.cbPublicKeyCredentialCreationOptionsJSON = kLengthWithoutBytes;
                                  r.options.cbAuthenticatorId = kLengthWithoutBytes;
                              },
                              S_OK}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(VirtualAuthenticator, UserIdOfThePlatformsMaximumLengthIsAccepted) {
    MakeCredentialRequest request;
    // Exactly the limit, the last length that is allowed. The stored user handle is compared in
    // full, so an id that was cut short would be noticed.
    request.user_id.assign(WEBAUTHN_MAX_USER_ID_LENGTH, 'u');
    request.user.cbId = static_cast<DWORD>(request.user_id.size());
    request.user.pbId = request.user_id.data();
    PWEBAUTHN_CREDENTIAL_ATTESTATION attestation = nullptr;
    ASSERT_EQ(request.send(&attestation), S_OK);
    WebAuthNFreeCredentialAttestation(attestation);
    EXPECT_EQ(control::credentials().at(0).user_handle, request.user_id);
}

TEST_F(VirtualAuthenticator, RegistrationWithoutAnOutPointerIsRefused) {
    MakeCredentialRequest request;
    // Without an out pointer the record could not be handed over or released, so the call must be
    // refused before it creates a credential.
    EXPECT_EQ(request.send(nullptr), NTE_INVALID_PARAMETER);
    EXPECT_TRUE(control::credentials().empty());
}

TEST_F(VirtualAuthenticator, FieldsBeyondTheOptionsVersionAreNeitherReadNorLogged) {
    MakeCredentialRequest request;
    request.options.dwVersion = 2;
    // This list would be refused if it were read, as the malformed cases show. Success therefore
    // proves that the field was skipped.
    request.options.pExcludeCredentialList = &list_with_null_entry;  // a version-3 field
    request.options.cCredentialHints = 1;                            // a version-8 field
    PWEBAUTHN_CREDENTIAL_ATTESTATION attestation = nullptr;
    ASSERT_EQ(request.send(&attestation), S_OK);
    WebAuthNFreeCredentialAttestation(attestation);
    const auto log = winplat::calls();
    // A reference into the local copy of the log, which therefore has to stay alive until the end
    // of the test. The registration is the first entry, ahead of the release.
    const auto &fields = log.front().fields;
    ASSERT_EQ(log.front().function, "WebAuthNAuthenticatorMakeCredential");
    const auto options = std::find_if(fields.begin(), fields.end(),
                                      [](const auto &f) { return f.first == "pWebAuthNMakeCredentialOptions"; });
    ASSERT_NE(options, fields.end());
    const auto &logged = std::get<winplat::Map>(options->second.v);
    auto has = [&](const char *name) {
        return std::any_of(logged.begin(), logged.end(), [&](const auto &f) { return f.first == name; });
    };
    // A field that version 2 does have must be found. Without this, a lookup that finds nothing at
    // all would satisfy the two checks below.
    EXPECT_TRUE(has("pCancellationId"));
    EXPECT_FALSE(has("pExcludeCredentialList"));
    EXPECT_FALSE(has("cCredentialHints"));
}

// The same table form as for registrations, with changes that act on an assertion request.
struct MalformedAssertion {
    const char *name;
    std::function<void(GetAssertionRequest &)> change;
    HRESULT expected;
};

class MalformedAssertionTest : public VirtualAuthenticator,
                               public ::testing::WithParamInterface<MalformedAssertion> {};

// The credential is real and the request valid until the change is applied. An unchanged counter
// shows that the refusal came before anything was signed.
TEST_P(MalformedAssertionTest, IsRefusedWithItsCodeAndTheCounterStays) {
    const Bytes id = register_credential();
    GetAssertionRequest request(id);
    GetParam().change(request);
    PWEBAUTHN_ASSERTION assertion = reinterpret_cast<PWEBAUTHN_ASSERTION>(&request);
    EXPECT_EQ(request.send(&assertion), GetParam().expected);
    EXPECT_EQ(assertion, nullptr);
    EXPECT_EQ(control::credentials()[0].sign_count, 0u);
    EXPECT_EQ(winplat::calls().back().function, "WebAuthNAuthenticatorGetAssertion");
}

// A length of 32 with a null pointer. The broken part sits one level down, inside a list that is
// itself correct, so the check must visit the entries.
WEBAUTHN_CREDENTIAL_EX id_length_without_bytes{1, 32, nullptr, u"public-key", 0};
WEBAUTHN_CREDENTIAL_EX *bad_entry[] = {&id_length_without_bytes};
WEBAUTHN_CREDENTIAL_LIST list_with_bad_entry{1, bad_entry};

// The allowed credential is tested through both forms: the CredentialList entry in the request
// itself, and pAllowCredentialList with a bad or a null entry. The table keeps to the same split
// between malformed and unsupported as the one for registrations.
INSTANTIATE_TEST_SUITE_P(
    Requests, MalformedAssertionTest,
    ::testing::Values(
        MalformedAssertion{"NullRpId", [](auto &r) { r.rp_id_text = nullptr; }, NTE_INVALID_PARAMETER},
        MalformedAssertion{"EmptyRpId", [](auto &r) { r.rp_id_text = u""; }, NTE_INVALID_PARAMETER},
        MalformedAssertion{"NullClientData", [](auto &r) { r.client_data_record = nullptr; },
                           NTE_INVALID_PARAMETER},
        MalformedAssertion{"ClientDataLengthWithoutBytes", [](auto &r) { r.client_data.pbClientDataJSON = nullptr; },
                           NTE_INVALID_PARAMETER},
        MalformedAssertion{"UnknownHashAlgorithm", [](auto &r) { r.client_data.pwszHashAlgId = u"SHA-1"; },
                           NTE_NOT_SUPPORTED},
        MalformedAssertion{"HashAlgorithmWithALongerName", [](auto &r) { r.client_data.pwszHashAlgId = u"SHA-2560"; },
                           NTE_NOT_SUPPORTED},
        MalformedAssertion{"NullOptions", [](auto &r) { r.options_record = nullptr; }, NTE_INVALID_PARAMETER},
        MalformedAssertion{"OptionsVersion0", [](auto &r) { r.options.dwVersion = 0; }, NTE_INVALID_PARAMETER},
        MalformedAssertion{"OptionsVersion10", [](auto &r) { r.options.dwVersion = 10; }, NTE_INVALID_PARAMETER},
        MalformedAssertion{"AllowedCredentialVersion0", [](auto &r) { r.allowed.dwVersion = 0; },
                           NTE_INVALID_PARAMETER},
        MalformedAssertion{"AllowedIdLengthWithoutBytes", [](auto &r) { r.allowed.pbId = nullptr; },
                           NTE_INVALID_PARAMETER},
        MalformedAssertion{"AllowListWithBadEntry",
                           [](auto &r) { r.options.pAllowCredentialList = &list_with_bad_entry; },
                           NTE_INVALID_PARAMETER},
        MalformedAssertion{"AllowListWithNullEntry",
                           [](auto &r) { r.options.pAllowCredentialList = &list_with_null_entry; },
                           NTE_INVALID_PARAMETER},
        MalformedAssertion{"AttachmentBeyondCrossPlatform", [](auto &r) { r.options.dwAuthenticatorAttachment = 3; },
                           NTE_INVALID_PARAMETER},
        MalformedAssertion{"ExtensionCountWithoutArray", [](auto &r) { r.options.Extensions = {1, nullptr}; },
                           NTE_INVALID_PARAMETER},
        MalformedAssertion{"ExtensionWithoutIdentifier",
                           [](auto &r) { r.options.Extensions = {1, &extension_without_identifier}; },
                           NTE_INVALID_PARAMETER},
        MalformedAssertion{"ExtensionLengthWithoutBytes",
                           [](auto &r) { r.options.Extensions = {1, &extension_length_without_bytes}; },
                           NTE_INVALID_PARAMETER},
        MalformedAssertion{"LargeBlobLengthWithoutBytesInVersion5",
                           [](auto &r) {
                               // Version 5 is the first with the large blob field here. The edge
                               // cases send the same length with version 4, and there it must have
                               // no effect.
                               r.options.dwVersion = 5;
                               r.options.cbCredLargeBlob = kLengthWithoutBytes;
                           },
                           NTE_INVALID_PARAMETER},
        MalformedAssertion{"JsonExtensionLengthWithoutBytesInVersion7",
                           [](auto &r) {
                               r.options.dwVersion = 7;
                               r.options.cbJsonExt = kLengthWithoutBytes;
                           },
                           NTE_INVALID_PARAMETER},
        MalformedAssertion{"RequestOptionsJsonLengthWithoutBytes",
                           [](auto &r) { r.options.cbPublicKeyCredentialRequestOptionsJSON = kLengthWithoutBytes; },
                           NTE_INVALID_PARAMETER},
        MalformedAssertion{"AuthenticatorIdLengthWithoutBytes",
                           [](auto &r) { r.options.cbAuthenticatorId = kLengthWithoutBytes; },
                           NTE_INVALID_PARAMETER}),
    [](const auto &info) { return std::string(info.param.name); });

using EdgeAssertion = MalformedAssertion;  // a name, a change, the code

// Uses the assertion table type, with a body that expects a signed answer.
class EdgeAssertionTest : public VirtualAuthenticator, public ::testing::WithParamInterface<EdgeAssertion> {};

// Besides the record, the counter must have gone from 0 to 1, so an accepted request is known to
// have been signed.
TEST_P(EdgeAssertionTest, IsAcceptedAndCounted) {
    const Bytes id = register_credential();
    GetAssertionRequest request(id);
    GetParam().change(request);
    PWEBAUTHN_ASSERTION assertion = nullptr;
    EXPECT_EQ(request.send(&assertion), GetParam().expected);
    EXPECT_NE(assertion, nullptr);
    WebAuthNFreeAssertion(assertion);
    EXPECT_EQ(control::credentials()[0].sign_count, 1u);
}

// These rows mirror the refused ones: the highest attachment value allowed, an extension with its
// bytes in place, and lengths without bytes in fields that the stated version does not yet have.
INSTANTIATE_TEST_SUITE_P(
    Requests, EdgeAssertionTest,
    ::testing::Values(
        EdgeAssertion{"AttachmentCrossPlatform", [](auto &r) { r.options.dwAuthenticatorAttachment = 2; }, S_OK},
        EdgeAssertion{"WellFormedExtension", [](auto &r) { r.options.Extensions = {1, &well_formed_extension}; },
                           S_OK},
        EdgeAssertion{"LargeBlobBeyondVersion4",
                           [](auto &r) {
                               r.options.dwVersion = 4;
                               r.options.cbCredLargeBlob = kLengthWithoutBytes;
                           },
                           S_OK},
        EdgeAssertion{"JsonExtensionBeyondVersion6",
                           [](auto &r) {
                               r.options.dwVersion = 6;
                               r.options.cbJsonExt = kLengthWithoutBytes;
                           },
                           S_OK},
        EdgeAssertion{"OptionsJsonAndAuthenticatorIdBeyondVersion8",
                           [](auto &r) {
                               // The two lengths set here are refused with version 9. Lowering the
                               // version by one puts both fields outside the record, so the
                               // request is valid again.
                               r.options.dwVersion = 8;
                               r.options.cbPublicKeyCredentialRequestOptionsJSON = kLengthWithoutBytes;
                               r.options.cbAuthenticatorId = kLengthWithoutBytes;
                           },
                           S_OK}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(VirtualAuthenticator, U2fAppIdIsReportedUnusedWhereTheRecordHasTheField) {
    const Bytes id = register_credential();
    struct Case {
        DWORD version;
        BOOL after;
    };
    // Version 1 ends before pbU2fAppId: what lies there is not the platform's to write.
    for (const Case c : {Case{2, FALSE}, Case{9, FALSE}, Case{1, TRUE}}) {
        SCOPED_TRACE(c.version);
        GetAssertionRequest request(id);
        request.options.dwVersion = c.version;
        // Starts as TRUE so that a write of FALSE can be seen. With version 1 the value must still
        // be TRUE, because the pointer to it lies beyond the record.
        BOOL app_id_used = TRUE;
        request.options.pbU2fAppId = &app_id_used;
        PWEBAUTHN_ASSERTION assertion = nullptr;
        ASSERT_EQ(request.send(&assertion), S_OK);
        WebAuthNFreeAssertion(assertion);
        EXPECT_EQ(app_id_used, c.after);
    }
}

TEST_F(VirtualAuthenticator, ExcludedCredentialOfTheSameRelyingPartyIsRefused) {
    const Bytes id = register_credential(u"example.com");
    ASSERT_TRUE(control::remove_authenticator("usb-2"));  // else the dialog offers the key, which holds none
    WEBAUTHN_CREDENTIAL_EX entry{1, static_cast<DWORD>(id.size()), const_cast<BYTE *>(id.data()), u"public-key", 0};
    WEBAUTHN_CREDENTIAL_EX *entries[] = {&entry};
    WEBAUTHN_CREDENTIAL_LIST exclude{1, entries};
    // The same id in the other list form, which holds the entries directly and not through an
    // array of pointers.
    WEBAUTHN_CREDENTIAL listed{1, static_cast<DWORD>(id.size()), const_cast<BYTE *>(id.data()), u"public-key"};
    struct Case {
        const char *name;
        std::u16string rp_id;
        bool in_exclude_list;
        DWORD version;
        HRESULT expected;
    };
    // The rows vary the list used, the version and the relying party. The exclude list counts from
    // version 3 on, while the credential list already counts in version 1. An id held for another
    // relying party does not stand in the way.
    const Case cases[] = {
        {"exclude list", u"example.com", true, 9, NTE_EXISTS},
        {"exclude list, first version with it", u"example.com", true, 3, NTE_EXISTS},
        {"exclude list beyond the record's version", u"example.com", true, 2, S_OK},
        {"credential list", u"example.com", false, 9, NTE_EXISTS},
        {"credential list, version 1", u"example.com", false, 1, NTE_EXISTS},
        {"another relying party", u"other.example", true, 9, S_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MakeCredentialRequest request;
        request.set_user(c.name);  // none replaces the excluded one
        request.rp_id = c.rp_id;
        // The pointer is taken again since the text was just replaced.
        request.rp.pwszId = request.rp_id.c_str();
        request.options.dwVersion = c.version;
        if (c.in_exclude_list) {
            request.options.pExcludeCredentialList = &exclude;
        } else {
            request.options.CredentialList = WEBAUTHN_CREDENTIALS{1, &listed};
        }
        PWEBAUTHN_CREDENTIAL_ATTESTATION attestation = nullptr;
        EXPECT_EQ(request.send(&attestation), c.expected);
        WebAuthNFreeCredentialAttestation(attestation);
    }
    // The first credential plus the two accepted rows: the exclude list beyond the record's
    // version, and the other relying party.
    EXPECT_EQ(control::credentials().size(), 3u);
}

struct UserAnswer {
    const char *name;
    control::UserResponse response;
    HRESULT expected;
};

class UserAnswerTest : public VirtualAuthenticator, public ::testing::WithParamInterface<UserAnswer> {};

// The answer is set after the first registration, which needs consent, and stays in force for both
// requests that follow. The single credential with a counter of 0 shows that neither request left
// a trace.
TEST_P(UserAnswerTest, RefusesBothCeremoniesWithoutSideEffects) {
    const Bytes id = register_credential();
    control::set_user_response(GetParam().response);
    MakeCredentialRequest registration;
    PWEBAUTHN_CREDENTIAL_ATTESTATION attestation = nullptr;
    EXPECT_EQ(registration.send(&attestation), GetParam().expected);
    EXPECT_EQ(attestation, nullptr);
    GetAssertionRequest request(id);
    PWEBAUTHN_ASSERTION assertion = nullptr;
    EXPECT_EQ(request.send(&assertion), GetParam().expected);
    EXPECT_EQ(assertion, nullptr);
    const auto held = control::credentials();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].sign_count, 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, UserAnswerTest,
                         ::testing::Values(UserAnswer{"Cancel", control::UserResponse::cancel,
                                                      static_cast<HRESULT>(0x800704C7u)},
                                           UserAnswer{"FailVerification", control::UserResponse::fail_verification,
                                                      static_cast<HRESULT>(0x80090036u)}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(VirtualAuthenticator, ReleasingARecordTwiceOrAForeignOneIsReportedNotFreed) {
    expect_misuse_ = true;
    MakeCredentialRequest registration;
    PWEBAUTHN_CREDENTIAL_ATTESTATION attestation = nullptr;
    ASSERT_EQ(registration.send(&attestation), S_OK);
    WebAuthNFreeCredentialAttestation(attestation);
    EXPECT_TRUE(winplat::misuses().empty());
    // The pointer is stale here, so the platform has to recognize it by its address and must not
    // read what it points to. The second release is recorded as one misuse.
    WebAuthNFreeCredentialAttestation(attestation);
    EXPECT_EQ(winplat::misuses().size(), 1u);

    // A record on the stack that the platform did not hand out. Freeing it would damage the
    // process, so it may only be reported.
    WEBAUTHN_ASSERTION foreign{};
    WebAuthNFreeAssertion(&foreign);
    EXPECT_EQ(winplat::misuses().size(), 2u);

    WebAuthNFreeAssertion(nullptr);
    WebAuthNFreeCredentialAttestation(nullptr);
    EXPECT_EQ(winplat::misuses().size(), 2u) << "releasing null is no misuse";
}

TEST_F(VirtualAuthenticator, ARecordReleasedByTheOtherKindsFunctionStaysOutstanding) {
    expect_misuse_ = true;
    const Bytes id = register_credential();
    GetAssertionRequest request(id);
    PWEBAUTHN_ASSERTION assertion = nullptr;
    ASSERT_EQ(request.send(&assertion), S_OK);
    // The address is known but belongs to the other kind of record. The call must report this and
    // leave the record counted, so that the right function below can still release it without a
    // further report.
    WebAuthNFreeCredentialAttestation(reinterpret_cast<PWEBAUTHN_CREDENTIAL_ATTESTATION>(assertion));
    EXPECT_EQ(winplat::misuses().size(), 1u);
    EXPECT_EQ(outstanding("assertion_records"), 1);
    WebAuthNFreeAssertion(assertion);
    EXPECT_EQ(outstanding("assertion_records"), 0);
    EXPECT_EQ(winplat::misuses().size(), 1u);
}

TEST_F(VirtualAuthenticator, AttestationRecordIsOnlyAsLargeAsItsVersion) {
    struct Case {
        DWORD version;
        std::size_t size;
    };
    // A larger version adds fields at the end, so the record grows. Allocating only the size of
    // the stated version lets a read beyond it be caught as a read outside the allocation.
    const Case cases[] = {
        // Each version's declared record, tail padding included (tests/cpp/test_record_layout.cpp).
        {1, 96},
        {2, 112},
        {3, 120},
        {7, 160},
        {8, 192},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        control::set_attestation_version(c.version);
        MakeCredentialRequest registration;
        PWEBAUTHN_CREDENTIAL_ATTESTATION attestation = nullptr;
        ASSERT_EQ(registration.send(&attestation), S_OK);
        EXPECT_EQ(attestation->dwVersion, c.version);
        EXPECT_EQ(control::record_size(attestation), c.size);
        EXPECT_EQ(outstanding("attestation_records"), 1);
        EXPECT_EQ(attestation->cbCredentialId, 32u) << "version-1 fields are all there";
        WebAuthNFreeCredentialAttestation(attestation);
        EXPECT_EQ(outstanding("attestation_records"), 0);
        // After the release the control no longer knows the address and gives 0. It only looks the
        // address up, as the record is gone.
        EXPECT_EQ(control::record_size(attestation), 0u);
    }
    // The versions accepted are 1 to 8, so these two values are the nearest ones outside on either
    // side.
    EXPECT_THROW(control::set_attestation_version(0), std::invalid_argument);
    EXPECT_THROW(control::set_attestation_version(9), std::invalid_argument);
}

TEST_F(VirtualAuthenticator, OverrideReplacesTheNextSuccessfulRecordOnly) {
    // The three values stand for credential id, authenticator data and signature. An empty vector
    // replaces the field with nothing, while nullopt keeps what the authenticator produced.
    control::override_next_result({Bytes{}, Bytes(52, 0x40), std::nullopt});
    MakeCredentialRequest refused;
    refused.rp.pwszId = u"";
    PWEBAUTHN_CREDENTIAL_ATTESTATION attestation = nullptr;
    // A refused request must not use up the override, which is why the next registration still
    // receives it.
    ASSERT_EQ(refused.send(&attestation), NTE_INVALID_PARAMETER);

    MakeCredentialRequest registration;
    ASSERT_EQ(registration.send(&attestation), S_OK);
    EXPECT_EQ(attestation->cbCredentialId, 0u);
    EXPECT_EQ(attestation->pbCredentialId, nullptr);
    EXPECT_EQ(bytes_of(attestation->pbAuthenticatorData, attestation->cbAuthenticatorData), Bytes(52, 0x40));
    WebAuthNFreeCredentialAttestation(attestation);
    // The override changes the record handed out and not the stored credential. The real id
    // therefore has to come from the control, since the record's id is empty.
    const Bytes real_id = control::credentials().at(0).credential_id;
    EXPECT_EQ(real_id.size(), 32u) << "the stored credential keeps its own id";

    GetAssertionRequest request(real_id);
    PWEBAUTHN_ASSERTION assertion = nullptr;
    ASSERT_EQ(request.send(&assertion), S_OK);
    // The normal 37 bytes are back, so the override from above was used up by the registration.
    EXPECT_EQ(assertion->cbAuthenticatorData, 37u) << "one-shot";
    WebAuthNFreeAssertion(assertion);

    // Only the signature is replaced this time. The id checked below must still be the real one,
    // which shows that the fields are independent.
    control::override_next_result({std::nullopt, std::nullopt, Bytes{1, 2, 3}});
    ASSERT_EQ(request.send(&assertion), S_OK);
    EXPECT_EQ(bytes_of(assertion->pbSignature, assertion->cbSignature), (Bytes{1, 2, 3}));
    EXPECT_EQ(bytes_of(assertion->Credential.pbId, assertion->Credential.cbId), real_id);
    WebAuthNFreeAssertion(assertion);
}

TEST_F(VirtualAuthenticator, ResetForgetsCredentialsAndReleasesOutstandingRecords) {
    register_credential();
    MakeCredentialRequest registration;
    PWEBAUTHN_CREDENTIAL_ATTESTATION attestation = nullptr;
    // This record is left unreleased on purpose, so that the reset has something to clean up. The
    // pointer must not be used after it.
    ASSERT_EQ(registration.send(&attestation), S_OK);
    control::set_user_response(control::UserResponse::cancel);
    EXPECT_EQ(outstanding("credential_keys"), 2);
    EXPECT_EQ(outstanding("attestation_records"), 1);
    winplat::reset();
    EXPECT_EQ(outstanding("credential_keys"), 0);
    EXPECT_EQ(outstanding("attestation_records"), 0);
    EXPECT_TRUE(control::credentials().empty());
    EXPECT_FALSE(control::last_attestation_object().has_value());
    // Registering works although the answer was set to cancel above, so the reset also restored
    // the user's response.
    EXPECT_EQ(register_credential().size(), 32u) << "the virtual user consents again";
}

TEST_F(VirtualAuthenticator, StatusFunctionsFollowTheirControls) {
    EXPECT_EQ(WebAuthNGetApiVersionNumber(), 9u);
    // Starts as FALSE, the opposite of what is expected, so the check shows that the call wrote
    // the value.
    BOOL available = FALSE;
    EXPECT_EQ(WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable(&available), S_OK);
    EXPECT_EQ(available, TRUE);
    control::set_api_version(4);
    control::set_platform_authenticator_available(false);
    EXPECT_EQ(WebAuthNGetApiVersionNumber(), 4u);
    EXPECT_EQ(WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable(&available), S_OK);
    EXPECT_EQ(available, FALSE);
    // Even with the authenticator switched off, a missing out pointer is an error by itself.
    EXPECT_EQ(WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable(nullptr), NTE_INVALID_PARAMETER);
}

TEST_F(VirtualAuthenticator, CancellationIdsAreFresh) {
    GUID first{}, second{};
    const GUID zero{};
    // Two ids are compared with each other and with all zeros, so neither a constant nor an
    // untouched structure would pass.
    ASSERT_EQ(WebAuthNGetCancellationId(&first), S_OK);
    ASSERT_EQ(WebAuthNGetCancellationId(&second), S_OK);
    EXPECT_NE(std::memcmp(&first, &second, sizeof(GUID)), 0);
    EXPECT_NE(std::memcmp(&first, &zero, sizeof(GUID)), 0);
    EXPECT_EQ(WebAuthNGetCancellationId(nullptr), NTE_INVALID_PARAMETER);
}

TEST_F(VirtualAuthenticator, UnverifiedUserIsPresentOnlyAndTheFlagsSaySo) {
    // Registration succeeds although the request asks for verification as required. The control
    // only changes what the flags report, so a relying party's own check of the flags can be tried
    // out.
    control::set_user_verified(false);
    MakeCredentialRequest registration;
    PWEBAUTHN_CREDENTIAL_ATTESTATION attestation = nullptr;
    ASSERT_EQ(registration.send(&attestation), S_OK);
    const AttestedData registered =
        parse_attested(bytes_of(attestation->pbAuthenticatorData, attestation->cbAuthenticatorData));
    const Bytes id = bytes_of(attestation->pbCredentialId, attestation->cbCredentialId);
    WebAuthNFreeCredentialAttestation(attestation);
    EXPECT_EQ(registered.flags, 0x41);  // UP and AT, no UV

    GetAssertionRequest request(id);
    PWEBAUTHN_ASSERTION assertion = nullptr;
    ASSERT_EQ(request.send(&assertion), S_OK);
    const Bytes data = bytes_of(assertion->pbAuthenticatorData, assertion->cbAuthenticatorData);
    PublicKey key;
    load_cose_key(registered.cose_key, key);
    // The flags byte is part of the signed data. The signature must therefore match the data with
    // the lowered flag, not a version with the usual one.
    EXPECT_TRUE(verifies(key.key, concat(data, sha256(request.challenge)),
                         bytes_of(assertion->pbSignature, assertion->cbSignature)));
    WebAuthNFreeAssertion(assertion);
    EXPECT_EQ(data[32], 0x01);  // UP only

    // The setting is read for each request and not stored with the credential: the same credential
    // reports 0x05 again, which is 0x01 for present and 0x04 for verified.
    control::set_user_verified(true);
    GetAssertionRequest again(id);
    ASSERT_EQ(again.send(&assertion), S_OK);
    EXPECT_EQ(assertion->pbAuthenticatorData[32], 0x05);
    WebAuthNFreeAssertion(assertion);
}

TEST_F(VirtualAuthenticator, SignCountIsSetPerCredentialAndTheNextAssertionCountsFromIt) {
    const Bytes id = register_credential();
    const Bytes other = register_credential();
    // The counter is raised before signing, so a stored 41 makes the next assertion report 42. An
    // id that is not held gives false and changes nothing.
    ASSERT_TRUE(control::set_sign_count(id, 41));
    EXPECT_FALSE(control::set_sign_count(Bytes(32, 0x33), 7));
    GetAssertionRequest request(id);
    PWEBAUTHN_ASSERTION assertion = nullptr;
    ASSERT_EQ(request.send(&assertion), S_OK);
    EXPECT_EQ(counter_of(bytes_of(assertion->pbAuthenticatorData, assertion->cbAuthenticatorData)), 42u);
    WebAuthNFreeAssertion(assertion);
    const auto held = control::credentials();
    // The credentials are listed in the order they were made, so index 0 is the one that was set
    // and index 1 shows that the other stayed at 0.
    EXPECT_EQ(held.at(0).sign_count, 42u);
    EXPECT_EQ(held.at(1).sign_count, 0u);
    EXPECT_EQ(held.at(1).credential_id, other);
}

TEST_F(VirtualAuthenticator, RemovedCredentialsAreNotFoundAnyMore) {
    const Bytes first = register_credential();
    const Bytes second = register_credential();
    ASSERT_TRUE(control::remove_credential(first));
    // Removing the same id again gives false, so the result tells whether something was really
    // removed.
    EXPECT_FALSE(control::remove_credential(first));
    GetAssertionRequest request(first);
    PWEBAUTHN_ASSERTION assertion = nullptr;
    EXPECT_EQ(request.send(&assertion), NTE_NOT_FOUND);
    ASSERT_EQ(control::credentials().size(), 1u);
    EXPECT_EQ(control::credentials()[0].credential_id, second);

    // Set before the removal so that the last assertion can show that the setting survived it. A
    // full reset would have restored the verified user.
    control::set_user_verified(false);
    control::remove_all_credentials();
    EXPECT_TRUE(control::credentials().empty());
    EXPECT_EQ(outstanding("credential_keys"), 0);
    // Only the credentials go: the user stays unverified.
    register_credential();
    GetAssertionRequest later(control::credentials().at(0).credential_id);
    ASSERT_EQ(later.send(&assertion), S_OK);
    EXPECT_EQ(assertion->pbAuthenticatorData[32], 0x01);
    WebAuthNFreeAssertion(assertion);
}

// A P-256 key as `cryptography` writes it in PKCS#8 DER (scalar 0123456789abcdef repeated).
const Bytes KNOWN_KEY = test_hex::bytes(
    "308187020100301306072a8648ce3d020106082a8648ce3d030107046d306b0201010420"
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
    "a14403420004d8cd12ea5c67f2f8a00c1124893edcfa6754c4d6cede6be13bdf2295c810a97f"
    "a5a89d2d2a360c0ca9a4d6c7c9ed4b28d3e199d6627f2e696d689c310a5b0f48");

// A valid credential for the cases to alter. It is not marked resident, so it is found by its id
// alone, and its counter of 9 makes the first assertion report 10.
control::NewCredential seeded(Bytes id, Bytes key = KNOWN_KEY) {
    control::NewCredential credential;
    credential.credential_id = std::move(id);
    credential.rp_id = "example.com";
    credential.private_key = std::move(key);
    credential.user_handle = Bytes{'u', '1'};
    credential.sign_count = 9;
    return credential;
}

TEST_F(VirtualAuthenticator, SeededCredentialSignsWithTheKeyItWasGiven) {
    const Bytes id(16, 0x5E);
    // The credential is placed directly, without a registration, so there is no user consent and
    // no attestation record to release.
    control::add_credential(seeded(id));
    GetAssertionRequest request(id);
    PWEBAUTHN_ASSERTION assertion = nullptr;
    ASSERT_EQ(request.send(&assertion), S_OK);
    const Bytes data = bytes_of(assertion->pbAuthenticatorData, assertion->cbAuthenticatorData);
    const Bytes signature = bytes_of(assertion->pbSignature, assertion->cbSignature);
    EXPECT_EQ(bytes_of(assertion->pbUserId, assertion->cbUserId), (Bytes{'u', '1'}));
    WebAuthNFreeAssertion(assertion);
    // The seeded counter of 9 is continued and not started again from zero.
    EXPECT_EQ(counter_of(data), 10u);

    // OpenSSL reads the same key on its own.
    const unsigned char *cursor = KNOWN_KEY.data();
    PublicKey key;
    // The decoder moves the pointer it is given past the key, so it gets a separate cursor and
    // KNOWN_KEY itself is not touched.
    key.key = d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(KNOWN_KEY.size()));
    ASSERT_NE(key.key, nullptr);
    EXPECT_TRUE(verifies(key.key, concat(data, sha256(request.challenge)), signature));

    // Private keys are listed only when asked for with true. The export must equal the seeded
    // bytes, and the plain listing at the end must leave the key out.
    const auto held = control::credentials(true);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].private_key, KNOWN_KEY);
    EXPECT_FALSE(held[0].resident);
    EXPECT_FALSE(control::credentials()[0].private_key.has_value());
}

TEST_F(VirtualAuthenticator, KeysOfMadeCredentialsExportAsPkcs8ThatSignsLikeThem) {
    const Bytes id = register_credential();
    const Bytes exported = control::credentials(true).at(0).private_key.value();
    const unsigned char *cursor = exported.data();
    PublicKey key;
    key.key = d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(exported.size()));
    ASSERT_NE(key.key, nullptr);
    // The cursor ends exactly behind the last byte, so the export is one complete key with nothing
    // after it.
    EXPECT_EQ(cursor, exported.data() + exported.size());
    GetAssertionRequest request(id);
    PWEBAUTHN_ASSERTION assertion = nullptr;
    ASSERT_EQ(request.send(&assertion), S_OK);
    // The exported key verifies a signature made by the authenticator, so it is the key in use and
    // not merely a valid one.
    EXPECT_TRUE(verifies(key.key,
                         concat(bytes_of(assertion->pbAuthenticatorData, assertion->cbAuthenticatorData),
                                sha256(request.challenge)),
                         bytes_of(assertion->pbSignature, assertion->cbSignature)));
    WebAuthNFreeAssertion(assertion);
}

TEST_F(VirtualAuthenticator, OnlyResidentCredentialsAnswerAnEmptyAllowList) {
    // Held, but not resident, so a request without an allow list must not find it although the
    // relying party matches.
    control::add_credential(seeded(Bytes(16, 0x01)));
    GetAssertionRequest request(Bytes{});
    request.options.CredentialList = WEBAUTHN_CREDENTIALS{0, nullptr};
    PWEBAUTHN_ASSERTION assertion = nullptr;
    EXPECT_EQ(request.send(&assertion), NTE_NOT_FOUND);

    control::NewCredential resident = seeded(Bytes(16, 0x02));
    resident.resident = true;
    control::add_credential(resident);
    // This one is newer than the resident credential but not resident itself. The choice must
    // therefore be the newest among the resident ones, here the id made of 0x02.
    control::add_credential(seeded(Bytes(16, 0x03)));
    ASSERT_EQ(request.send(&assertion), S_OK);
    EXPECT_EQ(bytes_of(assertion->Credential.pbId, assertion->Credential.cbId), Bytes(16, 0x02));
    EXPECT_EQ(control::discoverable_credential(resident.rp_id)->credential_id, Bytes(16, 0x02));
    WebAuthNFreeAssertion(assertion);
}

TEST_F(VirtualAuthenticator, SeededCredentialsAreRefusedWithTheReason) {
    // Takes the id that the first case tries to use again. It is also the one credential that must
    // be left at the end.
    control::add_credential(seeded(Bytes(16, 0x07)));
    Bytes mismatched = KNOWN_KEY;
    mismatched.back() ^= 0x01;  // a public point that is not the scalar's
    struct Case {
        const char *name;
        control::NewCredential credential;
        const char *message;
    };
    // Each row spoils one property of a credential that would otherwise be accepted. The sizes lie
    // just past the limits: 1024 bytes for an id of at most 1023, and 65 for a user handle of at
    // most 64.
    const Case cases[] = {
        {"id held already", seeded(Bytes(16, 0x07)), "already holds"},
        {"empty id", seeded(Bytes{}), "1 to 1023 bytes"},
        {"id too long", seeded(Bytes(1024, 0x01)), "1 to 1023 bytes"},
        {"not a key", seeded(Bytes(16, 0x08), Bytes{0x30, 0x00}), "private key"},
        {"point of another key", seeded(Bytes(16, 0x09), mismatched), ""},
        {"user handle too long",
         [] {
             // A lambda called on the spot, so that a changed copy can be built inside the table.
             auto c = seeded(Bytes(16, 0x0A));
             c.user_handle.assign(65, 'u');
             return c;
         }(),
         "at most 64 bytes"},
        {"no relying party",
         [] {
             auto c = seeded(Bytes(16, 0x0B));
             c.rp_id.clear();
             return c;
         }(),
         "rp_id"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            control::add_credential(c.credential);
            // Reached only if nothing was thrown. An exception of another type is not caught here
            // and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument &error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    // Just the credential from the start is left, so no refused one was stored before its error
    // was found.
    EXPECT_EQ(control::credentials().size(), 1u);
}

TEST_F(VirtualAuthenticator, FaultsAreRefusedForUnknownFunctionsAndThoseThatCannotFail) {
    // Turns the outcome into text, either the error message or "accepted", so that the checks
    // below can compare both in the same way.
    const auto message_of = [](const char *function) {
        try {
            winplat::fail_next(function, E_FAIL);
        } catch (const std::invalid_argument &error) {
            return std::string(error.what());
        }
        return std::string("accepted");
    };
    const std::string misspelt = message_of("WebAuthNGetAssertion");
    // The message must repeat the wrong name and also offer the right one. Functions that cannot
    // fail are left out of the offer, because choosing one would only lead to the next error.
    EXPECT_NE(misspelt.find("unknown platform function 'WebAuthNGetAssertion'"), std::string::npos) << misspelt;
    EXPECT_NE(misspelt.find("WebAuthNAuthenticatorGetAssertion"), std::string::npos) << misspelt;
    EXPECT_EQ(misspelt.find("Sleep"), std::string::npos) << "lists only functions that can fail";
    const std::string sleep = message_of("Sleep");
    EXPECT_NE(sleep.find("'Sleep' has no failure result"), std::string::npos) << sleep;
    // The accepted fault stays queued, as this test does not call the function. The reset in
    // TearDown follows before another test runs.
    EXPECT_EQ(message_of("WebAuthNAuthenticatorGetAssertion"), "accepted");
}

TEST_F(VirtualAuthenticator, QueuedFaultRefusesTheCallAndClearsTheOutPointer) {
    // The request that follows is valid, so the error it gets can only come from the queued fault.
    winplat::fail_next("WebAuthNAuthenticatorMakeCredential", static_cast<HRESULT>(0x800704C7u));
    MakeCredentialRequest registration;
    // Non-null at first, so that the check for null proves the failing call cleared it, as the
    // real refusals do.
    PWEBAUTHN_CREDENTIAL_ATTESTATION attestation = reinterpret_cast<PWEBAUTHN_CREDENTIAL_ATTESTATION>(&registration);
    EXPECT_EQ(registration.send(&attestation), static_cast<HRESULT>(0x800704C7u));
    EXPECT_EQ(attestation, nullptr);
    EXPECT_TRUE(control::credentials().empty());
}

}  // namespace
