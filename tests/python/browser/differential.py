"""The same ceremonies through Chromium and through the kit, compared field by
field. A response is reduced to what a relying party reads of it: the JSON
members, their order and types, the client data, the authenticator data's
flags and parts, the attestation, the transports, the extension results, the
user handle, and whether the signature verifies with the key the same side
registered. Where the kit differs by design (README, "Testing a relying
party": "Differences from a browser, by design") the reduction keeps only
what the design agrees on, and says why."""

from __future__ import annotations

import base64
import hashlib
import io
import json
from collections.abc import Callable
from dataclasses import dataclass, field
from typing import Any

import cbor2
from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec

import quillet_webauthn
from chromium import Chromium, Outcome

#: Chromium hides WebAuthn from an insecure page (no PublicKeyCredential, no
#: navigator.credentials): the page reports it under this name.
INSECURE_CONTEXT = "(no WebAuthn API: not a secure context)"
#: The kit raises SecurityError for such an origin: the call a page cannot make.
_KIT_FOR_INSECURE = "SecurityError"

_FLAGS = {"UP": 0x01, "UV": 0x04, "BE": 0x08, "BS": 0x10, "AT": 0x40, "ED": 0x80}
_CLIENT_DATA_MEMBERS = ("type", "challenge", "origin", "crossOrigin", "topOrigin")

#: No expectation of Chromium's answer: only the comparison.
ANY = object()

#: Options: JSON-able data, or made of each side's credential ids so far.
Options = dict[str, Any] | Callable[[list[str]], dict[str, Any]]


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def unb64url(text: str) -> bytes:
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def kit_outcome(call: Callable[[], dict]) -> Outcome:
    """The kit's answer as a page would see it: the credential, or the name
    of the DOMException a browser would reject with (the exception's
    `dom_exception`; its class name where it has none)."""
    try:
        return Outcome(credential=json.loads(json.dumps(call())))
    except Exception as error:  # every refusal is compared by name, whatever its class
        return Outcome(error=getattr(error, "dom_exception", None) or type(error).__name__, message=str(error))


#: The kit's authenticator like each of Chromium's (chromium.AUTHENTICATORS):
#: transport and `add_authenticator` options. Chromium's CTAP 2.1 one with
#: "credBlob" also applies credProtect, which the kit names as an extension.
KIT_AUTHENTICATORS: dict[str, tuple[str, dict[str, Any]]] = {
    "internal": ("internal", {"extensions": ("prf", "credProtect")}),
    "usb": ("usb", {"extensions": ("prf", "largeBlob", "credBlob", "minPinLength", "credProtect")}),
    "internal 2.0": ("internal", {}),  # an added authenticator has no extensions
    "usb 2.0": ("usb", {}),
    "internal+extensions": ("internal", {"extensions": ("prf", "largeBlob", "credBlob", "minPinLength", "credProtect")}),
    "usb+extensions": ("usb", {"extensions": ("prf", "largeBlob", "credBlob", "minPinLength", "credProtect")}),
    "usb+prf": ("usb", {"extensions": ("prf",)}),
    "usb untouched": ("usb", {}),
    "u2f": ("usb", {"resident_keys": False, "user_verification": False}),
}


@dataclass
class _Side:
    """What one side registered: public keys and sign counts by credential
    id, and the PRF outputs it gave, in order (outputs differ between the
    sides, which hold different secrets: which ones are equal is compared)."""

    ids: list[str] = field(default_factory=list)
    keys: dict[str, bytes] = field(default_factory=dict)
    counts: dict[str, int] = field(default_factory=dict)
    prf_outputs: list[str] = field(default_factory=list)

    def prf_label(self, output: str) -> str:
        if output not in self.prf_outputs:
            self.prf_outputs.append(output)
        return f"output {self.prf_outputs.index(output)} of {len(unb64url(output))} bytes"


