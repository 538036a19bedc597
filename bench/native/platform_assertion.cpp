// The platform layer alone, called from C++ with no interpreter in between:
// one assertion ceremony (cancellation id, request records,
// WebAuthNAuthenticatorGetAssertion, copying out the two byte arrays,
// WebAuthNFreeAssertion), the cost of logging one call of the same shape, and
// the platform calls of one status report (the module's, in its order, with
// no dictionary). Prints medians in ns.
// Usage: platform_assertion [client_data_bytes=32] [repetitions=7] [iterations=400]
//        platform_assertion count assertion|status <iterations> [client_data_bytes=32]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "timing.h"

#include "winplat/control.h"
#include "winplat/keycredmgr.h"
#include "winplat/system.h"
#include "winplat/webauthn.h"

namespace {

// Times the platform's calls directly. Both modes of main reset the platform and register one
// credential before any work, because assertion() names that credential's id in its allow list.
// The timed mode then takes medians of the ceremony, of replaying its log entries and of
// status_probes(), while count() repeats one chosen kind of work in a plain loop. All of this work
// shares the platform's call log, so the log is cleared between runs. The work functions return a
// size or a tally that the loops add up.
const char16_t kRpId[] = u"bench.example";

// Returns its own copy of the new id, so the caller owes the platform nothing. A negative result
// throws through require before record is read.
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
    // options has no initializer, so without this the fields not assigned below would hold
    // indeterminate values, pointers among them.
    std::memset(&options, 0, sizeof options);
    options.dwVersion = WEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS_VERSION_9;
    options.dwTimeoutMilliseconds = 120000;
    options.dwUserVerificationRequirement = WEBAUTHN_USER_VERIFICATION_REQUIREMENT_REQUIRED;
    options.dwAttestationConveyancePreference = WEBAUTHN_ATTESTATION_CONVEYANCE_PREFERENCE_DIRECT;
    PWEBAUTHN_CREDENTIAL_ATTESTATION record = nullptr;
    require(WebAuthNAuthenticatorMakeCredential(nullptr, &rp, &user, &parameters, &client_data, &options, &record) >= 0,
            "WebAuthNAuthenticatorMakeCredential");
    // The id is copied first because pbCredentialId points into memory that goes away with the
    // record.
    std::vector<BYTE> id(record->pbCredentialId, record->pbCredentialId + record->cbCredentialId);
    WebAuthNFreeCredentialAttestation(record);
    return id;
}

// The vectors come by non-const reference because the request records hold plain, non-const
// pointers. The records borrow these buffers, so neither vector may be resized until the platform
// call has returned.
std::size_t assertion(std::vector<BYTE> &credential_id, std::vector<BYTE> &challenge) {
    WEBAUTHN_CLIENT_DATA client_data{WEBAUTHN_CLIENT_DATA_CURRENT_VERSION, static_cast<DWORD>(challenge.size()),
                                     challenge.data(), WEBAUTHN_HASH_ALGORITHM_SHA_256};
    WEBAUTHN_CREDENTIAL allowed{WEBAUTHN_CREDENTIAL_CURRENT_VERSION, static_cast<DWORD>(credential_id.size()),
                                credential_id.data(), WEBAUTHN_CREDENTIAL_TYPE_PUBLIC_KEY};
    WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS options;
    std::memset(&options, 0, sizeof options);
    options.dwVersion = WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS_VERSION_9;
    options.dwTimeoutMilliseconds = 120000;
    // A list of one entry, pointing at the local above, which therefore has to live until the call
    // returns.
    options.CredentialList = {1, &allowed};
    options.dwUserVerificationRequirement = WEBAUTHN_USER_VERIFICATION_REQUIREMENT_REQUIRED;
    GUID cancellation{};
    // Failing to get an id does not end the ceremony: pCancellationId then stays null from the
    // memset and the call goes ahead without one.
    if (WebAuthNGetCancellationId(&cancellation) >= 0) options.pCancellationId = &cancellation;
    PWEBAUTHN_ASSERTION record = nullptr;
    require(WebAuthNAuthenticatorGetAssertion(nullptr, kRpId, &client_data, &options, &record) >= 0,
            "WebAuthNAuthenticatorGetAssertion");
    std::vector<BYTE> signature(record->pbSignature, record->pbSignature + record->cbSignature);
    std::vector<BYTE> authenticator_data(record->pbAuthenticatorData,
                                         record->pbAuthenticatorData + record->cbAuthenticatorData);
    WebAuthNFreeAssertion(record);
    // A 71-byte signature with 37 bytes of authenticator data gives 108. The sum must not stay
    // zero over a run, or median_ns throws.
    return signature.size() + authenticator_data.size();
}

