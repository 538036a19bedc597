"""Attestation as Chromium hands it to a relying party.

Chromium passes the authenticator's attestation statement on unchanged when
the relying party asks for "direct", "indirect" or "enterprise" (without an
enterprise policy, "enterprise" is answered as "direct"; "indirect" is not
anonymised), and replaces it by the "none" format otherwise, zeroing a
security key's AAGUID (`passkeys.client_authenticator_data`).

On the virtual platform the authenticator signs the attestation over the
authenticator data and the SHA-256 of this client's clientDataJSON, which the
client binds to the ceremony, so the statement verifies as a browser's does:
"packed" with the authenticator's attestation certificate in `x5c`, which
the test root (`_webauthn_platform.attestation_root()`) issued, or "packed"
self attestation for an authenticator made with `attestation="self"`.

On a real platform `_webauthn` passes on only the authenticator data, not
the statement, so the response says "none" whatever was asked: nothing else
could be verified."""

from __future__ import annotations

from quillet_webauthn.options import CreationOptions
from quillet_webauthn.virtual_platform import VirtualPlatform
from quillet_webauthn.wire import none_attestation_object

#: The conveyances for which Chromium hands on the authenticator's attestation.
ASKING_FOR_ATTESTATION = ("indirect", "direct", "enterprise")


def asks_for_attestation(options: CreationOptions) -> bool:
    """Whether the relying party asked for attestation, as Chromium counts it
    (a value it does not know was dropped when the options were parsed, and
    counts as "none")."""
    return options.attestation in ASKING_FOR_ATTESTATION


def conveyance(options: CreationOptions) -> str:
    """The conveyance to bind to the virtual platform's next registration."""
    return options.attestation if asks_for_attestation(options) and options.attestation else "none"


def attestation_object(options: CreationOptions, authenticator_data: bytes, built: bytes | None) -> bytes:
    """The attestationObject of the response: the authenticator's statement
    around the authenticator data the platform returned, when the relying
    party asked for attestation and the platform gave the attestation object
    it `built` (the virtual platform's); else the "none" format."""
    statement = _statement(built) if built is not None and asks_for_attestation(options) else None
    if statement is None:
        return none_attestation_object(authenticator_data)
    import cbor2

    fmt, att_stmt = statement
    return cbor2.dumps({"fmt": fmt, "attStmt": att_stmt, "authData": authenticator_data}, canonical=True)


def built_attestation_object(platform: VirtualPlatform | None) -> bytes | None:
    """The attestation object the virtual platform built in this thread's
    last successful ceremony, when that was a registration (the platform's
    own record of it, which no other thread's ceremony changes), or None: a
    real platform passes none on."""
    if platform is None:
        return None
    outcome = platform.last_outcome()
    if outcome is None or outcome["kind"] != "registration":
        return None
    built = outcome["attestation_object"]
    return bytes(built) if built is not None else None


def _statement(built: bytes) -> tuple[str, dict[str, object]] | None:
    import cbor2

    try:
        decoded = cbor2.loads(built)
    except (cbor2.CBORDecodeError, ValueError):
        return None
    if not isinstance(decoded, dict) or decoded.get("fmt") != "packed" or not isinstance(decoded.get("attStmt"), dict):
        return None
    return "packed", decoded["attStmt"]
