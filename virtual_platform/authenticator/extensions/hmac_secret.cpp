/*
 * Derives a credential's two secrets from its private key, computes an HMAC for each salt, and
 * answers registrations and assertions with the results. The outputs leave in two forms: encrypted
 * in the signed authenticator data, and in the clear in the ceremony's outputs. A registration
 * marks the credential, and an assertion evaluates salts only for a credential so marked.
 */
#include "authenticator/extensions/hmac_secret.h"

#include <algorithm>
#include <string_view>

#include "authenticator/extensions/extensions.h"

namespace winplat::authenticator {
namespace {

ByteString text_bytes(std::string_view text) { return ByteString(text.begin(), text.end()); }

ByteString output_of(const std::array<std::uint8_t, 32> &secret, const ByteString &salt) {
    const auto mac = hmac_sha256(ByteString(secret.begin(), secret.end()), salt.data(), salt.size());
    return ByteString(mac.begin(), mac.end());
}

}  // namespace

std::array<std::uint8_t, 32> hmac_secret_of(const PrivateKey &key, bool user_verified) {
    const auto scalar = private_scalar(key);
    // The info string alone separates the two secrets, as key and salt are the same for both.
    // Changing either string changes the outputs of every existing credential.
    const ByteString info = text_bytes(user_verified ? "winplat hmac-secret CredRandomWithUV"
                                                     : "winplat hmac-secret CredRandomWithoutUV");
    const ByteString secret = hkdf_sha256(ByteString(scalar.begin(), scalar.end()), ByteString(), info, 32);
    std::array<std::uint8_t, 32> out{};
    std::copy(secret.begin(), secret.end(), out.begin());
    return out;
}

webauthn::PrfOutputs hmac_secret_outputs(const PrivateKey &key, bool user_verified, const webauthn::PrfEval &salts) {
    const auto secret = hmac_secret_of(key, user_verified);
    webauthn::PrfOutputs outputs;
    outputs.first = output_of(secret, salts.first);
    // The second output is set only when a second salt was given; encrypted_for_platform relies on
    // that to choose the length.
    if (salts.second) outputs.second = output_of(secret, *salts.second);
    return outputs;
}

ByteString encrypted_for_platform(const webauthn::PrfOutputs &outputs) {
    // One output makes 32 bytes and two make 64, both whole AES blocks, which aes256_cbc_encrypt
    // demands since it adds no padding. With the IV in front, two outputs give 16 + 64 = 80 bytes.
    ByteString plaintext = outputs.first.value_or(ByteString());
    if (outputs.second) plaintext.insert(plaintext.end(), outputs.second->begin(), outputs.second->end());
    std::array<std::uint8_t, 32> key{};
    std::array<std::uint8_t, 16> iv{};
    random_bytes(key.data(), key.size());
    random_bytes(iv.data(), iv.size());
    ByteString out(iv.begin(), iv.end());
    const ByteString ciphertext = aes256_cbc_encrypt(key, iv, plaintext);
    out.insert(out.end(), ciphertext.begin(), ciphertext.end());
    return out;
}

void register_hmac_secret(const RegistrationContext &context, Credential &credential, ExtensionResults &results) {
    const bool asked = context.request.hmac_secret || context.request.prf_eval;
    if (!asked || !context.authenticator.has("prf")) return;
    // Set even when no salts came with the request, so that later assertions can evaluate them.
    credential.hmac_secret = true;
    results.authenticator_data.emplace_back(cbor::text("hmac-secret"), cbor::boolean(true));
    results.outputs.hmac_secret = true;
    webauthn::PrfOutputs prf;
    if (context.request.prf_eval) {
        // Evaluated at once, as CTAP's hmac-secret-mc has it.
        prf = hmac_secret_outputs(credential.key, context.user_verified, *context.request.prf_eval);
        results.authenticator_data.emplace_back(cbor::text("hmac-secret-mc"), cbor::bytes(encrypted_for_platform(prf)));
    }
    // Set after the evaluation, whose assignment replaces the whole of prf and would wipe an
    // earlier value.
    prf.enabled = true;
    results.outputs.prf = prf;
}

void assert_hmac_secret(const AssertionContext &context, const Credential &credential, ExtensionResults &results) {
    // A credential registered without the extension gets no entry and no output, and the assertion
    // itself goes on.
    if (!context.request.prf_eval || !context.authenticator.has("prf") || !credential.hmac_secret) return;
    const webauthn::PrfOutputs prf = hmac_secret_outputs(credential.key, context.user_verified, *context.request.prf_eval);
    results.authenticator_data.emplace_back(cbor::text("hmac-secret"), cbor::bytes(encrypted_for_platform(prf)));
    results.outputs.prf = prf;
}

}  // namespace winplat::authenticator
