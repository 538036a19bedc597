// The platform layer alone: one assertion ceremony (cancellation id, request
// records, WebAuthNAuthenticatorGetAssertion, copying out the two byte arrays,
// WebAuthNFreeAssertion) called from C++ with no interpreter in between, and
// the cost of logging one call of the same shape. Prints medians in ns.
// Usage: platform_assertion [client_data_bytes=32] [repetitions=7] [iterations=400]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "timing.h"

#include "winplat/control.h"
#include "winplat/webauthn.h"

namespace {

const char16_t kRpId[] = u"bench.example";

std::vector<BYTE> register_credential() {
    BYTE user_id[] = {'b', 'e', 'n', 'c', 'h'};
    WEBAUTHN_RP_ENTITY_INFORMATION rp{WEBAUTHN_RP_ENTITY_INFORMATION_CURRENT_VERSION, kRpId, u"Bench", nullptr};
    WEBAUTHN_USER_ENTITY_INFORMATION user{WEBAUTHN_USER_ENTITY_INFORMATION_CURRENT_VERSION, sizeof user_id, user_id,
                                          u"bench", nullptr, u"bench"};
    WEBAUTHN_COSE_CREDENTIAL_PARAMETER es256{WEBAUTHN_COSE_CREDENTIAL_PARAMETER_CURRENT_VERSION,
                                             WEBAUTHN_CREDENTIAL_TYPE_PUBLIC_KEY,
                                             WEBAUTHN_COSE_ALGORITHM_ECDSA_P256_WITH_SHA256};
    WEBAUTHN_COSE_CREDENTIAL_PARAMETERS parameters{1, &es256};
    BYTE data[32] = {};
    WEBAUTHN_CLIENT_DATA client_data{WEBAUTHN_CLIENT_DATA_CURRENT_VERSION, sizeof data, data,
                                     WEBAUTHN_HASH_ALGORITHM_SHA_256};
    WEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS options;
    std::memset(&options, 0, sizeof options);
    options.dwVersion = WEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS_VERSION_9;
    options.dwTimeoutMilliseconds = 120000;
    options.dwUserVerificationRequirement = WEBAUTHN_USER_VERIFICATION_REQUIREMENT_REQUIRED;
    options.dwAttestationConveyancePreference = WEBAUTHN_ATTESTATION_CONVEYANCE_PREFERENCE_DIRECT;
    PWEBAUTHN_CREDENTIAL_ATTESTATION record = nullptr;
    require(WebAuthNAuthenticatorMakeCredential(nullptr, &rp, &user, &parameters, &client_data, &options, &record) >= 0,
            "WebAuthNAuthenticatorMakeCredential");
    std::vector<BYTE> id(record->pbCredentialId, record->pbCredentialId + record->cbCredentialId);
    WebAuthNFreeCredentialAttestation(record);
    return id;
}

std::size_t assertion(std::vector<BYTE> &credential_id, std::vector<BYTE> &challenge) {
    WEBAUTHN_CLIENT_DATA client_data{WEBAUTHN_CLIENT_DATA_CURRENT_VERSION, static_cast<DWORD>(challenge.size()),
                                     challenge.data(), WEBAUTHN_HASH_ALGORITHM_SHA_256};
    WEBAUTHN_CREDENTIAL allowed{WEBAUTHN_CREDENTIAL_CURRENT_VERSION, static_cast<DWORD>(credential_id.size()),
                                credential_id.data(), WEBAUTHN_CREDENTIAL_TYPE_PUBLIC_KEY};
    WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS options;
    std::memset(&options, 0, sizeof options);
    options.dwVersion = WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS_VERSION_9;
    options.dwTimeoutMilliseconds = 120000;
    options.CredentialList = {1, &allowed};
    options.dwUserVerificationRequirement = WEBAUTHN_USER_VERIFICATION_REQUIREMENT_REQUIRED;
    GUID cancellation{};
    if (WebAuthNGetCancellationId(&cancellation) >= 0) options.pCancellationId = &cancellation;
    PWEBAUTHN_ASSERTION record = nullptr;
    require(WebAuthNAuthenticatorGetAssertion(nullptr, kRpId, &client_data, &options, &record) >= 0,
            "WebAuthNAuthenticatorGetAssertion");
    std::vector<BYTE> signature(record->pbSignature, record->pbSignature + record->cbSignature);
    std::vector<BYTE> authenticator_data(record->pbAuthenticatorData,
                                         record->pbAuthenticatorData + record->cbAuthenticatorData);
    WebAuthNFreeAssertion(record);
    return signature.size() + authenticator_data.size();
}

}  // namespace

int main(int argc, char **argv) {
    try {
        const Options options = parse_options(argc, argv);
        winplat::reset();
        std::vector<BYTE> credential_id = register_credential();
        std::vector<BYTE> challenge(options.client_data_bytes, 0x42);
        // The log is emptied before each repetition, so its growth is not timed.
        const auto empty_log = [] { winplat::clear_calls(); };
        median_ns(1, options.iterations / 4 + 1, [&](int) { return assertion(credential_id, challenge); }, empty_log);
        const double ceremony =
            median_ns(options.repetitions, options.iterations, [&](int) { return assertion(credential_id, challenge); }, empty_log);

        // Logging alone: the entries one ceremony leaves, copied and logged again.
        winplat::clear_calls();
        assertion(credential_id, challenge);
        const std::vector<winplat::CallRecord> entries = winplat::calls();
        const double logging = median_ns(
            options.repetitions, options.iterations,
            [&](int) {
                for (const winplat::CallRecord &entry : entries) winplat::record_call(entry.function, entry.fields);
                return entries.size();
            },
            empty_log);
        winplat::reset();
        std::printf("ceremony_ns %.0f\nlog_entries %zu\nlogging_ns %.0f\n", ceremony, entries.size(), logging);
        return 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "platform_assertion: %s\n", error.what());
        return 1;
    }
}
