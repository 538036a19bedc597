// webauthn.dll: the platform's WebAuthn API in front of a virtual platform
// authenticator (see winplat/webauthn_control.h for how tests steer it).
// Every entry point logs its request, refuses what a platform would refuse,
// and never lets an exception out.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "authenticator/bound_requests.h"
#include "authenticator/ceremonies.h"
#include "authenticator/crypto.h"
#include "authenticator/outcome.h"
#include "authenticator/request_checks.h"
#include "authenticator/request_log.h"
#include "authenticator/routing.h"
#include "authenticator/state.h"
#include "winplat/control.h"
#include "winplat/webauthn.h"

namespace {

using namespace winplat::authenticator;

// Logs the call when it returns, so the entry carries its result too; the
// request fields are written before anything is checked.
class LoggedCall {
public:
    // Keeps the pointer, not a copy of the name, so the name must outlive the object; the callers
    // here pass literals. expected_bytes only sizes the field buffer in advance.
    explicit LoggedCall(const char *function, std::size_t expected_bytes = 64)
        : function_(function), fields_(expected_bytes) {}
    // Runs on every way out of an entry point, so calls ended early by a fault or a refused
    // argument are logged as well. Locals declared after the LoggedCall are destroyed first, so a
    // state lock taken later in the function is already released when the entry is recorded.
    ~LoggedCall() {
        fields_.key("result").value(result_);
        winplat::record_call(function_, std::move(fields_));
    }
    // A copy would have a destructor of its own and log the same call twice.
    LoggedCall(const LoggedCall &) = delete;
    LoggedCall &operator=(const LoggedCall &) = delete;
    winplat::FieldWriter &fields() { return fields_; }
    void result(winplat::Value value) { result_ = std::move(value); }

private:
    const char *function_;
    winplat::FieldWriter fields_;
    // Stays a default Value unless result() is called, which is what the log shows for calls that
    // return early with an error code.
    winplat::Value result_;
};

// Room for a ceremony's request as the log keeps it, so that writing it
// allocates once.
constexpr std::size_t CEREMONY_LOG_BYTES = 1024;

// Turns an exception from the callable into an HRESULT, because callers of a C interface cannot
// catch it. bad_alloc has to be caught first: the catch-all would otherwise report it as E_FAIL.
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

// Cancellation ids need to be unique and to look random, not to be secret:
// a counter from a random start, each step spread over 64 bits by SplitMix64
// (a bijection, so distinct steps give distinct halves). The DRBG would cost
// an assertion about as much as the rest of its request handling.
class CancellationIds {
public:
    CancellationIds() {
        std::uint64_t start = 0;
        random_bytes(&start, sizeof start);
        next_.store(start, std::memory_order_relaxed);
    }

    GUID next() {
        // Reserves two steps in one atomic operation, so concurrent callers never share one: from
        // a start of 10, one call spreads 10 and 11 and the next 12 and 13. Relaxed order is
        // enough because no other data is published through the counter, and wrapping past 64 bits
        // is well defined.
        const std::uint64_t step = next_.fetch_add(2, std::memory_order_relaxed);
        const std::uint64_t halves[2] = {spread(step), spread(step + 1)};
        GUID id;
        static_assert(sizeof id == sizeof halves, "a GUID is 128 bits");
        std::memcpy(&id, halves, sizeof id);
        // Keeps the low 12 bits and sets the top four to 4: 0xABCD becomes 0x4BCD.
        id.Data3 = static_cast<std::uint16_t>((id.Data3 & 0x0FFF) | 0x4000);  // a random (version 4) GUID
        // Sets the top two bits to the binary variant 10, so 0xFF becomes 0xBF and 0x00 becomes
        // 0x80. With the version, six of the 128 bits are fixed.
        id.Data4[0] = static_cast<std::uint8_t>((id.Data4[0] & 0x3F) | 0x80);
        return id;
    }

private:
    // Each stage can be undone modulo 2^64: adding a constant, xor with a right shift of itself,
    // and multiplying by an odd number. An even multiplier would map different steps to the same
    // half.
    static std::uint64_t spread(std::uint64_t x) {
        x += 0x9E3779B97F4A7C15u;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
        return x ^ (x >> 31);
    }

