"""The extensions a relying party asks for, as a browser takes them from
`AuthenticationExtensionsClientInputsJSON` (already converted by WebIDL's
rules) and refuses what Chromium refuses, each with Chromium's DOMException
name. What is left is what an authenticator is asked: CTAP's values (a
credProtect level, PRF inputs hashed into hmac-secret salts), which the
virtual platform binds to the ceremony.

Members a browser declares for both ceremonies but reads in one only are
ignored in the other, as Chromium ignores them (`credBlob`, `minPinLength`,
`hmacCreateSecret`, `credentialProtectionPolicy` and `appidExclude` at
sign-in; `getCredBlob` at registration)."""

from __future__ import annotations

import hashlib
from dataclasses import dataclass, field
from typing import Any, Literal

import ada_url

from quillet_webauthn.option_errors import OptionsError, refused
from quillet_webauthn.wire import b64url_decode_unpadded

#: credentialProtectionPolicy's values and the CTAP 2.1 credProtect level of each.
CREDENTIAL_PROTECTION = {"userVerificationOptional": 1, "userVerificationOptionalWithCredentialIDList": 2,
                         "userVerificationRequired": 3}
#: Chromium's largest largeBlob.write (2 KiB) and PRF input; the virtual
#: authenticators' largest credBlob (their getInfo's maxCredBlobLength).
MAX_LARGE_BLOB_WRITE = 2048
MAX_PRF_INPUT = 256
MAX_CRED_BLOB = 32
# Chromium's answer to a protection policy that contradicts the other options.
_INCONSISTENT = "is inconsistent with the other options (\"Requested protection policy is inconsistent or " \
                "incongruent with other requested parameters.\")"
_PRF_CONTEXT = b"WebAuthn PRF\x00"


@dataclass(frozen=True)
class PrfSalts:
    """PRF inputs as hmac-secret salts: SHA-256("WebAuthn PRF" || 0x00 || input)."""

    first: bytes
    second: bytes | None = None

    @classmethod
    def of(cls, values: dict[str, bytes]) -> PrfSalts:
        second = values.get("second")
        return cls(prf_salt(values["first"]), None if second is None else prf_salt(second))


@dataclass(frozen=True)
class RegistrationExtensions:
    """What a registration asks of the authenticator beyond the credential."""

    prf: bool = False  # prf given, with or without eval
    prf_eval: PrfSalts | None = None
    hmac_create_secret: bool = False
    large_blob: Literal["required", "preferred"] | None = None  # when largeBlob is given
    cred_blob: bytes | None = None  # as given
    min_pin_length: bool = False
    cred_protect: int | None = None  # CTAP's level, the policy's or Chromium's default
    enforce_cred_protect: bool = False
    appid_exclude: str | None = None  # as given; its origin is checked with the caller's

    @property
    def cred_blob_sent(self) -> bytes | None:
        """The credBlob the authenticator is sent: none over its limit, which
        Chromium does not send (the result is then `credBlob: false`)."""
        return self.cred_blob if self.cred_blob is not None and len(self.cred_blob) <= MAX_CRED_BLOB else None


@dataclass(frozen=True)
class AssertionExtensions:
    """What an assertion asks of the authenticator."""

    prf: bool = False
    prf_eval: PrfSalts | None = None
    prf_eval_by_credential: dict[bytes, PrfSalts] = field(default_factory=dict)
    large_blob_read: bool = False
    large_blob_write: bytes | None = None
    get_cred_blob: bool = False
    appid: str | None = None  # as given; its origin is checked with the caller's

    def prf_eval_for(self, credential_id: bytes) -> PrfSalts | None:
        """The salts for the credential that signs: its evalByCredential
        entry, which overrides eval."""
        return self.prf_eval_by_credential.get(credential_id, self.prf_eval)


def prf_salt(value: bytes) -> bytes:
    return hashlib.sha256(_PRF_CONTEXT + value).digest()


