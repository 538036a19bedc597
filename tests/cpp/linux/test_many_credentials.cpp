// Many credentials of several relying parties, added and removed in any
// order: every lookup answers as a list searched from end to end would.
// A model (a plain list) says what the authenticator must hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/cpp/hex.h"
#include "tests/cpp/linux/registration.h"
#include "winplat/control.h"
#include "winplat/webauthn.h"
#include "winplat/webauthn_control.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace control = winplat::webauthn;

// A P-256 key as `cryptography` writes it in PKCS#8 DER (scalar 0123456789abcdef repeated).
const Bytes KNOWN_KEY = test_hex::bytes(
    "308187020100301306072a8648ce3d020106082a8648ce3d030107046d306b0201010420"
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
    "a14403420004d8cd12ea5c67f2f8a00c1124893edcfa6754c4d6cede6be13bdf2295c810a97f"
    "a5a89d2d2a360c0ca9a4d6c7c9ed4b28d3e199d6627f2e696d689c310a5b0f48");

const std::string RELYING_PARTIES[] = {"example.com", "other.example", "a.example.com"};

std::u16string utf16(const std::string &ascii) { return std::u16string(ascii.begin(), ascii.end()); }

struct Held {
    Bytes id;
    std::string rp_id;
    bool resident;
};

// The credential an assertion picked, or nothing when it failed with
// NTE_NOT_FOUND; an allow list of one id, or none (the newest discoverable).
std::optional<Bytes> asserted(const std::string &rp_id, const std::optional<Bytes> &allowed) {
    const std::u16string rp = utf16(rp_id);
    Bytes challenge{1, 2, 3};
    WEBAUTHN_CLIENT_DATA client_data{1, static_cast<DWORD>(challenge.size()), challenge.data(), u"SHA-256"};
    WEBAUTHN_CREDENTIAL credential{1, 0, nullptr, u"public-key"};
    WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS options{};
    options.dwVersion = 9;
    options.dwUserVerificationRequirement = WEBAUTHN_USER_VERIFICATION_REQUIREMENT_REQUIRED;
    Bytes id = allowed.value_or(Bytes());
    if (allowed) {
        credential.cbId = static_cast<DWORD>(id.size());
        credential.pbId = id.data();
        options.CredentialList = WEBAUTHN_CREDENTIALS{1, &credential};
    }
    PWEBAUTHN_ASSERTION assertion = nullptr;
    const HRESULT result = WebAuthNAuthenticatorGetAssertion(nullptr, rp.c_str(), &client_data, &options, &assertion);
    if (result == NTE_NOT_FOUND) return std::nullopt;
    EXPECT_EQ(result, S_OK);
    if (assertion == nullptr) return Bytes();
    Bytes picked(assertion->Credential.pbId, assertion->Credential.pbId + assertion->Credential.cbId);
    WebAuthNFreeAssertion(assertion);
    return picked;
}

class ManyCredentials : public testing::Test {
protected:
    void SetUp() override { winplat::reset(); }
    void TearDown() override {
        EXPECT_TRUE(winplat::misuses().empty());
        winplat::reset();
    }

    void add(Bytes id, const std::string &rp_id, bool resident) {
        control::NewCredential credential;
        credential.credential_id = id;
        credential.rp_id = rp_id;
        credential.private_key = KNOWN_KEY;
        credential.resident = resident;
        control::add_credential(credential);
        model_.push_back(Held{std::move(id), rp_id, resident});
    }

    void remove(std::size_t index) {
        ASSERT_TRUE(control::remove_credential(model_.at(index).id));
        removed_.push_back(model_[index].id);
        model_.erase(model_.begin() + static_cast<std::ptrdiff_t>(index));
    }

    std::optional<Bytes> newest_resident_in_model(const std::string &rp_id) const {
        for (auto it = model_.rbegin(); it != model_.rend(); ++it) {
            if (it->rp_id == rp_id && it->resident) return it->id;
        }
        return std::nullopt;
    }

    // The listing, the discoverable pick of each relying party, and a
    // lookup by id of the given held and removed credentials.
    void expect_as_modelled(const std::vector<std::size_t> &held_to_look_up, const std::vector<Bytes> &gone) {
        const auto listed = control::credentials();
        ASSERT_EQ(listed.size(), model_.size());
        for (std::size_t i = 0; i < listed.size(); ++i) {
            ASSERT_EQ(listed[i].credential_id, model_[i].id) << "at " << i;
            ASSERT_EQ(listed[i].rp_id, model_[i].rp_id) << "at " << i;
            ASSERT_EQ(listed[i].resident, model_[i].resident) << "at " << i;
        }
        for (const std::string &rp_id : RELYING_PARTIES) {
            EXPECT_EQ(asserted(rp_id, std::nullopt), newest_resident_in_model(rp_id)) << rp_id;
        }
        for (std::size_t index : held_to_look_up) {
            const Held &held = model_.at(index);
            EXPECT_EQ(asserted(held.rp_id, held.id), held.id);
            for (const std::string &rp_id : RELYING_PARTIES) {
                if (rp_id != held.rp_id) {
                    EXPECT_EQ(asserted(rp_id, held.id), std::nullopt);
                }
            }
        }
        for (const Bytes &id : gone) {
            for (const std::string &rp_id : RELYING_PARTIES) EXPECT_EQ(asserted(rp_id, id), std::nullopt);
            EXPECT_FALSE(control::remove_credential(id));
        }
    }

