"""What the virtual authenticators report of a ceremony (last_outcome()) and
the extensions they compute, driven through _webauthn_platform and _webauthn
as the kit drives them."""

import threading

import pytest

RP = "login.example.com"


def register(webauthn, user="alice"):
    return bytes(webauthn.make_credential(RP, user)["credential_id"])


def assert_with(webauthn, credential_id=b""):
    return webauthn.get_assertion(RP, list(credential_id), list(b"client data"))


def test_the_outcome_is_the_ceremonys_own_record(platform, webauthn):
    platform.bind_next_registration(user_id=b"\x01\x02", attachment="cross-platform", resident_key="required")
    platform.override_next_result(credential_id=b"other")
    assert bytes(webauthn.make_credential(RP, "alice")["credential_id"]) == b"other"
    (stored,) = platform.credentials()
    assert platform.last_outcome() == {
        "kind": "registration", "credential_id": stored["credential_id"], "authenticator": "usb-2",
        "transport": "usb", "resident": True, "user_handle": b"\x01\x02", "backup_eligible": False,
        "backup_state": False, "attestation_object": platform.last_attestation_object(), "extensions": {},
    }

    platform.set_credential_properties(stored["credential_id"], backup_eligible=True)
    assert_with(webauthn, stored["credential_id"])
    platform.remove_authenticator("usb-2")  # gone since: the outcome keeps what signed
    outcome = platform.last_outcome()
    assert (outcome["kind"], outcome["credential_id"], outcome["authenticator"], outcome["backup_eligible"],
            outcome["attestation_object"]) == ("assertion", stored["credential_id"], "usb-2", True, None)


def test_a_failed_ceremony_leaves_no_outcome(platform, webauthn):
    credential_id = register(webauthn)
    assert platform.last_outcome() is not None
    platform.set_user_response("cancel")
    with pytest.raises(RuntimeError):
        assert_with(webauthn, credential_id)
    assert platform.last_outcome() is None


def test_another_threads_ceremony_leaves_this_threads_outcome(platform, webauthn):
    mine = register(webauthn, "alice")
    seen = {}

    def other():
        seen["made"] = register(webauthn, "bob")
        seen["outcome"] = platform.last_outcome()

    thread = threading.Thread(target=other)
    thread.start()
    thread.join()
    assert seen["outcome"]["credential_id"] == seen["made"] != mine
    assert platform.last_outcome()["credential_id"] == mine