def registration_extensions(extensions: dict[str, Any], resident_key: str | None,
                            user_verification: str | None) -> RegistrationExtensions:
    """`extensions` of PublicKeyCredentialCreationOptions; `resident_key` and
    `user_verification` as parsed (None: not given or unknown)."""
    if not extensions:  # what most options ask: nothing to refuse, only credProtect's default
        return _NO_REGISTRATION_EXTENSIONS[_default_protection(resident_key, user_verification)]
    if "appid" in extensions:
        raise refused("extensions.appid", "is only valid when requesting an assertion", "NotSupportedError",
                      extensions["appid"])
    large_blob = extensions.get("largeBlob")
    for part in ("read", "write"):
        if large_blob is not None and part in large_blob:
            raise refused(f"extensions.largeBlob.{part}", "is only valid when requesting an assertion",
                          "NotSupportedError", large_blob[part])
    prf = extensions.get("prf")
    if prf is not None and "evalByCredential" in prf:
        raise refused("extensions.prf.evalByCredential", "is only valid when requesting an assertion",
                      "NotSupportedError", prf["evalByCredential"])
    if prf is not None:
        _check_prf_sizes(prf, "NotSupportedError")
    appid_exclude = extensions.get("appidExclude")
    if appid_exclude is not None:
        _check_url("extensions.appidExclude", appid_exclude)
    cred_protect, enforce = _protection(extensions, resident_key, user_verification)
    support = large_blob.get("support") if large_blob is not None else None
    return RegistrationExtensions(
        prf=prf is not None,
        prf_eval=PrfSalts.of(prf["eval"]) if prf is not None and "eval" in prf else None,
        hmac_create_secret=extensions.get("hmacCreateSecret", False),
        large_blob=None if large_blob is None else "required" if support == "required" else "preferred",
        cred_blob=extensions.get("credBlob"),
        min_pin_length=extensions.get("minPinLength", False),
        cred_protect=cred_protect,
        enforce_cred_protect=enforce,
        appid_exclude=appid_exclude,
    )


def assertion_extensions(extensions: dict[str, Any], allow_credentials: list[bytes]) -> AssertionExtensions:
    """`extensions` of PublicKeyCredentialRequestOptions, with the ids of the
    credentials the options allow."""
    if not extensions:
        return _NO_ASSERTION_EXTENSIONS
    appid = extensions.get("appid")
    if appid is not None:
        _check_url("extensions.appid", appid)
    if extensions.get("credProps"):
        raise refused("extensions.credProps", "is only valid when creating a credential", "NotSupportedError", True)
    large_blob = extensions.get("largeBlob", {})
    if "support" in large_blob:
        raise refused("extensions.largeBlob.support", "is only valid when creating a credential",
                      "NotSupportedError", large_blob["support"])
    read, write = large_blob.get("read", False), large_blob.get("write")
    if read and write is not None:  # read false counts as absent
        raise refused("extensions.largeBlob", "may either read or write, not both at a time", "NotSupportedError",
                      large_blob)
    if write is not None and len(allow_credentials) != 1:
        raise refused("extensions.largeBlob.write", f"needs exactly one credential in allowCredentials, not "
                      f"{len(allow_credentials)}", "NotSupportedError", len(allow_credentials))
    if write is not None and len(write) > MAX_LARGE_BLOB_WRITE:
        raise refused("extensions.largeBlob.write", f"is {len(write)} bytes, over the {MAX_LARGE_BLOB_WRITE} a "
                      "browser writes", "NotSupportedError", len(write))
    prf = extensions.get("prf")
    if prf is not None:
        _check_prf_sizes(prf, "SyntaxError")
    return AssertionExtensions(
        prf=prf is not None,
        prf_eval=PrfSalts.of(prf["eval"]) if prf is not None and "eval" in prf else None,
        prf_eval_by_credential=_eval_by_credential(prf["evalByCredential"], allow_credentials)
        if prf is not None and "evalByCredential" in prf else {},
        large_blob_read=read,
        large_blob_write=write,
        get_cred_blob=extensions.get("getCredBlob", False),
        appid=appid,
    )


