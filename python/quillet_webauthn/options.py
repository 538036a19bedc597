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

import dataclasses
import functools
import json
from collections.abc import Callable, Mapping
from dataclasses import dataclass, field
from typing import Any, TypeVar, Union, cast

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

    @functools.cached_property
    def reading_order(self) -> tuple[tuple[Member, Dictionary], ...]:
        """Each member and the dictionary that declares it, in the order
        WebIDL reads them: inherited members first, each level's in
        lexicographic order (of UTF-16 code units)."""
        inherited = self.inherits.reading_order if self.inherits is not None else ()
        own = sorted(self.members, key=lambda member: member.name.encode("utf-16-be"))
        return inherited + tuple((member, self) for member in own)

    @functools.cached_property
    def fast_conversion(self) -> Callable[[Any], dict[str, Any]]:
        """The conversion of values whose members all have their declared
        JSON types (see `_fast_conversion`)."""
        return _fast_dictionary(self)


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
    return _made(CreationOptions, {
        "challenge": data["challenge"],
        "rp_id": rp.get("id"),
        "user_name": _user_name(user["name"]),
        "user_id": user["id"],
        "algorithms": algorithms,
        "resident_key": resident_key,
        "user_verification": user_verification,
        "attestation": _known(data["attestation"], ATTESTATIONS),
        "exclude_credentials": _public_key_ids(data["excludeCredentials"]),
        "hints": _known_hints(data["hints"]),
        "attachment": _known(selection.get("authenticatorAttachment"), ATTACHMENTS),
        "cred_props": extensions.get("credProps", False),
        "timeout": data.get("timeout"),
        "rp_name": rp["name"],
        "user_display_name": user["displayName"],
        "extensions": registration_extensions(extensions, resident_key, user_verification),
    })


def parse_request_options(options: Options) -> RequestOptions:
    data = _Converter().top(options, REQUEST, decode_order=("challenge", "allowCredentials", "extensions"))
    extensions = data.get("extensions", {})
    if len(data["allowCredentials"]) > MAX_CREDENTIAL_DESCRIPTORS:
        raise _too_many("allowCredentials", data["allowCredentials"])
    allowed = _public_key_ids(data["allowCredentials"])
    return _made(RequestOptions, {
        "challenge": data["challenge"],
        "rp_id": data.get("rpId"),
        "allow_credentials": allowed,
        "user_verification": _known(data["userVerification"], USER_VERIFICATIONS),
        "hints": _known_hints(data["hints"]),
        "timeout": data.get("timeout"),
        "extensions": assertion_extensions(extensions, allowed),
    })


def _made(cls: type[_Parsed], fields: dict[str, Any]) -> _Parsed:
    """The frozen dataclass `cls` with every one of its fields given, as its
    constructor makes it, without the `object.__setattr__` call per field
    that a frozen dataclass's constructor makes (nor the keyword arguments,
    which cost more than a dict display)."""
    if fields.keys() != _FIELDS[cls]:
        raise TypeError(f"{cls.__name__} takes {sorted(_FIELDS[cls])}, not {sorted(fields)}")
    made = object.__new__(cls)
    made.__dict__.update(fields)
    return made


_Parsed = TypeVar("_Parsed", CreationOptions, RequestOptions)
_FIELDS = {cls: frozenset(field.name for field in dataclasses.fields(cls)) for cls in (CreationOptions, RequestOptions)}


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

    def decoded(self) -> bytes:
        """Its bytes: given as bytes, or decoded as a browser decodes a
        Base64URLString (ValueError when it is not base64url without padding)."""
        if not isinstance(self.value, str):
            return bytes(self.value)
        return b64url_decode_unpadded(self.value)


class _Converter:
    """WebIDL's conversion of one options value to a dictionary type.
    Base64URLString members are decoded after the whole conversion, in the
    order Chromium decodes them, so a TypeError anywhere comes first."""

    def top(self, options: Options, dictionary: Dictionary, decode_order: tuple[str, ...]) -> dict[str, Any]:
        data = _json_value(options)
        # fido2's CredentialCreationOptions / RequestOptions (a dict first: an ABC's check costs more)
        if (type(data) is dict or isinstance(data, Mapping)) and "publicKey" in data:
            data = data["publicKey"]
        try:
            return dictionary.fast_conversion(data)
        except _NotFast:
            pass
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
        for member, level in dictionary.reading_order:
            name = f"{path}.{member.name}" if path else member.name
            if member.name in source:
                converted[member.name] = self.convert(source[member.name], member.type, name)
            elif member.required:
                raise OptionsError(f"options have no {name}, which {level.name} requires (TypeError); what "
                                   f"arrived: {_short(value)}", "TypeError", name)
            elif member.default is not None:
                converted[member.name] = _default(member.default)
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


def _default(default: Any) -> Any:
    return list(default) if isinstance(default, tuple) else default


# --- the fast path ------------------------------------------------------------------------------------------
# Options as relying parties send them hold JSON text where a string is
# declared, integers in range where a number is, true or false where a
# boolean is. Their conversion is the value itself (a Base64URLString's:
# its bytes), so the fast path checks each value's type and takes it; any
# other value, a missing required member or text that does not decode sends
# the whole options to `_Converter`, which converts as WebIDL does and names
# what a browser refuses.

class _NotFast(Exception):
    """A value the fast path leaves to `_Converter`."""


def _fast_conversion(kind: Any) -> Callable[[Any], Any]:
    """The fast conversion to `kind`: the converted value, or _NotFast."""
    if isinstance(kind, Dictionary):
        return kind.fast_conversion
    if isinstance(kind, Sequence):
        return _fast_sequence(_fast_conversion(kind.of))
    if isinstance(kind, Record):
        return _fast_record(_fast_conversion(kind.of))
    return _FAST_SCALARS.get(kind, _not_fast)


