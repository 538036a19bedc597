/*
 * Builds a Python dictionary that describes how ready the machine is for WebAuthn, by putting
 * questions to several platform interfaces in turn. get_platform_status creates the dictionary,
 * writes the WebAuthn entries itself and then passes it by reference to four store functions.
 * Those functions share nothing but the dictionary, so a platform call that fails in one leaves
 * its fallback value and the next still runs. Handles, the loaded library and the container record
 * belong to small owner objects that live only as long as their step. Python objects are created
 * throughout, so the caller must hold the GIL.
 */
#include "status/platform_status.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "module/platform.h"

namespace py = pybind11;

namespace {

// The connectivity check only asks WinHTTP for a connection handle to a
// well-known public HTTPS host; no request is ever sent to it.
constexpr const WCHAR *connectivity_check_host = PLATFORM_TEXT("www.microsoft.com");
constexpr const WCHAR *connectivity_check_agent = PLATFORM_TEXT("quillet/check");

struct ErrorStateName {
    DWORD bit;
    const char *name;
};

// One set of flags can match several rows. The names come out in the order of this table, and a
// bit with no row here shows only in the number under ngc_error_flags.
constexpr ErrorStateName error_state_names[] = {
    {KeyCredentialManagerOperationErrorStateDeviceJoinFailure, "DeviceJoinFailure"},
    {KeyCredentialManagerOperationErrorStateTokenFailure, "TokenFailure"},
    {KeyCredentialManagerOperationErrorStateCertificateFailure, "CertificateFailure"},
    {KeyCredentialManagerOperationErrorStateRemoteSessionFailure, "RemoteSessionFailure"},
    {KeyCredentialManagerOperationErrorStatePolicyFailure, "PolicyFailure"},
    {KeyCredentialManagerOperationErrorStateHardwareFailure, "HardwareFailure"},
    {KeyCredentialManagerOperationErrorStatePinExistsFailure, "PinExistsFailure"},
};

// What a probe obtains is released when its step ends, in reverse order of
// acquisition, also when storing an entry throws.
class RadioSearch {
public:
    RadioSearch() {
        BLUETOOTH_FIND_RADIO_PARAMS params{};
        params.dwSize = sizeof(BLUETOOTH_FIND_RADIO_PARAMS);
        search_ = BluetoothFindFirstRadio(&params, &radio_);
    }
    ~RadioSearch() {
        // The radio handle is filled in only by a successful search, so a null search means
        // neither handle needs closing.
        if (search_ == nullptr) return;
        CloseHandle(radio_);
        BluetoothFindRadioClose(search_);
    }
    RadioSearch(const RadioSearch &) = delete;
    RadioSearch &operator=(const RadioSearch &) = delete;

