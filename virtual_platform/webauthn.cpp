// webauthn.dll: the platform's WebAuthn API in front of a virtual platform
// authenticator (see winplat/webauthn_control.h for how tests steer it).
// Every entry point logs its request, refuses what a platform would refuse,
// and never lets an exception out.
#include <new>
#include <utility>

#include "authenticator/ceremonies.h"
#include "authenticator/crypto.h"
#include "authenticator/request_checks.h"
#include "authenticator/request_log.h"
#include "authenticator/state.h"
#include "winplat/control.h"
#include "winplat/webauthn.h"

namespace {

using namespace winplat::authenticator;

// Logs the call when it returns, so the entry carries its result too; the
// request fields are taken before anything is checked.
class LoggedCall {
public:
    LoggedCall(const char *function, winplat::Map fields) : function_(function), fields_(std::move(fields)) {}
    ~LoggedCall() {
        fields_.emplace_back("result", std::move(result_));
        winplat::record_call(function_, std::move(fields_));
    }
    LoggedCall(const LoggedCall &) = delete;
    LoggedCall &operator=(const LoggedCall &) = delete;
    void result(winplat::Value value) { result_ = std::move(value); }

private:
    const char *function_;
    winplat::Map fields_;
    winplat::Value result_;
};

// A request's fields, moved into place: a braced list would copy every
// nested value once more, the client data bytes included.
template <typename... Fields>
winplat::Map request_fields(Fields &&...fields) {
    winplat::Map map;
    map.reserve(sizeof...(fields) + 1);  // and the result, logged last
    (map.emplace_back(std::forward<Fields>(fields)), ...);
    return map;
}
using Field = winplat::Map::value_type;

template <typename Ceremony>
HRESULT without_exceptions(Ceremony &&ceremony) {
    try {
        return ceremony();
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

template <typename Record>
void release(const char *function, Record *record, RecordRegistry::Kind kind) {
    if (record == nullptr) return;
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.records.release(record, kind)) {
        winplat::report_misuse(std::string(function) + ": not a record the platform handed out, or released before");
    }
}

}  // namespace

WINPLAT_API DWORD WINAPI WebAuthNGetApiVersionNumber() {
    LoggedCall call("WebAuthNGetApiVersionNumber", request_fields());
    if (winplat::take_fault("WebAuthNGetApiVersionNumber")) {
        call.result(0);
        return 0;
    }
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    call.result(s.settings.api_version);
    return s.settings.api_version;
}

WINPLAT_API HRESULT WINAPI WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable(
    BOOL *pbIsUserVerifyingPlatformAuthenticatorAvailable) {
    LoggedCall call("WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable",
                    request_fields(Field{"pbIsUserVerifyingPlatformAuthenticatorAvailable",
                                         pointer_value(pbIsUserVerifyingPlatformAuthenticatorAvailable)}));
    if (auto code = winplat::take_fault("WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable")) return *code;
    if (pbIsUserVerifyingPlatformAuthenticatorAvailable == nullptr) return NTE_INVALID_PARAMETER;
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    *pbIsUserVerifyingPlatformAuthenticatorAvailable = s.settings.platform_available ? TRUE : FALSE;
    call.result(s.settings.platform_available);
    return S_OK;
}

WINPLAT_API HRESULT WINAPI WebAuthNGetCancellationId(GUID *pCancellationId) {
    LoggedCall call("WebAuthNGetCancellationId", request_fields(Field{"pCancellationId", pointer_value(pCancellationId)}));
    if (auto code = winplat::take_fault("WebAuthNGetCancellationId")) return *code;
    if (pCancellationId == nullptr) return NTE_INVALID_PARAMETER;
    return without_exceptions([&] {
        GUID fresh;
        random_bytes(&fresh, sizeof fresh);
        fresh.Data3 = static_cast<std::uint16_t>((fresh.Data3 & 0x0FFF) | 0x4000);  // a random (version 4) GUID
        fresh.Data4[0] = static_cast<std::uint8_t>((fresh.Data4[0] & 0x3F) | 0x80);
        *pCancellationId = fresh;
        call.result(winplat::bytes_value(&fresh, sizeof fresh));
        return S_OK;
    });
}

WINPLAT_API HRESULT WINAPI WebAuthNAuthenticatorMakeCredential(
    HWND hWnd, PCWEBAUTHN_RP_ENTITY_INFORMATION pRpInformation, PCWEBAUTHN_USER_ENTITY_INFORMATION pUserInformation,
    PCWEBAUTHN_COSE_CREDENTIAL_PARAMETERS pPubKeyCredParams, PCWEBAUTHN_CLIENT_DATA pWebAuthNClientData,
    PCWEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS pWebAuthNMakeCredentialOptions,
    PWEBAUTHN_CREDENTIAL_ATTESTATION *ppWebAuthNCredentialAttestation) {
    LoggedCall call("WebAuthNAuthenticatorMakeCredential",
                    request_fields(Field{"hWnd", winplat::handle_value(hWnd)},
                                   Field{"pRpInformation", rp_value(pRpInformation)},
                                   Field{"pUserInformation", user_value(pUserInformation)},
                                   Field{"pPubKeyCredParams", parameters_value(pPubKeyCredParams)},
                                   Field{"pWebAuthNClientData", client_data_value(pWebAuthNClientData)},
                                   Field{"pWebAuthNMakeCredentialOptions",
                                         options_value(pWebAuthNMakeCredentialOptions)}));
    if (ppWebAuthNCredentialAttestation != nullptr) *ppWebAuthNCredentialAttestation = nullptr;
    if (auto code = winplat::take_fault("WebAuthNAuthenticatorMakeCredential")) return *code;
    if (ppWebAuthNCredentialAttestation == nullptr) return NTE_INVALID_PARAMETER;
    const HRESULT verdict = check_make_credential(pRpInformation, pUserInformation, pPubKeyCredParams,
                                                  pWebAuthNClientData, pWebAuthNMakeCredentialOptions);
    if (verdict != S_OK) return verdict;
    const HRESULT hr = without_exceptions([&] {
        return make_credential(pRpInformation, pUserInformation, pWebAuthNClientData, pWebAuthNMakeCredentialOptions,
                               ppWebAuthNCredentialAttestation);
    });
    call.result(pointer_value(*ppWebAuthNCredentialAttestation));
    return hr;
}

WINPLAT_API void WINAPI WebAuthNFreeCredentialAttestation(PWEBAUTHN_CREDENTIAL_ATTESTATION pWebAuthNCredentialAttestation) {
    winplat::record_call("WebAuthNFreeCredentialAttestation",
                         {{"pWebAuthNCredentialAttestation", pointer_value(pWebAuthNCredentialAttestation)}});
    release("WebAuthNFreeCredentialAttestation", pWebAuthNCredentialAttestation, RecordRegistry::Kind::attestation);
}

WINPLAT_API HRESULT WINAPI WebAuthNAuthenticatorGetAssertion(
    HWND hWnd, LPCWSTR pwszRpId, PCWEBAUTHN_CLIENT_DATA pWebAuthNClientData,
    PCWEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS pWebAuthNGetAssertionOptions, PWEBAUTHN_ASSERTION *ppWebAuthNAssertion) {
    LoggedCall call("WebAuthNAuthenticatorGetAssertion",
                    request_fields(Field{"hWnd", winplat::handle_value(hWnd)},
                                   Field{"pwszRpId", winplat::text_value(pwszRpId)},
                                   Field{"pWebAuthNClientData", client_data_value(pWebAuthNClientData)},
                                   Field{"pWebAuthNGetAssertionOptions",
                                         options_value(pWebAuthNGetAssertionOptions)}));
    if (ppWebAuthNAssertion != nullptr) *ppWebAuthNAssertion = nullptr;
    if (auto code = winplat::take_fault("WebAuthNAuthenticatorGetAssertion")) return *code;
    if (ppWebAuthNAssertion == nullptr) return NTE_INVALID_PARAMETER;
    const HRESULT verdict = check_get_assertion(pwszRpId, pWebAuthNClientData, pWebAuthNGetAssertionOptions);
    if (verdict != S_OK) return verdict;
    const HRESULT hr = without_exceptions([&] {
        return get_assertion(pwszRpId, pWebAuthNClientData, pWebAuthNGetAssertionOptions, ppWebAuthNAssertion);
    });
    call.result(pointer_value(*ppWebAuthNAssertion));
    return hr;
}

WINPLAT_API void WINAPI WebAuthNFreeAssertion(PWEBAUTHN_ASSERTION pWebAuthNAssertion) {
    winplat::record_call("WebAuthNFreeAssertion", {{"pWebAuthNAssertion", pointer_value(pWebAuthNAssertion)}});
    release("WebAuthNFreeAssertion", pWebAuthNAssertion, RecordRegistry::Kind::assertion);
}