def _fast_dictionary(dictionary: Dictionary) -> Callable[[Any], dict[str, Any]]:
    """The dictionary's fast conversion written out member by member, as
    browsers generate their bindings from the IDL: a member of a scalar type
    costs a check of its type, not a call."""
    namespace: dict[str, Any] = {"_NotFast": _NotFast}
    lines = ["def convert(value):", "    if type(value) is not dict:", "        raise _NotFast", "    converted = {}"]
    for index, (member, _) in enumerate(dictionary.reading_order):
        name = repr(member.name)
        lines += [f"    if {name} in value:", f"        item = value[{name}]"]
        check = _TYPE_CHECKS.get(member.type) if isinstance(member.type, str) else None
        if check is not None:
            lines += [f"        if not ({check}):", "            raise _NotFast", f"        converted[{name}] = item"]
        else:
            namespace[f"convert_{index}"] = _fast_conversion(member.type)
            lines.append(f"        converted[{name}] = convert_{index}(item)")
        if member.required:
            lines += ["    else:", "        raise _NotFast"]
        elif member.default is not None:
            namespace[f"default_{index}"] = member.default
            copied = f"list(default_{index})" if isinstance(member.default, tuple) else f"default_{index}"
            lines += ["    else:", f"        converted[{name}] = {copied}"]
    lines.append("    return converted")
    exec("\n".join(lines), namespace)
    return cast(Callable[[Any], dict[str, Any]], namespace["convert"])


def _fast_sequence(conversion: Callable[[Any], Any]) -> Callable[[Any], list[Any]]:
    def convert(value: Any) -> list[Any]:
        if type(value) is not list:
            raise _NotFast
        return [conversion(item) for item in value]

    return convert


def _fast_record(conversion: Callable[[Any], Any]) -> Callable[[Any], dict[str, Any]]:
    def convert(value: Any) -> dict[str, Any]:
        if type(value) is not dict:
            raise _NotFast
        return {_fast_string(key): conversion(item) for key, item in value.items()}

    return convert


def _fast_string(value: Any) -> str:
    if type(value) is str and value.isascii():  # ASCII: no lone surrogate to replace
        return value
    raise _NotFast


def _fast_long(value: Any) -> int:
    if type(value) is int and -_LONG_LIMIT <= value < _LONG_LIMIT:
        return value
    raise _NotFast


def _fast_unsigned_long(value: Any) -> int:
    if type(value) is int and 0 <= value < _UNSIGNED_LONG_LIMIT:
        return value
    raise _NotFast


def _fast_boolean(value: Any) -> bool:
    if type(value) is bool:
        return value
    raise _NotFast


def _fast_base64url(value: Any) -> bytes:
    if type(value) is str:
        try:
            return b64url_decode_unpadded(value)
        except ValueError:
            raise _NotFast from None
    if type(value) is bytes:
        return value
    raise _NotFast


def _not_fast(value: Any) -> Any:
    raise _NotFast


_LONG_LIMIT, _UNSIGNED_LONG_LIMIT = 1 << 31, 1 << 32
# A value of the declared JSON type (`item`), which is then its own conversion.
_TYPE_CHECKS = {
    DOMSTRING: "type(item) is str and item.isascii()",  # ASCII: no lone surrogate to replace
    USVSTRING: "type(item) is str and item.isascii()",
    LONG: f"type(item) is int and {-_LONG_LIMIT} <= item < {_LONG_LIMIT}",
    UNSIGNED_LONG: f"type(item) is int and 0 <= item < {_UNSIGNED_LONG_LIMIT}",
    BOOLEAN: "type(item) is bool",
}
_FAST_SCALARS: dict[Any, Callable[[Any], Any]] = {
    DOMSTRING: _fast_string, USVSTRING: _fast_string, LONG: _fast_long, UNSIGNED_LONG: _fast_unsigned_long,
    BOOLEAN: _fast_boolean, BASE64URL: _fast_base64url,
}


def _json_value(options: Options) -> Any:
    if isinstance(options, (str, bytes, bytearray)):
        try:
            if type(options) is str and not options.startswith("\ufeff"):  # what json.loads refuses in text
                return _whole_json(options)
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


_DECODER = json.JSONDecoder(parse_constant=_no_constant)
_SCAN_ONCE = cast(Any, _DECODER).scan_once  # the decoder's own scan of one value, which json.loads runs


def _whole_json(text: str) -> Any:
    """json.loads(text), without a new decoder for each call, and for text
    that is one JSON value from its first character to its last (as
    relying parties send it) without the decoder's search for white space."""
    try:
        value, end = _SCAN_ONCE(text, 0)
    except StopIteration:  # nothing at the first character: white space, or no JSON
        return _DECODER.decode(text)
    return value if end == len(text) else _DECODER.decode(text)


def _decoded(value: Any) -> Any:
    """`value` with its Base64URLString members decoded, in order."""
    if isinstance(value, dict):
        return {name: _decoded(item) for name, item in value.items()}
    if isinstance(value, list):
        return [_decoded(item) for item in value]
    if not isinstance(value, _Base64URL):
        return value
    try:
        return value.decoded()
    except ValueError:
        raise _refused(value.path, "is not base64url without padding", "EncodingError", value.value) from None


def _too_many(name: str, descriptors: list[Any]) -> OptionsError:
    return OptionsError(f"options: {name} has {len(descriptors)} entries, over the {MAX_CREDENTIAL_DESCRIPTORS} a "
                        "browser takes (RangeError)", "RangeError", name)