    std::atomic<std::uint64_t> next_{0};
};

// Built on first use, with concurrent first calls serialised by the language. If the constructor
// throws, the static stays unset and the next call tries again.
CancellationIds &cancellation_ids() {
    static CancellationIds *const ids = new CancellationIds();  // never destroyed, like the state
    return *ids;
}

// Shared by both free functions. Null is accepted and does nothing. The kind must match as well as
// the pointer, so an assertion given to the attestation's free function counts as misuse.
template <typename Record>
void release(const char *function, Record *record, RecordRegistry::Kind kind) {
    if (record == nullptr) return;
    State &s = state();
    // Still held while report_misuse runs, so that function must not take the state lock itself.
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.records.release(record, kind)) {
        winplat::report_misuse(std::string(function) + ": not a record the platform handed out, or released before");
    }
}

}  // namespace

WINPLAT_API DWORD WINAPI WebAuthNGetApiVersionNumber() {
    LoggedCall call("WebAuthNGetApiVersionNumber");
    // The return type is a version number, not an HRESULT, so the fault's own code is dropped and
    // any fault shows as version 0.
    if (winplat::take_fault("WebAuthNGetApiVersionNumber")) {
        call.result(0);
        return 0;
    }
    State &s = state();
    // Held across both reads, so the logged version and the returned one are the same.
    std::lock_guard<std::mutex> guard(s.lock);
    call.result(s.settings.api_version);
    return s.settings.api_version;
}

WINPLAT_API HRESULT WINAPI WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable(
    BOOL *pbIsUserVerifyingPlatformAuthenticatorAvailable) {
    LoggedCall call("WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable");
    call.fields()
        .key("pbIsUserVerifyingPlatformAuthenticatorAvailable")
        .pointer(pbIsUserVerifyingPlatformAuthenticatorAvailable);
    // Comes before the null check, so an injected code wins over NTE_INVALID_PARAMETER.
    if (auto code = winplat::take_fault("WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable")) return *code;
    if (pbIsUserVerifyingPlatformAuthenticatorAvailable == nullptr) return NTE_INVALID_PARAMETER;
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    *pbIsUserVerifyingPlatformAuthenticatorAvailable = s.settings.platform_available ? TRUE : FALSE;
    // The log's result is the answer given to the caller, not the S_OK returned.
    call.result(s.settings.platform_available);
    return S_OK;
}

