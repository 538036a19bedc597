"""get_platform_status on Windows, where Bluetooth, WinHTTP and ole32 are
the system's own: each entry they answer agrees with the system asked
directly, and with what Windows documents for it."""

import uuid

import pytest

import _webauthn
import system_libraries as system

CHECK_HOST, CHECK_PORT = "www.microsoft.com", 443


def test_bluetooth_entry_is_what_the_system_finds(platform):
    assert _webauthn.get_platform_status()["bluetooth_available"] is system.bluetooth_radio_present()


def test_no_radio_under_wine(platform):
    if not system.under_wine():
        pytest.skip("Wine offers no Bluetooth radio; a real Windows machine may well have one")
    assert _webauthn.get_platform_status()["bluetooth_available"] is False


def test_winhttp_gives_handles_without_traffic(platform):
    # WinHTTP opens a session and a connection handle without resolving the
    # host or sending anything, on Windows as under Wine: a machine without
    # network access reports True too.
    assert system.winhttp_gives_handles(CHECK_HOST, CHECK_PORT)
    assert _webauthn.get_platform_status()["network_available"] is True


@pytest.mark.parametrize("given", [
    "{0a0b0c0d-0e0f-1011-1213-14151617181a}",
    "{00112233-4455-6677-8899-AABBCCDDEEFF}",
    "{6c9B0e2D-4a57-4F3a-9e1B-2d8C5f70A413}",
])
def test_container_text_is_the_systems_guid_text(platform, given):
    platform.set_key_credential_manager(container=given)
    reported = _webauthn.get_platform_status()["ngc_container"]
    # The record holds the GUID as Windows stores it (leading fields
    # little-endian), so the system writes the text that was given, upper case.
    assert reported == system.string_from_guid(uuid.UUID(given).bytes_le)
    assert reported == given.upper()