    bool found() const { return search_ != nullptr; }

private:
    HANDLE radio_ = nullptr;
    HBLUETOOTH_RADIO_FIND search_ = nullptr;
};

// WinHTTP is loaded per report, never linked: only its entry points' types are used.
using WinHttpOpen_t = decltype(&WinHttpOpen);
using WinHttpConnect_t = decltype(&WinHttpConnect);
using WinHttpCloseHandle_t = decltype(&WinHttpCloseHandle);

// Nothing checks that Function matches the named export, so the caller must pair them correctly.
// An export that is not found stays null through both casts, which is what store_network tests
// for.
template <typename Function>
Function entry_point(HMODULE module, const char *name) {
    // Through void(*)(): the one function pointer type any other converts from without a warning.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

class LoadedLibrary {
public:
    explicit LoadedLibrary(const WCHAR *name) : module_(LoadLibraryW(name)) {}
    ~LoadedLibrary() {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    LoadedLibrary(const LoadedLibrary &) = delete;
    LoadedLibrary &operator=(const LoadedLibrary &) = delete;

    HMODULE get() const { return module_; }

private:
    HMODULE module_;
};

// close_ points into the loaded WinHTTP module, so an object of this class must be destroyed
// before the LoadedLibrary it came from.
class InternetHandle {
public:
    InternetHandle(HINTERNET handle, WinHttpCloseHandle_t close) : handle_(handle), close_(close) {}
    ~InternetHandle() {
        if (handle_ != nullptr) close_(handle_);
    }
    InternetHandle(const InternetHandle &) = delete;
    InternetHandle &operator=(const InternetHandle &) = delete;

    HINTERNET get() const { return handle_; }

private:
    HINTERNET handle_;
    WinHttpCloseHandle_t close_;
};

struct FreeInformation {
    void operator()(KeyCredentialManagerInfo *record) const { KeyCredentialManagerFreeInformation(record); }
};
using InformationRecord = std::unique_ptr<KeyCredentialManagerInfo, FreeInformation>;

void store_key_credential_state(py::dict &status) {
    BOOL ready = FALSE;
    KeyCredentialManagerOperationErrorStates flags = KeyCredentialManagerOperationErrorStateNone;
    const HRESULT result = KeyCredentialManagerGetOperationErrorStates(KeyCredentialManagerProvisioning, &ready, &flags);
    // The ready flag counts only when the call itself succeeded, so a failure reads as not ready.
    status["ngc_ready"] = py::bool_(result >= 0 && ready != FALSE);
    // Whatever the result code: a call that failed without writing them left 0.
    status["ngc_error_flags"] = py::int_(static_cast<std::int32_t>(flags));
    py::list names;
    for (const auto &state : error_state_names) {
        if ((static_cast<DWORD>(flags) & state.bit) != 0) names.append(py::str(state.name));
    }
    status["ngc_errors"] = names;
}

void store_bluetooth(py::dict &status) {
    const RadioSearch search;
    status["bluetooth_available"] = py::bool_(search.found());
}

void store_network(py::dict &status) {
    const LoadedLibrary winhttp(PLATFORM_TEXT("winhttp.dll"));
    // Stored before the first early return, so the key is present whichever step fails.
    status["network_available"] = py::bool_(false);
    if (winhttp.get() == nullptr) return;
    const auto open = entry_point<WinHttpOpen_t>(winhttp.get(), "WinHttpOpen");
    const auto connect = entry_point<WinHttpConnect_t>(winhttp.get(), "WinHttpConnect");
    const auto close = entry_point<WinHttpCloseHandle_t>(winhttp.get(), "WinHttpCloseHandle");
    if (open == nullptr || connect == nullptr || close == nullptr) return;
    // The order of declaration matters: destruction runs backwards, closing the connection, then
    // the session, and unloading the library last, while the close function is still mapped until
    // then.
    const InternetHandle session(open(connectivity_check_agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                      WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0),
                                 close);
    if (session.get() == nullptr) return;
    const InternetHandle connection(connect(session.get(), connectivity_check_host, INTERNET_DEFAULT_HTTPS_PORT, 0),
                                    close);
    if (connection.get() != nullptr) status["network_available"] = py::bool_(true);
}

void store_container(py::dict &status) {
    KeyCredentialManagerInfo *information = nullptr;
    const HRESULT result = KeyCredentialManagerGetInformation(&information);
    // None stands both for a failed call and for a successful one that gave no record. Past this
    // point the record is not null and has an owner.
    if (result < 0 || information == nullptr) {
        status["ngc_container"] = py::none();
        return;
    }
    const InformationRecord record(information);
    // Room for the 38 characters and the terminator either way. Zeroed, so
    // that a conversion that fails without writing leaves an empty text.
    constexpr int wide_units = 40;
    constexpr int utf8_bytes = 80;
    WCHAR wide[wide_units] = {};
    char utf8[utf8_bytes] = {};
    StringFromGUID2(record->containerId, wide, wide_units);
    // The length of -1 makes the conversion run up to and include the terminator. A GUID's text is
    // plain ASCII, so its 38 characters take 38 bytes plus one.
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, utf8_bytes, nullptr, nullptr);
    // The search is bounded by the array, so the length stays within it even if no terminator were
    // there.
    const char *end = std::find(utf8, utf8 + utf8_bytes, '\0');
    status["ngc_container"] = py::str(utf8, static_cast<std::size_t>(end - utf8));
}

}  // namespace

py::dict get_platform_status() {
    py::dict status;
    status["api_version"] = py::int_(static_cast<std::int32_t>(WebAuthNGetApiVersionNumber()));
    BOOL platform_available = FALSE;
    // Only the out-value counts: a failing call leaves it FALSE.
    WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable(&platform_available);
    status["platform_available"] = py::bool_(platform_available != FALSE);
    store_key_credential_state(status);
    store_bluetooth(status);
    store_network(status);
    store_container(status);
    return status;
}