template <typename Function>
Function entry_point(HMODULE module, const char *name) {
    // The step through void (*)() is the generic function type that lets the second cast pass
    // without a compiler warning about mismatched signatures. A name that is not found stays null
    // through both casts, so callers test the result before calling it.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The network probe: WinHTTP loaded, a session and a connection, all released.
bool network_available() {
    HMODULE winhttp = LoadLibraryW(u"winhttp.dll");
    if (winhttp == nullptr) return false;
    bool connected = false;
    const auto open = entry_point<decltype(&WinHttpOpen)>(winhttp, "WinHttpOpen");
    const auto connect = entry_point<decltype(&WinHttpConnect)>(winhttp, "WinHttpConnect");
    const auto close = entry_point<decltype(&WinHttpCloseHandle)>(winhttp, "WinHttpCloseHandle");
    // All three are needed before anything is opened: without close, a session could be made but
    // not released.
    if (open != nullptr && connect != nullptr && close != nullptr) {
        HINTERNET session = open(u"quillet/check", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0);
        if (session != nullptr) {
            HINTERNET connection = connect(session, u"www.microsoft.com", INTERNET_DEFAULT_HTTPS_PORT, 0);
            if (connection != nullptr) {
                // Records only that a connection handle was given; no request is sent here.
                connected = true;
                close(connection);
            }
            close(session);
        }
    }
    // Comes last because open, connect and close point into this library and must not be called
    // once it is unloaded.
    FreeLibrary(winhttp);
    return connected;
}

// The status report's platform calls, as the module makes them.
std::size_t status_probes() {
    // The tally mixes unlike things just so that the results are used. With API version 9, a
    // radio, a network, a 39-byte container id and both BOOLs at 1 it is 9 + 1 + 1 + 39 + 1 + 1 =
    // 52.
    std::size_t facts = WebAuthNGetApiVersionNumber();
    BOOL available = FALSE;
    WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable(&available);
    BOOL ready = FALSE;
    KeyCredentialManagerOperationErrorStates flags = KeyCredentialManagerOperationErrorStateNone;
    KeyCredentialManagerGetOperationErrorStates(KeyCredentialManagerProvisioning, &ready, &flags);
    BLUETOOTH_FIND_RADIO_PARAMS params{};
    // The size has to be filled in before the search, as the call uses it to recognise the
    // structure.
    params.dwSize = sizeof params;
    HANDLE radio = nullptr;
    // A successful search yields two handles, the radio and the search itself, and each needs its
    // own closing call.
    if (HBLUETOOTH_RADIO_FIND search = BluetoothFindFirstRadio(&params, &radio); search != nullptr) {
        ++facts;
        CloseHandle(radio);
        BluetoothFindRadioClose(search);
    }
    facts += network_available() ? 1 : 0;
    KeyCredentialManagerInfo *information = nullptr;
    if (KeyCredentialManagerGetInformation(&information) >= 0 && information != nullptr) {
        WCHAR wide[40] = {};
        char utf8[80] = {};
        // A GUID in braces takes 38 characters and a terminator, so 40 is enough. The -1 below
        // converts up to and including that terminator, which makes the count 39.
        StringFromGUID2(information->containerId, wide, 40);
        facts += static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, 80, nullptr, nullptr));
        KeyCredentialManagerFreeInformation(information);
    }
    return facts + static_cast<std::size_t>(available) + static_cast<std::size_t>(ready);
}

// The log is emptied after each call: callgrind is told to leave that out
// (--toggle-collect), as the timed runs leave it out of the time.
int count(const CountOptions &options) {
    winplat::reset();
    std::vector<BYTE> credential_id = register_credential();
    std::vector<BYTE> challenge(options.client_data_bytes, 0x42);
    const bool assertions = options.work == "assertion";
    require(assertions || options.work == "status", "work must be assertion or status");
    const auto work = [&] { return assertions ? assertion(credential_id, challenge) : status_probes(); };
    // One run ahead of the loop takes the first-call costs. As set-up and this run are the same
    // whatever the length, counts taken with 100 and 300 iterations differ by 200 iterations'
    // worth. It also gives sink a value when iterations is 0.
    std::size_t sink = work();
    for (int i = 0; i < options.iterations; ++i) {
        // Clearing before the work keeps the log from growing with the iterations; the first pass
        // also drops the entries of registration and of the run above.
        winplat::clear_calls();
        sink += work();
    }
    winplat::reset();
    return sink == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        // Tested first, since parse_options would read the word "count" as a size of 0 and the
        // name of the work as 0 repetitions, and throw.
        if (counting(argc, argv)) return count(parse_count_options(argc, argv));
        const Options options = parse_options(argc, argv);
        winplat::reset();
        std::vector<BYTE> credential_id = register_credential();
        std::vector<BYTE> challenge(options.client_data_bytes, 0x42);
        // The log is emptied before each repetition, so its growth is not timed.
        const auto empty_log = [] { winplat::clear_calls(); };
        // Warm-up with its result dropped. 400 iterations give 400 / 4 + 1 = 101 calls, and the +
        // 1 keeps at least one call when iterations is below 4.
        median_ns(1, options.iterations / 4 + 1, [&](int) { return assertion(credential_id, challenge); }, empty_log);
        const double ceremony =
            median_ns(options.repetitions, options.iterations, [&](int) { return assertion(credential_id, challenge); }, empty_log);

        // Logging alone: the entries one ceremony leaves, written and logged again.
        winplat::clear_calls();
        // Run once on a log just emptied, so that calls() holds the entries of exactly one
        // ceremony.
        assertion(credential_id, challenge);
        // A vector of its own, because empty_log clears the platform's log before each repetition
        // while this loop still reads the entries. It also outlasts the reset before the printing.
        const std::vector<winplat::CallRecord> entries = winplat::calls();
        const double logging = median_ns(
            options.repetitions, options.iterations,
            [&](int) {
                for (const winplat::CallRecord &entry : entries) {
                    winplat::FieldWriter fields;
                    for (const auto &[name, value] : entry.fields) fields.key_copy(name).value(value);
                    winplat::record_call(entry.function, std::move(fields));
                }
                // Feeds the sum in median_ns, which throws if the ceremony left no entries at all.
                return entries.size();
            },
            empty_log);
        median_ns(1, options.iterations / 4 + 1, [&](int) { return status_probes(); }, empty_log);
        const double status = median_ns(options.repetitions, options.iterations, [&](int) { return status_probes(); },
                                        empty_log);
        winplat::reset();
        std::printf("ceremony_ns %.0f\nlog_entries %zu\nlogging_ns %.0f\nstatus_ns %.0f\n", ceremony, entries.size(),
                    logging, status);
        return 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "platform_assertion: %s\n", error.what());
        return 1;
    }
}
