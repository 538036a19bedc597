"""What a browser asks of an authenticator beyond what `_webauthn` passes on:
a discoverable credential, the user id as its user handle, the exclude list,
the attachment, and the facts a response reports about them (`credProps`,
`userHandle`, `authenticatorAttachment`).

`_webauthn` fixes its requests (the user name's UTF-8 as the user id, no
exclude list, no attachment, no extensions). On the virtual platform this
client binds the rest to the ceremony through `_webauthn_platform`'s
controls, and reads what the authenticator made, so each answer is the
authenticator's own. On a real platform nothing of it can
be confirmed: a request that depends on it is refused, and a response leaves
out what it cannot know."""

from __future__ import annotations

from typing import TYPE_CHECKING

from quillet_webauthn import attestation, extension_results
from quillet_webauthn.errors import CancelledError, CredentialExistsError, HResult, NotSupportedError
from quillet_webauthn.extension_inputs import AssertionExtensions, PrfSalts
from quillet_webauthn.large_blob_compression import compressed
from quillet_webauthn.options import CreationOptions
from quillet_webauthn.virtual_platform import VirtualPlatform

if TYPE_CHECKING:
    from _webauthn_platform import Authenticator, CeremonyOutcome, Credential

_ATTACHMENTS = {"internal": "platform", "hybrid": "cross-platform", "usb": "cross-platform",
                "nfc": "cross-platform", "ble": "cross-platform"}
# Bytes 37 to 52 of registration authenticator data: the AAGUID.
_AAGUID = slice(37, 53)


def attachment_of_transport(transport: str) -> str | None:
    """The attachment a browser reports for the transport name `_webauthn` gives."""
    return _ATTACHMENTS.get(transport)


def check_registration(options: CreationOptions, platform: VirtualPlatform | None) -> None:
    """Refuses, before the platform is asked, what a browser would refuse or
    what a real platform could not honour."""
    if platform is None:
        _check_for_a_real_platform(options)
        return
    extensions = options.extensions
    if extensions.large_blob == "required" and options.resident_key not in ("preferred", "required"):
        raise CancelledError("the options require largeBlob support for a credential not asked to be "
                             "discoverable, and no authenticator keeps a large blob for one: a browser finds none "
                             "and times out", HResult.ERROR_TIMEOUT)
    if extensions.enforce_cred_protect and (extensions.cred_protect or 0) > 1 and not any(
            "credProtect" in authenticator["extensions"] for authenticator in platform.authenticators()):
        raise CancelledError("the options enforce a credential protection policy, and no authenticator present has "
                             "credProtect: a browser finds none and times out", HResult.ERROR_TIMEOUT)


def check_appid_exclusion(excluded: list[bytes], appid: str, platform: VirtualPlatform) -> None:
    """`appidExclude`: an excluded credential that a U2F-era registration
    left under the AppID (its rp id the AppID itself, as `add_credential`
    seeds one) excludes as the relying party's own do."""
    for credential_id in excluded:
        held = platform.credential(credential_id)
        if held is not None and held["rp_id"] == appid:
            raise CredentialExistsError(f"an authenticator holds an excluded credential registered under the AppID "
                                        f"{appid!r} (appidExclude); nothing was registered", HResult.NTE_EXISTS)


def bind_registration(options: CreationOptions, platform: VirtualPlatform, client_data_json: bytes | None = None,
                      *, authenticator: str | None = None, conditional: bool = False) -> None:
    """Tells the virtual platform what a browser would send its authenticator
    beyond `_webauthn`'s fixed request, for this thread's next registration:
    the user id, the exclude list, the attachment, the resident-key and
    user-verification requirements, the hints (values a browser does not
    know were dropped when the options were parsed), the attestation
    conveyance and `client_data_json`, the client data whose hash the
    attestation signs (as a browser's authenticator signs it). The authenticator then
    applies them in the ceremony itself, so that no other thread ever sees
    the credential without its user handle. The extensions go as CTAP
    inputs (hmac-secret for `prf` too, PRF inputs as salts). `authenticator`
    is the user's pick in the dialog; a conditional create asks for no user
    verification."""
    extensions = options.extensions
    platform.bind_next_registration(
        user_id=options.user_id, exclude_credentials=options.exclude_credentials, attachment=options.attachment,
        resident_key=options.resident_key,
        user_verification="discouraged" if conditional else _verification(options.user_verification),
        hints=options.hints, authenticator=authenticator, user_display_name=options.user_display_name,
        cred_protect=extensions.cred_protect, enforce_cred_protect=extensions.enforce_cred_protect,
        cred_blob=extensions.cred_blob_sent, min_pin_length=extensions.min_pin_length,
        hmac_secret=extensions.hmac_create_secret or extensions.prf, prf_eval=_salts(extensions.prf_eval),
        large_blob=extensions.large_blob, client_data_json=client_data_json,
        attestation=attestation.conveyance(options))


