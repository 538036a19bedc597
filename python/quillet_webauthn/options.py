"""A relying party's options, as its server library hands them to a client:
the JSON text of `webauthn.options_to_json`, the same as a dict, or
`fido2`'s server options (`CredentialCreationOptions` and
`CredentialRequestOptions`, or `dict()` of them, with or without their
"publicKey" wrapper). Byte values may be base64url text or bytes."""

from __future__ import annotations

import enum
import json
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field
from typing import Any, Union

from quillet_webauthn.wire import b64url_decode

#: What `register` and `authenticate` take as options.
Options = Union[str, bytes, Mapping[str, Any]]


@dataclass(frozen=True)
class CreationOptions:
    """What a registration needs of PublicKeyCredentialCreationOptions."""

    challenge: bytes
    rp_id: str | None
    user_name: str
    user_id: bytes
    algorithms: list[int] = field(default_factory=list)
    resident_key: str | None = None
    user_verification: str | None = None
    attestation: str | None = None
    exclude_credentials: list[bytes] = field(default_factory=list)
    hints: list[str] = field(default_factory=list)
    attachment: str | None = None
    cred_props: bool = False


@dataclass(frozen=True)
class RequestOptions:
    """What an authentication needs of PublicKeyCredentialRequestOptions."""

    challenge: bytes
    rp_id: str | None
    allow_credentials: list[bytes] = field(default_factory=list)
    user_verification: str | None = None
    hints: list[str] = field(default_factory=list)


def parse_creation_options(options: Options) -> CreationOptions:
    data = _public_key_options(options)
    rp = _mapping(data.get("rp", {}), "rp")
    user = _mapping(_required(data, "user"), "user")
    selection = _mapping(data.get("authenticatorSelection") or {}, "authenticatorSelection")
    resident_key = _text(selection.get("residentKey"), "authenticatorSelection.residentKey")
    if resident_key is None and selection.get("requireResidentKey") is True:
        resident_key = "required"
    return CreationOptions(
        challenge=_bytes(_required(data, "challenge"), "challenge"),
        rp_id=_text(rp.get("id"), "rp.id"),
        user_name=_text(_required(user, "name", "user.name"), "user.name") or "",
        user_id=_bytes(_required(user, "id", "user.id"), "user.id"),
        algorithms=[int(_mapping(p, "pubKeyCredParams[]")["alg"]) for p in _list(data, "pubKeyCredParams")],
        resident_key=resident_key,
        user_verification=_text(selection.get("userVerification"), "authenticatorSelection.userVerification"),
        attestation=_text(data.get("attestation"), "attestation"),
        exclude_credentials=_credential_ids(data, "excludeCredentials"),
        hints=[_text(hint, "hints[]") or "" for hint in _list(data, "hints")],
        attachment=_text(selection.get("authenticatorAttachment"), "authenticatorSelection.authenticatorAttachment"),
        cred_props=_mapping(data.get("extensions") or {}, "extensions").get("credProps") is True,
    )


def parse_request_options(options: Options) -> RequestOptions:
    data = _public_key_options(options)
    return RequestOptions(
        challenge=_bytes(_required(data, "challenge"), "challenge"),
        rp_id=_text(data.get("rpId"), "rpId"),
        allow_credentials=_credential_ids(data, "allowCredentials"),
        user_verification=_text(data.get("userVerification"), "userVerification"),
        hints=[_text(hint, "hints[]") or "" for hint in _list(data, "hints")],
    )


def _public_key_options(options: Options) -> Mapping[str, Any]:
    if isinstance(options, (str, bytes, bytearray)):
        try:
            data = json.loads(options)
        except ValueError as error:
            raise ValueError(f"options are not JSON: {error}") from error
    elif isinstance(options, Mapping):
        data = options
    else:
        raise TypeError(f"options must be JSON text or a mapping, not {type(options).__name__}")
    data = _mapping(data, "options")
    if "publicKey" in data:  # fido2's CredentialCreationOptions / CredentialRequestOptions
        data = _mapping(data["publicKey"], "publicKey")
    return data


def _credential_ids(data: Mapping[str, Any], name: str) -> list[bytes]:
    ids = []
    for descriptor in _list(data, name):
        descriptor = _mapping(descriptor, f"{name}[]")
        kind = _text(descriptor.get("type", "public-key"), f"{name}[].type")
        if kind == "public-key":  # a client ignores descriptors of types it does not know
            ids.append(_bytes(_required(descriptor, "id", f"{name}[].id"), f"{name}[].id"))
    return ids


def _required(data: Mapping[str, Any], key: str, name: str | None = None) -> Any:
    if data.get(key) is None:
        raise ValueError(f"options have no {name or key}")
    return data[key]


def _mapping(value: Any, name: str) -> Mapping[str, Any]:
    if not isinstance(value, Mapping):
        raise ValueError(f"options: {name} must be an object, not {type(value).__name__}")
    return value


def _list(data: Mapping[str, Any], name: str) -> Sequence[Any]:
    value = data.get(name)
    if value is None:
        return []
    if isinstance(value, (str, bytes)) or not isinstance(value, Sequence):
        raise ValueError(f"options: {name} must be a list, not {type(value).__name__}")
    return value


def _text(value: Any, name: str) -> str | None:
    if value is None:
        return None
    if isinstance(value, enum.Enum):  # fido2's enums are str subclasses; take their value
        value = value.value
    if not isinstance(value, str):
        raise ValueError(f"options: {name} must be text, not {type(value).__name__}")
    return str(value)


def _bytes(value: Any, name: str) -> bytes:
    if isinstance(value, (bytes, bytearray, memoryview)):
        return bytes(value)
    if isinstance(value, str):
        try:
            return b64url_decode(value)
        except ValueError as error:
            raise ValueError(f"options: {name} is not base64url") from error
    raise ValueError(f"options: {name} must be base64url text or bytes, not {type(value).__name__}")
