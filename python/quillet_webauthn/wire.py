"""The bytes a WebAuthn client hands a relying party: base64url text, the
clientDataJSON and a "none" attestation object."""

from __future__ import annotations

import base64
import binascii
import json
import math
import re
from collections.abc import Mapping

_BASE64URL = re.compile(r"[A-Za-z0-9_-]*={0,2}")
# base64's alphabet to base64url's and back (what base64.urlsafe_b64encode / decode translate).
_TO_URLSAFE = bytes.maketrans(b"+/", b"-_")
_FROM_URLSAFE = bytes.maketrans(b"-_", b"+/")


def b64url_encode(data: bytes) -> str:
    """Unpadded base64url, as WebAuthn's JSON forms write bytes."""
    return b64url_bytes(data).decode("ascii")


def b64url_bytes(data: bytes) -> bytes:
    """`b64url_encode(data)` as ASCII bytes."""
    return binascii.b2a_base64(data, newline=False).translate(_TO_URLSAFE).rstrip(b"=")


def b64url_decode(text: str) -> bytes:
    """Bytes of base64url text, padded or not; ValueError for anything else."""
    if not isinstance(text, str) or not _BASE64URL.fullmatch(text):
        raise ValueError(f"not base64url: {text!r}")
    text = text.rstrip("=")
    try:
        return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))
    except (binascii.Error, ValueError) as error:
        raise ValueError(f"not base64url: {text!r}") from error


def client_data_json(kind: str, challenge: bytes, origin: str) -> bytes:
    """The clientDataJSON a browser builds, with its members in the order and
    compact form browsers write them."""
    # What json.dumps(..., separators=(",", ":")) writes, without building an encoder each time.
    head = _CLIENT_DATA_HEADS.get(kind) or _client_data_head(kind)
    written = _ORIGINS_AS_JSON.get(origin)
    if written is None:
        if len(_ORIGINS_AS_JSON) >= _MAX_ORIGINS_AS_JSON:
            _ORIGINS_AS_JSON.clear()
        written = _ORIGINS_AS_JSON[origin] = f'","origin":{_json_string(origin)},"crossOrigin":false}}'.encode()
    return head + b64url_bytes(challenge) + written


_json_string = json.encoder.encode_basestring_ascii  # how json.dumps writes a str


def _client_data_head(kind: str) -> bytes:
    return f'{{"type":{_json_string(kind)},"challenge":"'.encode()


_CLIENT_DATA_HEADS = {kind: _client_data_head(kind) for kind in ("webauthn.create", "webauthn.get")}
# A test suite's origins are few; the bound only keeps a process that makes up origins from growing.
_ORIGINS_AS_JSON: dict[str, bytes] = {}
_MAX_ORIGINS_AS_JSON = 256


def with_client_data(data: bytes, changes: Mapping[str, object] | None) -> bytes:
    """A browser's clientDataJSON `data` as a client no browser is (a relayed
    or modified one) would send it: each member of `changes` replaces the
    member of that name where it stands, or is added after the others.
    Values are written as the JSON they are; TypeError or ValueError for
    anything that cannot be JSON. No changes: `data` unchanged."""
    if changes is None:
        return data
    if not isinstance(changes, Mapping):
        raise TypeError(f"client_data must be a mapping of clientDataJSON members, not {type(changes).__name__}")
    if not changes:
        return data
    members = json.loads(data)
    for name, value in changes.items():
        if not isinstance(name, str):
            raise TypeError(f"client_data: a member name must be str, not {type(name).__name__} ({name!r})")
        members[name] = _json_value(value, name)
    return json.dumps(members, separators=(",", ":"), ensure_ascii=False, allow_nan=False).encode()


def _json_value(value: object, where: str) -> object:
    # json.dumps would write tuples, int keys and other near-JSON silently;
    # a test means exact JSON, so only its own types pass.
    if value is None or isinstance(value, (bool, int, str)):
        return value
    if isinstance(value, float):
        if not math.isfinite(value):
            raise ValueError(f"client_data[{where!r}]: {value} is no JSON number")
        return value
    if isinstance(value, list):
        return [_json_value(item, f"{where}[{index}]") for index, item in enumerate(value)]
    if isinstance(value, Mapping):
        members = {}
        for name, item in value.items():
            if not isinstance(name, str):
                raise TypeError(f"client_data[{where!r}]: a member name must be str, not {type(name).__name__}")
            members[name] = _json_value(item, f"{where}.{name}")
        return members
    hint = " (base64url-encode bytes, as a challenge is written)" if isinstance(value, (bytes, bytearray)) else ""
    raise TypeError(f"client_data[{where!r}]: {type(value).__name__} is no JSON value{hint}")


def none_attestation_object(authenticator_data: bytes) -> bytes:
    """CBOR {"fmt": "none", "attStmt": {}, "authData": ...}, keys in CTAP2
    canonical order (shorter first)."""
    return _NONE_ATTESTATION_HEAD + _cbor_head(2, len(authenticator_data)) + authenticator_data


def _cbor_text(text: str) -> bytes:
    data = text.encode()
    return _cbor_head(3, len(data)) + data


def _cbor_head(major: int, length: int) -> bytes:
    if length < 24:
        return bytes([major << 5 | length])
    if length < 256:  # authenticator data's length, every time
        return bytes((major << 5 | 24, length))
    for extra, size in ((24, 1), (25, 2), (26, 4), (27, 8)):
        if length < 1 << (8 * size):
            return bytes([major << 5 | extra]) + length.to_bytes(size, "big")
    raise ValueError("too long for CBOR")


_NONE_ATTESTATION_HEAD = (
    b"\xa3"  # map of 3
    + _cbor_text("fmt") + _cbor_text("none")
    + _cbor_text("attStmt") + b"\xa0"  # empty map
    + _cbor_text("authData")
)


# The padding that makes base64url text of each length modulo 4 whole (1 never is).
_PADDING = (b"", b"", b"==", b"=")


def b64url_decode_unpadded(text: str) -> bytes:
    """Bytes of base64url text without padding, as a browser decodes a
    Base64URLString: "=" or a length of 4n+1 is refused (ValueError)."""
    # base64's own characters, translated from base64url's, must not pass as
    # base64url; a2b_base64's strict mode refuses every other stranger.
    if len(text) % 4 == 1 or "=" in text or "+" in text or "/" in text:
        raise ValueError(f"not unpadded base64url: {text!r}")
    try:
        return binascii.a2b_base64(text.encode("ascii").translate(_FROM_URLSAFE) + _PADDING[len(text) % 4],
                                   strict_mode=True)
    except (binascii.Error, UnicodeEncodeError):
        raise ValueError(f"not unpadded base64url: {text!r}") from None