class Differential:
    """One case: Chromium (fresh virtual authenticators) and the kit (a fresh
    virtual platform) on the same origin, step by step."""

    def __init__(self, browser: Chromium, platform: Any = None) -> None:
        self.browser = browser
        self.platform = platform
        self.origin = ""
        self.rp_id = ""
        self._sides = {"browser": _Side(), "kit": _Side()}
        #: The kit's authenticator ids by Chromium's names, where `start` made them alike.
        self.kit_authenticators: dict[str, str] = {}

    def start(self, origin: str, authenticators: tuple[str, ...] = ("internal", "usb"), *,
              alike: bool = False) -> str:
        """Opens a page of `origin` (scheme and host; the server's port is
        added) and gives Chromium these authenticators, without credentials;
        `alike`: the kit's platform gets the same ones instead of its two
        defaults (KIT_AUTHENTICATORS).

        A request with no attachment goes to the platform authenticator
        alone: the kit's platform routes it there as Windows' dialog does,
        while Chromium sends it to every virtual authenticator at once (each
        registers, the security key answers first)."""
        self.browser.fresh_authenticators(authenticators)
        if alike:
            for authenticator in self.platform.authenticators():
                self.platform.remove_authenticator(authenticator["id"])
            for name in authenticators:
                transport, options = KIT_AUTHENTICATORS[name.split("#")[0]]
                self.kit_authenticators[name] = self.platform.add_authenticator(transport, **options)
        self.origin = self.browser.open(self.browser.origin(origin))
        return self.origin

    def create(self, options: Options, browser_answer: str | None | object = ANY, *, mediation: str | None = None,
               kit: dict[str, Any] | None = None) -> tuple[Outcome, Outcome]:
        """A registration on both sides, compared; `browser_answer` is the
        error name Chromium is known to give (None: a credential). With
        `mediation` on both sides; `kit`: the kit's further arguments (what
        the user does in the browser: the authenticator or account picked)."""
        return self._both("create", options, browser_answer, mediation, kit or {})

    def get(self, options: Options, browser_answer: str | None | object = ANY, *, mediation: str | None = None,
            kit: dict[str, Any] | None = None) -> tuple[Outcome, Outcome]:
        """An authentication on both sides, compared, as `create`."""
        return self._both("get", options, browser_answer, mediation, kit or {})

    def ids(self, side: str) -> list[str]:
        return self._sides[side].ids

    def prf_outputs(self, side: str) -> list[str]:
        """The distinct PRF outputs the side gave, in order (base64url)."""
        return self._sides[side].prf_outputs

    def seed(self, browser_id: str, kit_id: str, public_key: bytes) -> None:
        """A credential each side was given (not registered): its id there and
        its public key (SubjectPublicKeyInfo DER), for the signature checks."""
        for side, credential_id in (("browser", browser_id), ("kit", kit_id)):
            self._sides[side].ids.append(credential_id)
            self._sides[side].keys[credential_id] = public_key

    def _both(self, kind: str, options: Options, browser_answer: object, mediation: str | None,
              kit_arguments: dict[str, Any]) -> tuple[Outcome, Outcome]:
        made = {side: options(self._sides[side].ids) if callable(options) else options for side in self._sides}
        browser = self.browser.ceremony(kind, made["browser"], mediation)
        if browser_answer is not ANY:
            assert browser.error == browser_answer, f"Chromium changed its answer: {browser!r}"
        ceremony = quillet_webauthn.register if kind == "create" else quillet_webauthn.authenticate
        if mediation is not None:
            kit_arguments = {"mediation": mediation, **kit_arguments}
        kit = kit_outcome(lambda: ceremony(made["kit"], self.origin, **kit_arguments))
        summaries = [self._summary(kind, made[side], outcome, self._sides[side])
                     for side, outcome in (("browser", browser), ("kit", kit))]
        assert summaries[1] == summaries[0], f"kit: {kit!r}; browser: {browser!r}"
        return browser, kit

    def _summary(self, kind: str, options: dict, outcome: Outcome, side: _Side) -> dict[str, Any]:
        if outcome.error is not None:
            return {"error": _KIT_FOR_INSECURE if outcome.error == INSECURE_CONTEXT else outcome.error}
        credential = outcome.credential
        assert credential is not None
        response = credential["response"]
        summary: dict[str, Any] = {
            "members": list(credential), "response members": list(response),
            "types": {key: type(value).__name__ for key, value in {**credential, **response}.items()},
            "type": credential["type"], "id is rawId": credential["id"] == credential["rawId"],
            "authenticatorAttachment": credential.get("authenticatorAttachment"),
            "clientExtensionResults": _extension_results(kind, options, credential["clientExtensionResults"], side),
            "clientData": _client_data(response["clientDataJSON"]),
        }
        data = unb64url(response["authenticatorData"])
        summary.update(_authenticator_data(data, options))
        if kind == "create":
            summary.update(_registration(options, response, data))
            side.ids.append(credential["id"])
            side.keys[credential["id"]] = unb64url(response["publicKey"])
            side.counts[credential["id"]] = int.from_bytes(data[33:37], "big")
        else:
            summary.update(_assertion(credential, data, side))
        return summary