# Options without extensions share these (the dataclasses are frozen): one for each default credProtect level.
_NO_REGISTRATION_EXTENSIONS = {level: RegistrationExtensions(cred_protect=level) for level in (None, 2, 3)}
_NO_ASSERTION_EXTENSIONS = AssertionExtensions()


def _protection(extensions: dict[str, Any], resident_key: str | None,
                user_verification: str | None) -> tuple[int | None, bool]:
    """The credProtect level asked for and whether it is enforced, refused
    where Chromium finds the policy contradicting the other options:
    enforcement without a policy, "userVerificationOptional" enforced or for
    a credential not asked to be discoverable, "userVerificationRequired"
    without user verification required."""
    enforce = extensions.get("enforceCredentialProtectionPolicy", False)
    policy = extensions.get("credentialProtectionPolicy")
    member = "extensions.credentialProtectionPolicy"
    if policy is None:
        if enforce:
            raise refused("extensions.enforceCredentialProtectionPolicy", f"without a policy {_INCONSISTENT}",
                          "NotSupportedError", enforce)
        return _default_protection(resident_key, user_verification), False
    level = CREDENTIAL_PROTECTION.get(policy)
    if level is None:
        raise refused(member, "is no policy a browser knows (required parameters missing)", "NotSupportedError",
                      policy)
    if level == 1 and (enforce or resident_key not in ("preferred", "required")):
        raise refused(member, f"{policy!r}, enforced or for a credential not asked to be discoverable, "
                      f"{_INCONSISTENT}", "NotSupportedError", policy)
    if level == 3 and user_verification != "required":
        raise refused(member, f"{policy!r} with userVerification {user_verification or 'preferred'!r} "
                      f"{_INCONSISTENT}", "NotSupportedError", policy)
    return level, enforce


def _default_protection(resident_key: str | None, user_verification: str | None) -> int | None:
    """The level Chromium asks for a credential asked to be discoverable when
    the options name no policy: userVerificationOptionalWithCredentialIDList,
    and userVerificationRequired for a required one under "preferred" user
    verification (as Chromium 156 asks it)."""
    if resident_key == "required":
        return 3 if user_verification in (None, "preferred") else 2
    return 2 if resident_key == "preferred" else None


def _check_prf_sizes(prf: dict[str, Any], dom_exception: str) -> None:
    # Chromium's bound on a PRF input; a registration and a sign-in refuse it under different names.
    inputs = [prf["eval"]] if "eval" in prf else []
    inputs += prf.get("evalByCredential", {}).values()
    for values in inputs:
        for name, value in values.items():
            if len(value) > MAX_PRF_INPUT:
                raise refused(f"extensions.prf.{name}", f"is {len(value)} bytes, over the {MAX_PRF_INPUT} a browser "
                              "takes (excessively large input)", dom_exception, len(value))


def _eval_by_credential(entries: dict[str, dict[str, bytes]], allowed: list[bytes]) -> dict[bytes, PrfSalts]:
    member = "extensions.prf.evalByCredential"
    if not allowed:
        raise refused(member, "needs a non-empty allowCredentials", "NotSupportedError", entries)
    salts: dict[bytes, PrfSalts] = {}
    for key, values in entries.items():
        try:
            credential_id = b64url_decode_unpadded(key)
        except ValueError:
            raise refused(member, "has a key that is not base64url", "SyntaxError", key) from None
        if not credential_id:
            raise refused(member, "has an empty credential id as a key", "SyntaxError", key)
        if credential_id not in allowed:
            raise refused(member, "has a key that is none of allowCredentials' ids", "SyntaxError", key)
        salts[credential_id] = PrfSalts.of(values)
    return salts


def _check_url(member: str, value: str) -> None:
    # Empty stands for the caller's own origin; anything else must parse as a URL.
    if value == "":
        return
    try:
        ada_url.URL(value)
    except ValueError:
        raise OptionsError(f"options: {member} {value!r} is neither empty nor a valid URL, as a browser refuses "
                           "it (SyntaxError)", "SyntaxError", member) from None