WINPLAT_API HRESULT WINAPI WebAuthNGetCancellationId(GUID *pCancellationId) {
    LoggedCall call("WebAuthNGetCancellationId");
    call.fields().key("pCancellationId").pointer(pCancellationId);
    if (auto code = winplat::take_fault("WebAuthNGetCancellationId")) return *code;
    if (pCancellationId == nullptr) return NTE_INVALID_PARAMETER;
    // The first call also builds the id generator, which draws random bytes, so that must happen
    // inside the guard too.
    return without_exceptions([&] {
        const GUID fresh = cancellation_ids().next();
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
    LoggedCall call("WebAuthNAuthenticatorMakeCredential", CEREMONY_LOG_BYTES);
    winplat::FieldWriter &request = call.fields();
    request.key("hWnd").handle(hWnd);
    write_rp(request.key("pRpInformation"), pRpInformation);
    write_user(request.key("pUserInformation"), pUserInformation);
    write_parameters(request.key("pPubKeyCredParams"), pPubKeyCredParams);
    write_client_data(request.key("pWebAuthNClientData"), pWebAuthNClientData);
    write_options(request.key("pWebAuthNMakeCredentialOptions"), pWebAuthNMakeCredentialOptions);
    const auto bound = take_next_registration();  // this call's, whatever becomes of it
    // Routing and outcome are reset ahead of the first possible return, so a faulted or refused
    // call does not leave those of an earlier call behind.
    this_threads_routing().clear();
    forget_outcome();
    // Cleared before any return, so a caller that looks at the pointer after a failure finds null
    // instead of a stale record.
    if (ppWebAuthNCredentialAttestation != nullptr) *ppWebAuthNCredentialAttestation = nullptr;
    if (auto code = winplat::take_fault("WebAuthNAuthenticatorMakeCredential")) return *code;
    if (ppWebAuthNCredentialAttestation == nullptr) return NTE_INVALID_PARAMETER;
    const HRESULT verdict = check_make_credential(pRpInformation, pUserInformation, pPubKeyCredParams,
                                                  pWebAuthNClientData, pWebAuthNMakeCredentialOptions);
    // Any code other than S_OK ends the call, even one that the SUCCEEDED macro would accept.
    if (verdict != S_OK) return verdict;
    const HRESULT hr = without_exceptions([&] {
        return make_credential(pRpInformation, pUserInformation, pWebAuthNClientData, pWebAuthNMakeCredentialOptions,
                               bound, ppWebAuthNCredentialAttestation);
    });
    // Reached on failure as well. The dereference is valid because a null out pointer was refused
    // above, and the log shows null unless make_credential stored a record.
    call.result(pointer_value(*ppWebAuthNCredentialAttestation));
    return hr;
}

// Has no result to log, so it writes its entry directly instead of through LoggedCall. The entry
// comes before the release, so it precedes any misuse report, and freeing null is logged too. No
// fault is asked for, in line with the function's can_fail being false.
WINPLAT_API void WINAPI WebAuthNFreeCredentialAttestation(PWEBAUTHN_CREDENTIAL_ATTESTATION pWebAuthNCredentialAttestation) {
    winplat::FieldWriter fields;
    fields.key("pWebAuthNCredentialAttestation").pointer(pWebAuthNCredentialAttestation);
    winplat::record_call("WebAuthNFreeCredentialAttestation", std::move(fields));
    release("WebAuthNFreeCredentialAttestation", pWebAuthNCredentialAttestation, RecordRegistry::Kind::attestation);
}

// Follows the same order as WebAuthNAuthenticatorMakeCredential: log the request, take what was
// bound, reset this thread's state, clear the out pointer, then fault, checks and ceremony. Keep
// the two in step when changing either.
WINPLAT_API HRESULT WINAPI WebAuthNAuthenticatorGetAssertion(
    HWND hWnd, LPCWSTR pwszRpId, PCWEBAUTHN_CLIENT_DATA pWebAuthNClientData,
    PCWEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS pWebAuthNGetAssertionOptions, PWEBAUTHN_ASSERTION *ppWebAuthNAssertion) {
    LoggedCall call("WebAuthNAuthenticatorGetAssertion", CEREMONY_LOG_BYTES);
    winplat::FieldWriter &request = call.fields();
    request.key("hWnd").handle(hWnd);
    request.key("pwszRpId").text(pwszRpId);
    write_client_data(request.key("pWebAuthNClientData"), pWebAuthNClientData);
    write_options(request.key("pWebAuthNGetAssertionOptions"), pWebAuthNGetAssertionOptions);
    // Taken before anything can return, so a call that is then faulted or refused has still used
    // up its bound assertion, and the next call does not inherit it.
    const auto bound = take_next_assertion();
    this_threads_routing().clear();
    forget_outcome();
    if (ppWebAuthNAssertion != nullptr) *ppWebAuthNAssertion = nullptr;
    if (auto code = winplat::take_fault("WebAuthNAuthenticatorGetAssertion")) return *code;
    if (ppWebAuthNAssertion == nullptr) return NTE_INVALID_PARAMETER;
    const HRESULT verdict = check_get_assertion(pwszRpId, pWebAuthNClientData, pWebAuthNGetAssertionOptions);
    if (verdict != S_OK) return verdict;
    const HRESULT hr = without_exceptions([&] {
        return get_assertion(pwszRpId, pWebAuthNClientData, pWebAuthNGetAssertionOptions, bound, ppWebAuthNAssertion);
    });
    call.result(pointer_value(*ppWebAuthNAssertion));
    return hr;
}

// The counterpart of WebAuthNFreeCredentialAttestation for assertions, with the same order of
// logging first and releasing after.
WINPLAT_API void WINAPI WebAuthNFreeAssertion(PWEBAUTHN_ASSERTION pWebAuthNAssertion) {
    winplat::FieldWriter fields;
    fields.key("pWebAuthNAssertion").pointer(pWebAuthNAssertion);
    winplat::record_call("WebAuthNFreeAssertion", std::move(fields));
    release("WebAuthNFreeAssertion", pWebAuthNAssertion, RecordRegistry::Kind::assertion);
}
