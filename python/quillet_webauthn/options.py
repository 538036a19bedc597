"""A relying party's options, parsed as a browser parses them: the WebIDL
dictionaries `PublicKeyCredential.parseCreationOptionsFromJSON` and
`parseRequestOptionsFromJSON` take (WebAuthn Level 3, as Chromium declares
them), then the checks `navigator.credentials.create` / `get` make before an
authenticator is asked. `DICTIONARIES` below is that IDL, member by member.

What arrives: the JSON text of `webauthn.options_to_json`, the same as a
dict, or `fido2`'s server options (`CredentialCreationOptions` and
`CredentialRequestOptions`, or `dict()` of them, with or without their
"publicKey" wrapper). Conveniences no browser sees: fido2's enums stand for
their values, and bytes for the bytes of a base64url member.

None is JSON's null and is converted as WebIDL converts null: a DOMString
member gets the text "null" (`rp.id: None` claims the relying party "null"),
a number 0, a boolean false, a dictionary member the empty dictionary, a
sequence member is refused (TypeError). Only a missing key is "not given".

Refusals are `OptionsError` (a ValueError) naming the member, what arrived
and the browser's exception (`dom_exception`: "TypeError", "EncodingError",
"NotSupportedError", "RangeError" or "SyntaxError", the names Chromium's
rejections carry). Extensions: see `extension_inputs`."""

from __future__ import annotations

import json
from collections.abc import Mapping
from dataclasses import dataclass, field
from typing import Any, Union

from quillet_webauthn import webidl
from quillet_webauthn.extension_inputs import (
    AssertionExtensions,
    RegistrationExtensions,
    assertion_extensions,
    registration_extensions,
)
from quillet_webauthn.option_errors import OptionsError, refused as _refused, short as _short
from quillet_webauthn.wire import b64url_decode, b64url_decode_unpadded

#: What `register` and `authenticate` take as options.
Options = Union[str, bytes, Mapping[str, Any]]


@dataclass(frozen=True)
class CreationOptions:
    """What a registration needs of PublicKeyCredentialCreationOptions, after
    WebIDL's conversions. An enumeration's value a browser does not know is
    None, as if not given (the browser ignores it)."""

    challenge: bytes
    rp_id: str | None
    user_name: str
    user_id: bytes
    algorithms: list[int] = field(default_factory=list)  # of the "public-key" parameters; [] asks for the default
    resident_key: str | None = None  # "required" too when only requireResidentKey is true
    user_verification: str | None = None  # of authenticatorSelection; None: "preferred"
    attestation: str | None = None  # None: "none"
    exclude_credentials: list[bytes] = field(default_factory=list)
    hints: list[str] = field(default_factory=list)  # the known ones, in order
    attachment: str | None = None
    cred_props: bool = False
    timeout: int | None = None  # milliseconds, as given
    rp_name: str = ""
    user_display_name: str = ""
    extensions: RegistrationExtensions = field(default_factory=RegistrationExtensions)


@dataclass(frozen=True)
class RequestOptions:
    """What an authentication needs of PublicKeyCredentialRequestOptions."""

    challenge: bytes
    rp_id: str | None
    allow_credentials: list[bytes] = field(default_factory=list)
    user_verification: str | None = None  # None: "preferred"
    hints: list[str] = field(default_factory=list)
    timeout: int | None = None
    extensions: AssertionExtensions = field(default_factory=AssertionExtensions)


# --- the IDL ------------------------------------------------------------------------------------------------

@dataclass(frozen=True)
class Member:
    name: str
    type: Any  # an IDL type name, or Sequence, Record, Dictionary
    required: bool = False
    default: Any = None  # None: no default (the member stays absent)


@dataclass(frozen=True)
class Sequence:
    of: Any


@dataclass(frozen=True)
class Record:  # record<USVString, T>
    of: Any


@dataclass(frozen=True)
class Dictionary:
    name: str
    members: tuple[Member, ...]
    inherits: Dictionary | None = None


DOMSTRING, USVSTRING, BASE64URL = "DOMString", "USVString", "Base64URLString"
LONG, UNSIGNED_LONG, BOOLEAN = "long", "unsigned long", "boolean"

