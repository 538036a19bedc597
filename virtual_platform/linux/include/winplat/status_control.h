// Controls of the Linux stand-ins behind the platform status report: the
// Bluetooth radio (libbthprops) and the presence of winhttp.dll (the run-time
// loader in libkernel32). On Windows the system's own libraries answer. Each
// component's reset() returns it to these defaults: a healthy machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "winplat/control.h"
#include "winplat/key_credential_manager_control.h"

namespace winplat::status_control {

// Whether BluetoothFindFirstRadio finds a radio; nothing: whatever the host
// has (a radio listed by the kernel under /sys/class/bluetooth).
WINPLAT_CONTROL void set_bluetooth_radio(std::optional<bool> present);

// Whether LoadLibraryW finds winhttp.dll, and which of its entry points
// GetProcAddress does not find.
WINPLAT_CONTROL void set_winhttp(bool available, std::vector<std::string> missing_entry_points = {});

}  // namespace winplat::status_control
