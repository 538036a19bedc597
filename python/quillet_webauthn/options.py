"""A relying party's options, as its server library hands them to a client:
the JSON text of `webauthn.options_to_json`, the same as a dict, or
`fido2`'s server options (`CredentialCreationOptions` and
`CredentialRequestOptions`, or `dict()` of them, with or without their
"publicKey" wrapper). Byte values may be base64url text or bytes.

Options that do not parse raise ValueError naming the member and what
arrived, whatever is wrong with them."""

from __future__ import annotations

import enum
import json
import reprlib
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


#: The platform's limit on a user id (WEBAUTHN_MAX_USER_ID_LENGTH); `_webauthn`
#: sends the user name as the user id, so the name has the same limit.
MAX_USER_NAME_BYTES = 64


def parse_creation_options(options: Options) -> CreationOptions:
    data = _public_key_options(options)
    challenge = _bytes(_required(data, "challenge"), "challenge")
    rp = _mapping(data.get("rp", {}), "rp")
    user = _mapping(_required(data, "user"), "user")
    selection = _mapping(data.get("authenticatorSelection") or {}, "authenticatorSelection")
    resident_key = _text(selection.get("residentKey"), "authenticatorSelection.residentKey")
    if resident_key is None and _boolean(selection.get("requireResidentKey"),
                                         "authenticatorSelection.requireResidentKey"):
        resident_key = "required"
    return CreationOptions(
        challenge=challenge,
        rp_id=_text(rp.get("id"), "rp.id"),
        user_name=_user_name(_text(_required(user, "name", "user.name"), "user.name") or ""),
        user_id=_bytes(_required(user, "id", "user.id"), "user.id"),
        algorithms=_algorithms(data),
        resident_key=resident_key,
        user_verification=_text(selection.get("userVerification"), "authenticatorSelection.userVerification"),
        attestation=_text(data.get("attestation"), "attestation"),
        exclude_credentials=_credential_ids(data, "excludeCredentials"),
        hints=_texts(data, "hints"),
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
        hints=_texts(data, "hints"),
    )


def credential_id_bytes(credential_id: bytes | str) -> bytes:
    """A credential id a caller names: bytes, or base64url text."""
    if isinstance(credential_id, (bytes, bytearray, memoryview)):
        return bytes(credential_id)
    if isinstance(credential_id, str):
        try:
            return b64url_decode(credential_id)
        except ValueError:
            raise ValueError(f"credential_id is not base64url: {_short(credential_id)}") from None
    raise TypeError(f"credential_id must be bytes or base64url text, not {type(credential_id).__name__}")


def _public_key_options(options: Options) -> Mapping[str, Any]:
    if isinstance(options, (str, bytes, bytearray)):
        try:
            data = json.loads(options)
        except (ValueError, RecursionError) as error:
            raise ValueError(f"options are not JSON ({str(error)[:80]}): {_short(options)}") from None
    elif isinstance(options, Mapping):
        data = options
    else:
        raise ValueError(f"options must be JSON text or a mapping, not {type(options).__name__}: {_short(options)}")
    if not isinstance(data, Mapping):
        raise ValueError(f"options must be a JSON object, not {type(data).__name__}: {_short(data)}")
    if "publicKey" in data:  # fido2's CredentialCreationOptions / CredentialRequestOptions
        return _mapping(data["publicKey"], "publicKey")
    return data


def _user_name(name: str) -> str:
    size = len(name.encode())
    if size > MAX_USER_NAME_BYTES:
        raise ValueError(
            f"options: user.name is {size} bytes of UTF-8, over the {MAX_USER_NAME_BYTES} a registration can take: "
            f"_webauthn sends the user name as the platform's user id, which holds at most {MAX_USER_NAME_BYTES} "
            f"bytes (WEBAUTHN_MAX_USER_ID_LENGTH): {_short(name)}")
    return name


def _algorithms(data: Mapping[str, Any]) -> list[int]:
    algorithms = []
    for index, parameters in enumerate(_list(data, "pubKeyCredParams")):
        name = f"pubKeyCredParams[{index}]"
        parameters = _mapping(parameters, name)
        algorithms.append(_integer(_required(parameters, "alg", f"{name}.alg"), f"{name}.alg"))
    return algorithms


def _credential_ids(data: Mapping[str, Any], name: str) -> list[bytes]:
    ids = []
    for index, descriptor in enumerate(_list(data, name)):
        member = f"{name}[{index}]"
        descriptor = _mapping(descriptor, member)
        kind = _text(_required(descriptor, "type", f"{member}.type"), f"{member}.type")
        if kind == "public-key":  # a client ignores descriptors of types it does not know
            ids.append(_bytes(_required(descriptor, "id", f"{member}.id"), f"{member}.id"))
    return ids


def _required(data: Mapping[str, Any], key: str, name: str | None = None) -> Any:
    if data.get(key) is None:
        raise ValueError(f"options have no {name or key}; what arrived: {_short(data)}")
    return data[key]


def _mapping(value: Any, name: str) -> Mapping[str, Any]:
    if not isinstance(value, Mapping):
        raise ValueError(f"options: {name} must be an object, not {type(value).__name__}: {_short(value)}")
    return value


def _list(data: Mapping[str, Any], name: str) -> Sequence[Any]:
    value = data.get(name)
    if value is None:
        return []
    if isinstance(value, (str, bytes, bytearray)) or not isinstance(value, Sequence):
        raise ValueError(f"options: {name} must be a list, not {type(value).__name__}: {_short(value)}")
    return value


def _texts(data: Mapping[str, Any], name: str) -> list[str]:
    return [_text(item, f"{name}[{index}]") or "" for index, item in enumerate(_list(data, name))]


def _text(value: Any, name: str) -> str | None:
    if value is None:
        return None
    if isinstance(value, enum.Enum):  # fido2's enums are str subclasses; take their value
        value = value.value
    if not isinstance(value, str):
        raise ValueError(f"options: {name} must be text, not {type(value).__name__}: {_short(value)}")
    try:
        value.encode()
    except UnicodeEncodeError:
        raise ValueError(f"options: {name} is not valid Unicode (a lone surrogate): {_short(value)}") from None
    return str(value)


def _integer(value: Any, name: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise ValueError(f"options: {name} must be an integer, not {type(value).__name__}: {_short(value)}")
    return int(value)


def _boolean(value: Any, name: str) -> bool:
    if value is None:
        return False
    if not isinstance(value, bool):
        raise ValueError(f"options: {name} must be true or false, not {type(value).__name__}: {_short(value)}")
    return value


def _bytes(value: Any, name: str) -> bytes:
    if isinstance(value, (bytes, bytearray, memoryview)):
        return bytes(value)
    if isinstance(value, str):
        try:
            return b64url_decode(value)
        except ValueError:
            raise ValueError(f"options: {name} is not base64url: {_short(value)}") from None
    raise ValueError(f"options: {name} must be base64url text or bytes, not {type(value).__name__}: {_short(value)}")


_REPR = reprlib.Repr(maxlevel=3, maxdict=6, maxlist=6, maxstring=80, maxother=80)


def _short(value: object) -> str:
    """What arrived, in a line: an app's error body, a wrong value."""
    try:
        return _REPR.repr(value)
    except Exception:  # a value whose own repr fails still gets named
        return f"<{type(value).__name__}>"