_ENTITY = Dictionary("PublicKeyCredentialEntity", (Member("name", DOMSTRING, required=True),))
RP_ENTITY = Dictionary("PublicKeyCredentialRpEntity", (Member("id", DOMSTRING),), inherits=_ENTITY)
USER_ENTITY = Dictionary("PublicKeyCredentialUserEntityJSON", (
    Member("id", BASE64URL, required=True),
    Member("name", DOMSTRING, required=True),
    Member("displayName", DOMSTRING, required=True),
))
PARAMETERS = Dictionary("PublicKeyCredentialParameters", (
    Member("type", DOMSTRING, required=True),  # a PublicKeyCredentialType; unknown ones are skipped
    Member("alg", LONG, required=True),  # COSEAlgorithmIdentifier
))
DESCRIPTOR = Dictionary("PublicKeyCredentialDescriptorJSON", (
    Member("id", BASE64URL, required=True),
    Member("type", DOMSTRING, required=True),  # unknown types are skipped
    Member("transports", Sequence(DOMSTRING)),
))
SELECTION = Dictionary("AuthenticatorSelectionCriteria", (
    Member("authenticatorAttachment", DOMSTRING),  # each DOMString an enumeration; unknown values ignored
    Member("residentKey", DOMSTRING),
    Member("requireResidentKey", BOOLEAN, default=False),
    Member("userVerification", DOMSTRING),  # L3 declares the default "preferred"; Chromium none
))
_LARGE_BLOB = Dictionary("AuthenticationExtensionsLargeBlobInputsJSON", (
    Member("support", DOMSTRING), Member("read", BOOLEAN), Member("write", BASE64URL)))
_PRF_VALUES = Dictionary("AuthenticationExtensionsPRFValuesJSON", (
    Member("first", BASE64URL, required=True), Member("second", BASE64URL)))
_PRF = Dictionary("AuthenticationExtensionsPRFInputsJSON", (
    Member("eval", _PRF_VALUES), Member("evalByCredential", Record(_PRF_VALUES))))
EXTENSIONS = Dictionary("AuthenticationExtensionsClientInputsJSON", (
    Member("appid", USVSTRING),
    Member("appidExclude", USVSTRING),
    Member("hmacCreateSecret", BOOLEAN),
    Member("uvm", BOOLEAN),
    Member("credentialProtectionPolicy", USVSTRING),
    Member("enforceCredentialProtectionPolicy", BOOLEAN, default=False),
    Member("minPinLength", BOOLEAN),
    Member("credProps", BOOLEAN, default=False),
    Member("largeBlob", _LARGE_BLOB),
    Member("credBlob", BASE64URL),
    Member("getCredBlob", BOOLEAN),
    Member("prf", _PRF),
))
CREATION = Dictionary("PublicKeyCredentialCreationOptionsJSON", (
    Member("rp", RP_ENTITY, required=True),
    Member("user", USER_ENTITY, required=True),
    Member("challenge", BASE64URL, required=True),
    Member("pubKeyCredParams", Sequence(PARAMETERS), required=True),
    Member("timeout", UNSIGNED_LONG),
    Member("excludeCredentials", Sequence(DESCRIPTOR), default=()),
    Member("authenticatorSelection", SELECTION),
    Member("hints", Sequence(DOMSTRING), default=()),
    Member("attestation", DOMSTRING, default="none"),
    # L3's attestationFormats (sequence<DOMString>) Chromium does not declare: ignored like any unknown member.
    Member("extensions", EXTENSIONS),
))
REQUEST = Dictionary("PublicKeyCredentialRequestOptionsJSON", (
    # Not `required` in Chromium's IDL (challengeUrl may stand in), but refused as missing with the same TypeError.
    Member("challenge", BASE64URL, required=True),
    Member("timeout", UNSIGNED_LONG),
    Member("rpId", DOMSTRING),
    Member("allowCredentials", Sequence(DESCRIPTOR), default=()),
    Member("userVerification", DOMSTRING, default="preferred"),
    Member("hints", Sequence(DOMSTRING), default=()),
    Member("extensions", EXTENSIONS),
))
DICTIONARIES = (CREATION, REQUEST, RP_ENTITY, USER_ENTITY, PARAMETERS, DESCRIPTOR, SELECTION, EXTENSIONS)

#: The values of WebAuthn's enumerations a browser knows; members carry them as DOMStrings.
ATTACHMENTS = ("platform", "cross-platform")
RESIDENT_KEYS = ("discouraged", "preferred", "required")
USER_VERIFICATIONS = ("required", "preferred", "discouraged")
ATTESTATIONS = ("none", "indirect", "direct", "enterprise")
HINTS = ("security-key", "client-device", "hybrid")
#: Chromium's limit on excludeCredentials / allowCredentials, whatever their types.
MAX_CREDENTIAL_DESCRIPTORS = 64
#: WebAuthn's longest user handle (Chromium: TypeError "User handle exceeds 64 bytes.").
MAX_USER_ID_BYTES = 64
#: The platform's limit on a user id (WEBAUTHN_MAX_USER_ID_LENGTH); `_webauthn`
#: sends the user name as the user id, so the name has the same limit.
MAX_USER_NAME_BYTES = 64


