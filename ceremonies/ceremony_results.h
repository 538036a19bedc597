// The pure parts of reading a ceremony's result: names, texts and the error
// a failed ceremony raises. No interpreter needed, so tested directly.
#pragma once

#include <stdexcept>
#include <string>

#include "module/conversions.h"

// The transport the platform reports, by the first known bit set in the
// order internal, hybrid, usb, nfc, ble; "unknown" when none is.
std::string transport_name(DWORD used_transport);

// The AAGUID (bytes 37..52 of authenticator data with attested credential
// data) as 36 lower-case hex digits in storage order with hyphens; "" when the
// data is too short or its AT flag (0x40) is clear.
std::string aaguid_text(const ByteVector &authenticator_data);

// "<function> failed with HRESULT: <signed decimal>".
std::runtime_error ceremony_error(const char *function, HRESULT result);