def bind_assertion(user_verification: str | None, extensions: AssertionExtensions, credential_id: bytes,
                   appid: str | None, platform: VirtualPlatform, *, authenticator: str | None = None) -> None:
    """The relying party's user-verification requirement, the user's pick of
    authenticator, and the extensions' CTAP inputs (PRF salts for
    `credential_id`, the credential that signs; the AppID as checked for the
    origin), for this thread's next assertion. A large blob is written
    compressed, as a browser writes it."""
    write = extensions.large_blob_write
    platform.bind_next_assertion(
        user_verification=_verification(user_verification), authenticator=authenticator,
        prf_eval=_salts(extensions.prf_eval_for(credential_id)),
        get_cred_blob=extensions.get_cred_blob, large_blob_read=extensions.large_blob_read,
        large_blob_write=None if write is None else compressed(write),
        large_blob_original_size=None if write is None else len(write), appid=appid)


def _salts(salts: PrfSalts | None) -> tuple[bytes, bytes | None] | None:
    return None if salts is None else (salts.first, salts.second)


def _verification(requirement: str | None) -> str:
    # WebIDL's default, which a browser also applies to a value it does not know.
    return requirement or "preferred"


def held_for(platform: VirtualPlatform, rp_id: str, credential_id: bytes) -> Credential | None:
    """The platform's credential with this id, if it is the relying party's."""
    held = platform.credential(credential_id)
    return held if held is not None and held["rp_id"] == rp_id else None


def found_without_its_id(platform: VirtualPlatform, credential: Credential) -> bool:
    """Whether an empty allow list finds this discoverable credential: its
    credProtect policy hides it from a ceremony that does not verify the
    user (CTAP 2.1), as the authenticator holding it would."""
    if credential["cred_protect"] < 2:
        return True
    holder = next((row for row in platform.authenticators() if row["id"] == credential["authenticator"]), None)
    return holder is not None and holder["user_verification"] and holder["user_verified"]


def user_handle(platform: VirtualPlatform | None, rp_id: str, credential_id: bytes) -> bytes | None:
    """The user handle the authenticator returns with this credential: a
    discoverable credential's, where the platform can tell it."""
    held = held_for(platform, rp_id, credential_id) if platform is not None else None
    return held["user_handle"] if held is not None and held["resident"] and held["user_handle"] else None


def _check_for_a_real_platform(options: CreationOptions) -> None:
    if options.extensions.large_blob == "required" or options.extensions.enforce_cred_protect:
        raise NotSupportedError("the options require an extension of the authenticator (largeBlob support "
                                "\"required\" or an enforced credentialProtectionPolicy), and _webauthn passes no "
                                "extension to this platform", HResult.NTE_NOT_SUPPORTED)
    if options.resident_key == "required":
        raise NotSupportedError("the options require a discoverable credential, and on this platform "
                                "_webauthn can neither ask for one nor learn whether it made one",
                                HResult.NTE_NOT_SUPPORTED)
    if options.exclude_credentials:
        raise NotSupportedError("the options exclude credentials, and _webauthn cannot pass an exclude list to this "
                                "platform: it could register a second credential on an authenticator that holds "
                                "an excluded one", HResult.NTE_NOT_SUPPORTED)


def after_registration(options: CreationOptions, credential_id: bytes, transport: str,
                       platform: VirtualPlatform | None) -> dict[str, object]:
    """The client extension results of a registration. On a real platform, a
    credential of another attachment than the options ask for is refused (it
    was made: `_webauthn` cannot ask for an attachment)."""
    if platform is None:
        actual = attachment_of_transport(transport)
        if options.attachment is not None and actual not in (None, options.attachment):
            raise NotSupportedError(f"the options ask for a {options.attachment} authenticator and the platform "
                                    f"registered with a {actual} one ({transport}), since _webauthn cannot ask "
                                    "for an attachment", HResult.NTE_NOT_SUPPORTED)
        return extension_results.registration_results(options.extensions, options.cred_props, options.resident_key,
                                                      None, None)
    outcome = ceremony_outcome(platform)
    if outcome is not None and outcome["credential_id"] != credential_id:
        outcome = None  # override_next_result named another id: nothing to confirm
    # Only credProps reads the authenticator's row.
    authenticator = _authenticator(platform, outcome) if options.cred_props else None
    return extension_results.registration_results(options.extensions, options.cred_props, options.resident_key,
                                                  outcome, authenticator)


def ceremony_outcome(platform: VirtualPlatform) -> CeremonyOutcome | None:
    """What this thread's last ceremony did, as the authenticator did it."""
    return platform.last_outcome()


def _authenticator(platform: VirtualPlatform, outcome: CeremonyOutcome | None) -> Authenticator | None:
    # None too when another thread removed it since: credProps then says what the outcome says.
    if outcome is None:
        return None
    for authenticator in platform.authenticators():
        if authenticator["id"] == outcome["authenticator"]:
            return authenticator
    return None


def client_authenticator_data(options: CreationOptions, authenticator_data: bytes, transport: str) -> bytes:
    """The authenticator data as a browser hands it on: under attestation
    "none" Chromium zeroes a cross-platform authenticator's AAGUID, which
    would otherwise tell the relying party the model it did not ask about."""
    if attestation.asks_for_attestation(options) or attachment_of_transport(transport) != "cross-platform":
        return authenticator_data
    if len(authenticator_data) < _AAGUID.stop or not authenticator_data[32] & 0x40:
        return authenticator_data
    return authenticator_data[:_AAGUID.start] + bytes(16) + authenticator_data[_AAGUID.stop:]