def _extension_results(kind: str, options: dict, results: dict, side: _Side) -> dict:
    selection = options.get("authenticatorSelection")
    resident_key = selection.get("residentKey") if isinstance(selection, dict) else None
    attachment = selection.get("authenticatorAttachment") if isinstance(selection, dict) else None
    if kind == "create" and resident_key == "discouraged" and attachment != "cross-platform":
        # By design every platform credential is discoverable (as on
        # Windows): the kit says rk true where Chromium made a
        # non-discoverable one and cannot tell (credProps {}), and such a
        # credential can keep a large blob.
        results = {**results, **{name: "(discoverable by design)" for name in ("credProps", "largeBlob")
                                 if name in results}}
    prf = results.get("prf")
    if isinstance(prf, dict) and isinstance(prf.get("results"), dict):
        labelled = {name: side.prf_label(value) if isinstance(value, str) else value
                    for name, value in prf["results"].items()}
        results = {**results, "prf": {**prf, "results": labelled}}
    return results


def _client_data(encoded: str) -> dict[str, Any]:
    # Chromium may add members of its own ("other_keys_can_be_added_here"):
    # the standard ones are compared, with their order.
    client_data = json.loads(unb64url(encoded))
    return {key: client_data[key] for key in client_data if key in _CLIENT_DATA_MEMBERS}


def _authenticator_data(data: bytes, options: dict) -> dict[str, Any]:
    extensions = _extension_outputs(data)
    flags = sorted(name for name, bit in _FLAGS.items() if data[32] & bit and (name != "ED" or extensions))
    selection = options.get("authenticatorSelection")
    asked = (selection.get("userVerification") if isinstance(selection, dict) else None) or \
        options.get("userVerification")
    if asked == "discouraged":
        # By design the kit's platform always verifies the user; Chromium
        # asks for no verification here (and still gets it at registration).
        flags = [flag for flag in flags if flag != "UV"] + ["UV (not compared: discouraged)"]
    return {"rpIdHash": data[:32].hex(), "flags": flags, "extension outputs": extensions}


#: Chromium's virtual authenticator leaves hmac-secret's outputs out of the
#: authenticator data (it answers prf all the same); a CTAP 2.1 key, and the
#: kit's, put them there: compared without them.
_NOT_FROM_CHROMIUM = ("hmac-secret", "hmac-secret-mc")


def _extension_outputs(data: bytes) -> dict[str, Any] | None:
    """The authenticator data's extension map (ED), bytes in hex."""
    if not data[32] & _FLAGS["ED"]:
        return None
    rest = data[37:]
    if data[32] & _FLAGS["AT"]:
        credential_id_length = int.from_bytes(rest[16:18], "big")
        stream = io.BytesIO(rest[18 + credential_id_length:])
        cbor2.CBORDecoder(stream).decode()  # the credential's public key
        rest = stream.read()
    outputs = {key: value.hex() if isinstance(value, bytes) else value for key, value in cbor2.loads(rest).items()
               if key not in _NOT_FROM_CHROMIUM}
    return outputs or None


