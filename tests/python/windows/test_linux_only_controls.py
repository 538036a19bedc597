"""The controls of our Linux stand-ins exist on Windows too, so that code
written against them imports, and say why they cannot work there."""

import pytest

CONTROLS = [
    ("windows", (), "window system (user32)"),
    ("owner_window", (), "window system (user32)"),
    ("close_window", (0x1234,), "window system (user32)"),
    ("message_loops_started", (), "window system (user32)"),
    ("set_bluetooth_radio", (True,), "Bluetooth API"),
    ("set_winhttp", (), "WinHTTP"),
]


@pytest.mark.parametrize("name, args, component", CONTROLS, ids=[c[0] for c in CONTROLS])
def test_linux_only_control_raises_not_implemented(platform, name, args, component):
    with pytest.raises(NotImplementedError) as raised:
        getattr(platform, name)(*args)
    assert str(raised.value) == (
        f"{name}() controls the virtual platform's {component}, which exists only on Linux; "
        f"on Windows the system's own {component} answers.")


def test_outstanding_counts_only_what_the_stand_in_dlls_hand_out(platform):
    assert platform.outstanding() == {"attestation_records": 0, "assertion_records": 0, "credential_keys": 0,
                                      "key_credential_info_records": 0}

