// The Bluetooth radio search (bthprops.cpl). Handles it returns are closed
// with CloseHandle (kernel32) and BluetoothFindRadioClose.
#pragma once

#include "winplat/base_types.h"

struct BLUETOOTH_FIND_RADIO_PARAMS {
    DWORD dwSize;
};

using HBLUETOOTH_RADIO_FIND = HANDLE;

WINPLAT_API HBLUETOOTH_RADIO_FIND WINAPI BluetoothFindFirstRadio(const BLUETOOTH_FIND_RADIO_PARAMS *pbtfrp,
                                                                 HANDLE *phRadio);
WINPLAT_API BOOL WINAPI BluetoothFindRadioClose(HBLUETOOTH_RADIO_FIND hFind);