# --- parsing ------------------------------------------------------------------------------------------------

def parse_creation_options(options: Options) -> CreationOptions:
    data = _Converter().top(options, CREATION, decode_order=("user", "challenge", "excludeCredentials", "extensions"))
    extensions = data.get("extensions", {})
    if len(data["excludeCredentials"]) > MAX_CREDENTIAL_DESCRIPTORS:
        raise _too_many("excludeCredentials", data["excludeCredentials"])
    parameters = data["pubKeyCredParams"]
    algorithms = [parameter["alg"] for parameter in parameters if parameter["type"] == "public-key"]
    if parameters and not algorithms:
        raise _refused("pubKeyCredParams", 'has no parameters of type "public-key" (required parameters missing)',
                       "NotSupportedError", [parameter["type"] for parameter in parameters])
    user = data["user"]
    # WebAuthn Level 3 refuses an empty user handle too (Chromium 156 takes
    # one): followed here, since an authenticator must store and return it.
    if not 1 <= len(user["id"]) <= MAX_USER_ID_BYTES:
        raise _refused("user.id", f"is {len(user['id'])} bytes; a user handle holds 1 to {MAX_USER_ID_BYTES}",
                       "TypeError", user["id"])
    selection = data.get("authenticatorSelection", {})
    resident_key = _known(selection.get("residentKey"), RESIDENT_KEYS)
    if resident_key is None and selection.get("requireResidentKey"):
        resident_key = "required"
    user_verification = _known(selection.get("userVerification"), USER_VERIFICATIONS)
    rp = data["rp"]
    return CreationOptions(
        challenge=data["challenge"],
        rp_id=rp.get("id"),
        user_name=_user_name(user["name"]),
        user_id=user["id"],
        algorithms=algorithms,
        resident_key=resident_key,
        user_verification=user_verification,
        attestation=_known(data["attestation"], ATTESTATIONS),
        exclude_credentials=_public_key_ids(data["excludeCredentials"]),
        hints=_known_hints(data["hints"]),
        attachment=_known(selection.get("authenticatorAttachment"), ATTACHMENTS),
        cred_props=extensions.get("credProps", False),
        timeout=data.get("timeout"),
        rp_name=rp["name"],
        user_display_name=user["displayName"],
        extensions=registration_extensions(extensions, resident_key, user_verification),
    )