    std::vector<Held> model_;
    std::vector<Bytes> removed_;
};

Bytes id_of(std::uint32_t n, std::size_t size = 16) {
    Bytes id(size, 0xC0);
    for (std::size_t i = 0; i < 4 && i < size; ++i) id[i] = static_cast<std::uint8_t>(n >> (8 * i));
    return id;
}

// Interleaved relying parties; removing from the middle, the oldest, the
// newest and each relying party's newest discoverable one.
TEST_F(ManyCredentials, RemovingFromTheMiddleTakesExactlyTheOneNamed) {
    for (std::uint32_t n = 0; n < 60; ++n) add(id_of(n), RELYING_PARTIES[n % 3], n % 4 != 1);
    expect_as_modelled({0, 29, 30, 59}, {});

    remove(30);  // the middle
    remove(0);   // the oldest
    remove(model_.size() - 1);  // the newest
    for (const std::string &rp_id : RELYING_PARTIES) {
        const std::optional<Bytes> newest = newest_resident_in_model(rp_id);
        ASSERT_TRUE(newest);
        remove(static_cast<std::size_t>(
            std::find_if(model_.begin(), model_.end(), [&](const Held &held) { return held.id == *newest; }) -
            model_.begin()));
    }
    expect_as_modelled({0, 10, 27, model_.size() - 1}, removed_);

    // A removed id may be held again, and is then the newest.
    add(removed_.front(), "other.example", true);
    expect_as_modelled({model_.size() - 1}, {});
}

TEST_F(ManyCredentials, ARelyingPartyWhoseCredentialsAllWentIsFoundEmpty) {
    add(id_of(1), "example.com", true);
    add(id_of(2), "other.example", true);
    add(id_of(3), "example.com", false);
    remove(0);
    remove(1);
    expect_as_modelled({0}, removed_);
    add(id_of(4), "example.com", true);
    expect_as_modelled({0, 1}, removed_);
}

// Ids that differ only in length, or only in their last byte, are
// different credentials.
TEST_F(ManyCredentials, IdsAreMatchedWhole) {
    add(Bytes(16, 0x01), "example.com", false);
    add(Bytes(17, 0x01), "example.com", false);
    Bytes last_differs(16, 0x01);
    last_differs.back() = 0x02;
    add(last_differs, "example.com", false);
    expect_as_modelled({0, 1, 2}, {Bytes(15, 0x01), Bytes(1023, 0x01)});
    remove(1);
    expect_as_modelled({0, 1}, removed_);
}

// Random adds and removals against the model, checked all along.
TEST_F(ManyCredentials, AnyOrderOfAddsAndRemovalsMatchesTheModel) {
    std::mt19937 random(19);
    std::uint32_t next_id = 0;
    for (int step = 0; step < 600; ++step) {
        if (model_.empty() || random() % 5 < 3) {
            const std::size_t size = 1 + random() % 40;
            add(id_of(next_id++, std::max<std::size_t>(size, 4)), RELYING_PARTIES[random() % 3], random() % 3 != 0);
        } else {
            remove(random() % model_.size());
        }
        if (step % 25 == 24) {
            const std::vector<Bytes> some_removed(
                removed_.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(removed_.size(), 3)),
                removed_.end());
            expect_as_modelled({random() % model_.size(), random() % model_.size()}, some_removed);
        }
    }
    EXPECT_EQ(control::credentials().size(), model_.size());
}

// A credential the authenticator makes is found the same way as a seeded one.
TEST_F(ManyCredentials, MadeCredentialsJoinTheSameOrders) {
    for (std::uint32_t n = 0; n < 10; ++n) add(id_of(n), RELYING_PARTIES[n % 3], true);
    const Bytes made = test_registration::register_credential(utf16("other.example"));
    ASSERT_FALSE(made.empty());
    model_.push_back(Held{made, "other.example", true});
    expect_as_modelled({0, model_.size() - 1}, {});
    remove(model_.size() - 1);
    expect_as_modelled({0}, removed_);
}

}  // namespace
