// The Bluetooth radio search (bthprops.cpl). A radio is found when the host's
// kernel lists one, unless a test says otherwise. The radio handle is a
// kernel object in the shared handle table, so that kernel32's CloseHandle
// closes it; the search handle only BluetoothFindRadioClose closes.
#include <filesystem>
#include <optional>

#include "handle_table.h"
#include "winplat/bluetooth.h"
#include "winplat/control.h"
#include "winplat/status_control.h"

namespace {

namespace handle_table = winplat::handle_table;

constexpr const char *radio_kind = "bluetooth:radio";
constexpr const char *search_kind = "bluetooth:radio_search";

struct State {
    std::mutex lock;
    std::optional<bool> radio_present;  // nothing: as the host has it
};

State &state() {
    static State *instance = new State();
    return *instance;
}

void reset_component() {
    {
        State &s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        s.radio_present.reset();
    }
    handle_table::close_all("bluetooth:");
}

void count_outstanding(winplat::Map &counts) {
    counts.emplace_back("bluetooth_handles", handle_table::count("bluetooth:"));
}

const bool registered = [] {
    winplat::register_reset(&reset_component);
    winplat::register_census(&count_outstanding);
    return true;
}();

// A radio the host's kernel lists, as hci0, hci1...
bool host_has_radio() {
    std::error_code error;
    std::filesystem::directory_iterator it("/sys/class/bluetooth", error), end;
    for (; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().rfind("hci", 0) == 0) return true;
    }
    return false;
}

bool radio_present() {
    std::optional<bool> present;
    {
        State &s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        present = s.radio_present;
    }
    return present ? *present : host_has_radio();
}

}  // namespace

void winplat::status_control::set_bluetooth_radio(std::optional<bool> present) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.radio_present = present;
}

WINPLAT_API HBLUETOOTH_RADIO_FIND WINAPI BluetoothFindFirstRadio(const BLUETOOTH_FIND_RADIO_PARAMS *pbtfrp,
                                                                 HANDLE *phRadio) {
    winplat::Map fields{{"dwSize", pbtfrp != nullptr ? winplat::Value(pbtfrp->dwSize) : winplat::Value()}};
    auto log = [&](HANDLE search, HANDLE radio) {
        fields.emplace_back("hRadio", winplat::handle_value(radio));
        fields.emplace_back("result", winplat::handle_value(search));
        winplat::record_call("BluetoothFindFirstRadio", std::move(fields));
    };
    // A record of another size is another version of it, which this search does not take.
    if (winplat::take_fault("BluetoothFindFirstRadio") || pbtfrp == nullptr ||
        pbtfrp->dwSize != sizeof(BLUETOOTH_FIND_RADIO_PARAMS) || phRadio == nullptr || !radio_present()) {
        log(nullptr, nullptr);
        return nullptr;
    }
    HANDLE radio = handle_table::open(radio_kind, handle_table::Closer::close_handle);
    HANDLE search = handle_table::open(search_kind);
    *phRadio = radio;
    log(search, radio);
    return search;
}

WINPLAT_API BOOL WINAPI BluetoothFindRadioClose(HBLUETOOTH_RADIO_FIND hFind) {
    winplat::record_call("BluetoothFindRadioClose", {{"hFind", winplat::handle_value(hFind)}});
    if (winplat::take_fault("BluetoothFindRadioClose")) return FALSE;
    if (!handle_table::close(hFind, search_kind)) {
        winplat::report_misuse("BluetoothFindRadioClose: not an open radio search handle");
        return FALSE;
    }
    return TRUE;
}