def parse_request_options(options: Options) -> RequestOptions:
    data = _Converter().top(options, REQUEST, decode_order=("challenge", "allowCredentials", "extensions"))
    extensions = data.get("extensions", {})
    if len(data["allowCredentials"]) > MAX_CREDENTIAL_DESCRIPTORS:
        raise _too_many("allowCredentials", data["allowCredentials"])
    allowed = _public_key_ids(data["allowCredentials"])
    return RequestOptions(
        challenge=data["challenge"],
        rp_id=data.get("rpId"),
        allow_credentials=allowed,
        user_verification=_known(data["userVerification"], USER_VERIFICATIONS),
        hints=_known_hints(data["hints"]),
        timeout=data.get("timeout"),
        extensions=assertion_extensions(extensions, allowed),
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


def _known(value: str | None, known: tuple[str, ...]) -> str | None:
    return value if value in known else None


def _known_hints(hints: list[str]) -> list[str]:
    return [hint for hint in hints if hint in HINTS]


def _public_key_ids(descriptors: list[dict[str, Any]]) -> list[bytes]:
    return [descriptor["id"] for descriptor in descriptors if descriptor["type"] == "public-key"]


def _user_name(name: str) -> str:
    # Not a browser's limit: the module's, whose platform call takes the name as the user id.
    size = len(name.encode())
    if size > MAX_USER_NAME_BYTES:
        raise OptionsError(
            f"options: user.name is {size} bytes of UTF-8, over the {MAX_USER_NAME_BYTES} a registration can take: "
            f"_webauthn sends the user name as the platform's user id, which holds at most {MAX_USER_NAME_BYTES} "
            f"bytes (WEBAUTHN_MAX_USER_ID_LENGTH; a browser takes it): {_short(name)}", "NotSupportedError",
            "user.name")
    return name


class _Base64URL:
    """A Base64URLString member, converted but not yet decoded."""

    def __init__(self, value: str | bytes | bytearray | memoryview, path: str) -> None:
        self.value, self.path = value, path


class _Converter:
    """WebIDL's conversion of one options value to a dictionary type.
    Base64URLString members are decoded after the whole conversion, in the
    order Chromium decodes them, so a TypeError anywhere comes first."""

    def top(self, options: Options, dictionary: Dictionary, decode_order: tuple[str, ...]) -> dict[str, Any]:
        data = _json_value(options)
        if isinstance(data, Mapping) and "publicKey" in data:  # fido2's CredentialCreationOptions / RequestOptions
            data = data["publicKey"]
        converted = self.dictionary(data, dictionary, "")
        for name in decode_order:
            if name in converted:
                converted[name] = _decoded(converted[name])
        return converted

    def dictionary(self, value: Any, dictionary: Dictionary, path: str) -> dict[str, Any]:
        value = webidl.plain(value)
        if value is not None and not webidl.is_object(value):
            raise _refused(path or "options", f"must be an object ({dictionary.name})", "TypeError", value)
        source = value if isinstance(value, Mapping) else {}  # null is the empty dictionary; an array has no members
        converted: dict[str, Any] = {}
        chain: list[Dictionary] = []
        level: Dictionary | None = dictionary
        while level is not None:
            chain.insert(0, level)
            level = level.inherits
        for level in chain:  # inherited members first, each level's in lexicographic order, as WebIDL reads them
            for member in sorted(level.members, key=lambda m: m.name.encode("utf-16-be")):
                name = f"{path}.{member.name}" if path else member.name
                if member.name in source:
                    converted[member.name] = self.convert(source[member.name], member.type, name)
                elif member.required:
                    raise OptionsError(f"options have no {name}, which {level.name} requires (TypeError); what "
                                       f"arrived: {_short(value)}", "TypeError", name)
                elif member.default is not None:
                    converted[member.name] = list(member.default) if isinstance(member.default, tuple) \
                        else member.default
        return converted

    def convert(self, value: Any, kind: Any, path: str) -> Any:
        try:
            if isinstance(kind, Dictionary):
                return self.dictionary(value, kind, path)
            if isinstance(kind, Sequence):
                return self.sequence(value, kind, path)
            if isinstance(kind, Record):
                return self.record(value, kind, path)
            if kind == BASE64URL:
                return _Base64URL(value if isinstance(value, (bytes, bytearray, memoryview))
                                  else webidl.to_string(value), path)
            if kind in (DOMSTRING, USVSTRING):
                return webidl.to_string(value)
            if kind in (LONG, UNSIGNED_LONG):
                return webidl.to_integer(value, signed=kind == LONG)
            if kind == BOOLEAN:
                return webidl.to_boolean(value)
        except webidl.NotAJsonValue:
            raise _refused(path, "is no JSON value", "TypeError", value) from None
        raise AssertionError(f"no conversion for {kind!r}")

    def sequence(self, value: Any, kind: Sequence, path: str) -> list[Any]:
        value = webidl.plain(value)
        if not isinstance(value, (list, tuple)):  # text, numbers, null and plain objects have no iterator
            raise _refused(path, "must be a list (a sequence)", "TypeError", value)
        return [self.convert(item, kind.of, f"{path}[{index}]") for index, item in enumerate(value)]

    def record(self, value: Any, kind: Record, path: str) -> dict[str, Any]:
        value = webidl.plain(value)
        if value is not None and not webidl.is_object(value):
            raise _refused(path, "must be an object (a record)", "TypeError", value)
        source = value if isinstance(value, Mapping) else {}
        return {webidl.to_string(key): self.convert(item, kind.of, f"{path}.{key}") for key, item in source.items()}


def _json_value(options: Options) -> Any:
    if isinstance(options, (str, bytes, bytearray)):
        try:
            return json.loads(options, parse_constant=_no_constant)
        except (ValueError, RecursionError) as error:  # JSON.parse knows no NaN or Infinity either
            raise OptionsError(f"options are not JSON ({str(error)[:80]}): {_short(options)}", "SyntaxError") \
                from None
    if isinstance(options, Mapping) or options is None:
        return options
    raise OptionsError(f"options must be JSON text or a mapping, not {type(options).__name__}: {_short(options)}",
                       "TypeError")


def _no_constant(name: str) -> Any:
    raise ValueError(f"{name} is no JSON")


def _decoded(value: Any) -> Any:
    """`value` with its Base64URLString members decoded, in order."""
    if isinstance(value, dict):
        return {name: _decoded(item) for name, item in value.items()}
    if isinstance(value, list):
        return [_decoded(item) for item in value]
    if not isinstance(value, _Base64URL):
        return value
    if not isinstance(value.value, str):
        return bytes(value.value)
    try:
        return b64url_decode_unpadded(value.value)
    except ValueError:
        raise _refused(value.path, "is not base64url without padding", "EncodingError", value.value) from None


def _too_many(name: str, descriptors: list[Any]) -> OptionsError:
    return OptionsError(f"options: {name} has {len(descriptors)} entries, over the {MAX_CREDENTIAL_DESCRIPTORS} a "
                        "browser takes (RangeError)", "RangeError", name)