def _registration(options: dict, response: dict, data: bytes) -> dict[str, Any]:
    attestation = cbor2.loads(unb64url(response["attestationObject"]))
    credential_id_length = int.from_bytes(data[53:55], "big")
    public_key = cbor2.loads(data[55 + credential_id_length:])
    summary: dict[str, Any] = {
        # Under "none" Chromium zeroes a security key's AAGUID and keeps a
        # platform authenticator's; the kit's own AAGUID differs from
        # Chromium's virtual one, so whether it is zero is compared.
        "aaguid zeroed": data[37:53] == bytes(16),
        "COSE alg": public_key.get(3), "publicKeyAlgorithm": response.get("publicKeyAlgorithm"),
        "publicKey is the COSE key": _spki_matches(response.get("publicKey"), public_key),
        "authData in attestationObject": attestation.get("authData") == data,
        "transports": response["transports"],
        # Chromium's virtual authenticator counts the registration as a use
        # (1); the kit's starts at 0 as Windows Hello's does. Compared: the
        # increase of each assertion.
    }
    statement = attestation.get("attStmt")
    summary["fmt"] = attestation.get("fmt")
    if summary["fmt"] == "none":
        summary["attStmt"] = statement
    elif isinstance(statement, dict):
        # The signature and certificates are each side's own: their shape,
        # and that the statement's key signed this registration.
        summary.update({"attStmt members": list(statement), "attStmt alg": statement.get("alg"),
                        "x5c length": len(statement.get("x5c", [])),
                        "attestation signature": _attestation_signature(statement, data, response)})
    return summary


def _attestation_signature(statement: dict, data: bytes, response: dict) -> str:
    """Whether the statement's signature verifies over the authenticator data
    and the client data's hash, with x5c's first certificate's key."""
    if not statement.get("x5c"):
        return "no certificate"
    key = x509.load_der_x509_certificate(statement["x5c"][0]).public_key()
    assert isinstance(key, ec.EllipticCurvePublicKey)
    try:
        key.verify(statement["sig"], data + hashlib.sha256(unb64url(response["clientDataJSON"])).digest(),
                   ec.ECDSA(hashes.SHA256()))
        return "verifies"
    except InvalidSignature:
        return "does not verify"


def _spki_matches(spki: str | None, cose: dict) -> bool:
    if spki is None:
        return False
    key = serialization.load_der_public_key(unb64url(spki))
    numbers = key.public_numbers()
    return (numbers.x.to_bytes(32, "big"), numbers.y.to_bytes(32, "big")) == (cose.get(-2), cose.get(-3))


def _assertion(credential: dict, data: bytes, side: _Side) -> dict[str, Any]:
    response = credential["response"]
    handle = response.get("userHandle")
    count = int.from_bytes(data[33:37], "big")
    known = side.keys.get(credential["id"])
    summary = {"userHandle": unb64url(handle) if handle is not None else None,
               "credential": side.ids.index(credential["id"]) if credential["id"] in side.ids else "not registered",
               # Whether it rose, not by how much: Chromium's silent probes of a
               # longer exclude list count on the authenticator too.
               "sign count rises": count > side.counts.get(credential["id"], 0)}
    if known is not None:
        key = serialization.load_der_public_key(known)
        assert isinstance(key, ec.EllipticCurvePublicKey)
        signed = data + hashlib.sha256(unb64url(response["clientDataJSON"])).digest()
        try:
            key.verify(unb64url(response["signature"]), signed, ec.ECDSA(hashes.SHA256()))
            summary["signature"] = "verifies"
        except InvalidSignature:
            summary["signature"] = "does not verify"
        side.counts[credential["id"]] = count
    return summary
