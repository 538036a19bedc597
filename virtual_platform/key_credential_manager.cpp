// The key credential manager (KeyCredMgr.dll): readiness for an operation
// with its error states, and the information record with the container id.
// What it reports is set through status_control.h.
#include <memory>
#include <set>

#include "winplat/control.h"
#include "winplat/keycredmgr.h"
#include "winplat/key_credential_manager_control.h"

namespace {

using winplat::status_control::KeyCredentialManagerSettings;

// The lock guards both fields. The set owns the records: a pointer stays in it from the moment it
// is handed out until either the free function or a reset deletes it, so membership is what tells
// a live record from a stale one.
struct State {
    std::mutex lock;
    KeyCredentialManagerSettings settings;
    std::set<KeyCredentialManagerInfo *> records;  // handed out, not yet freed
};

State &state() {
    static State *instance = new State();  // never destroyed: callers may free records during exit
    return *instance;
}

// Settings return to their defaults and records still out are deleted, so a pointer a caller kept
// across a reset dangles. Clearing the set in the same locked section keeps a later free from
// deleting such a record twice.
void reset_component() {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.settings = KeyCredentialManagerSettings{};
    for (auto *record : s.records) delete record;
    s.records.clear();
}

void count_outstanding(winplat::Map &counts) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    counts.emplace_back("key_credential_info_records", s.records.size());
}

// The constant exists for its initializer, which registers both hooks during static
// initialization. The state itself is built on first use, so neither hook depends on
// initialization order.
const bool registered = [] {
    winplat::register_reset(&reset_component);
    winplat::register_census(&count_outstanding);
    return true;
}();

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The enumeration arrives from a C caller and can hold other integers, so the accepted values are
// listed one by one.
bool known_operation(KeyCredentialManagerOperationType type) {
    return type == KeyCredentialManagerProvisioning || type == KeyCredentialManagerPinChange ||
           type == KeyCredentialManagerPinReset;
}

}  // namespace

void winplat::status_control::set_key_credential_manager(const KeyCredentialManagerSettings &settings) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.settings = settings;
}

// The call is recorded first, then a pending fault is taken, and only then are the arguments
// checked. An injected code therefore wins over E_INVALIDARG, and both leave the outputs
// untouched.
WINPLAT_API HRESULT WINAPI KeyCredentialManagerGetOperationErrorStates(
    KeyCredentialManagerOperationType keyCredentialManagerOperationType, BOOL *isReady,
    KeyCredentialManagerOperationErrorStates *keyCredentialManagerOperationErrorStates) {
    winplat::record_call("KeyCredentialManagerGetOperationErrorStates",
                         {{"keyCredentialManagerOperationType", static_cast<int>(keyCredentialManagerOperationType)}});
    if (auto code = winplat::take_fault("KeyCredentialManagerGetOperationErrorStates")) return *code;
    if (!known_operation(keyCredentialManagerOperationType) || isReady == nullptr ||
        keyCredentialManagerOperationErrorStates == nullptr) {
        return E_INVALIDARG;
    }
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Writing the outputs and choosing the return code are independent settings: a failing result
    // can come with written outputs, and a successful one can leave the caller's variables as they
    // were.
    if (s.settings.write_outputs) {
        *isReady = s.settings.ready ? TRUE : FALSE;
        *keyCredentialManagerOperationErrorStates =
            static_cast<KeyCredentialManagerOperationErrorStates>(s.settings.error_flags);
    }
    return s.settings.error_states_result;
}

WINPLAT_API HRESULT WINAPI KeyCredentialManagerGetInformation(KeyCredentialManagerInfo **keyCredentialManagerInfo) {
    winplat::Map fields;
    // Logging waits until the result is known. It moves the fields away, so each path through the
    // function calls it exactly once.
    auto log = [&](const KeyCredentialManagerInfo *result) {
        fields.emplace_back("result", winplat::handle_value(result));
        winplat::record_call("KeyCredentialManagerGetInformation", std::move(fields));
    };
    if (auto code = winplat::take_fault("KeyCredentialManagerGetInformation")) {
        log(nullptr);
        return *code;
    }
    if (keyCredentialManagerInfo == nullptr) {
        log(nullptr);
        return E_INVALIDARG;
    }
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const HRESULT result = s.settings.information_result;
    // A failure leaves the caller's pointer unwritten, whereas success without a container writes
    // null to it.
    if (FAILED(result)) {
        log(nullptr);
        return result;
    }
    KeyCredentialManagerInfo *record = nullptr;
    if (s.settings.container) {
        record = new KeyCredentialManagerInfo{*s.settings.container};
        s.records.insert(record);
    }
    *keyCredentialManagerInfo = record;
    log(record);
    return result;
}

WINPLAT_API void WINAPI KeyCredentialManagerFreeInformation(KeyCredentialManagerInfo *keyCredentialManagerInfo) {
    winplat::record_call("KeyCredentialManagerFreeInformation",
                         {{"keyCredentialManagerInfo", winplat::handle_value(keyCredentialManagerInfo)}});
    if (keyCredentialManagerInfo == nullptr) return;
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The lookup compares the pointer's value without reading through it, so an unknown or already
    // freed pointer is reported rather than deleted.
    if (s.records.erase(keyCredentialManagerInfo) == 0) {
        winplat::report_misuse("KeyCredentialManagerFreeInformation: record not handed out or already freed");
        return;
    }
    delete keyCredentialManagerInfo;
}

// The text is matched against the shape position by position; equal lengths keep every index in
// range. The shape's 32 digit places fill exactly 16 bytes, and any mismatch gives no value.
std::optional<GUID> winplat::status_control::parse_guid(std::string_view text) {
    constexpr std::string_view shape = "{########-####-####-####-############}";
    if (text.size() != shape.size()) return std::nullopt;
    unsigned char bytes[16] = {};
    int nibbles = 0;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] != '#') {
            if (text[i] != shape[i]) return std::nullopt;
            continue;
        }
        const int digit = hex_digit(text[i]);
        if (digit < 0) return std::nullopt;
        unsigned char &byte = bytes[nibbles / 2];
        // An even nibble sets the high half and an odd one joins the low half: "7A" gives 0x70,
        // then 0x7A.
        byte = static_cast<unsigned char>(nibbles % 2 == 0 ? digit << 4 : byte | digit);
        ++nibbles;
    }
    // The text reads as numbers for the leading fields, whatever the host's byte order.
    GUID guid{};
    // The first digit pair is the most significant byte: "01020304" becomes 0x01020304.
    guid.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
                 static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    guid.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    guid.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    // The last eight bytes keep their text order, since the dash among them was already skipped.
    for (int i = 0; i < 8; ++i) guid.Data4[i] = bytes[8 + i];
    return guid;
}
