"""Control surface of the virtual platform behind _webauthn on non-Windows hosts."""

from collections.abc import Sequence
from typing import Literal, NotRequired, SupportsIndex, TypedDict, type_check_only

DEFAULT_KEY_CREDENTIAL_CONTAINER: str

@type_check_only
class PlatformCall(TypedDict):
    function: str
    fields: dict[str, object]

@type_check_only
class Credential(TypedDict):
    credential_id: bytes
    rp_id: str
    user_handle: bytes
    sign_count: int
    resident: bool
    backup_eligible: bool  # the BE flag its ceremonies report
    backup_state: bool  # the BS flag
    authenticator: str  # the id of the authenticator that holds it
    user_name: str  # the user entity's name
    user_display_name: str  # its display name
    hmac_secret: bool  # made with hmac-secret; its secrets follow from its private key
    cred_protect: int  # its credProtect policy, 1 to 3
    cred_blob: bytes | None
    large_blob_key: bool  # it can hold a large blob
    large_blob: bytes | None  # as stored: a client compresses it
    large_blob_original_size: int  # its origSize, the size before compression
    private_key: NotRequired[bytes]  # PKCS#8 DER, with include_private_keys=True

@type_check_only
class Authenticator(TypedDict):
    id: str
    transport: str  # "internal", "usb", "nfc", "ble", "hybrid"; "test" for bits of none of them
    resident_keys: bool
    user_verification: bool
    user_verified: bool
    backup_eligible: bool
    backup_state: bool
    extensions: list[str]  # of "prf", "largeBlob", "credBlob", "minPinLength", "credProtect", in that order
    attestation: str  # "packed" (a certificate the test root issued) or "self"

@type_check_only
class PrfOutputs(TypedDict, total=False):
    enabled: bool  # registration: a secret was made
    first: bytes  # 32 bytes, when evaluated
    second: bytes  # 32 bytes, when a second salt was given

@type_check_only
class LargeBlobOutputs(TypedDict, total=False):
    supported: bool  # registration
    blob: bytes  # assertion read, as stored; absent when none is stored
    written: bool  # assertion write
    original_size: int  # assertion read: the blob's origSize

@type_check_only
class ExtensionOutputs(TypedDict, total=False):
    # A key only for an extension asked for that the authenticator has.
    hmac_secret: bool
    prf: PrfOutputs
    large_blob: LargeBlobOutputs
    cred_blob: bool | bytes  # registration: stored; assertion: the blob
    min_pin_length: int
    cred_protect: int
    appid: bool

@type_check_only
class CeremonyOutcome(TypedDict):
    kind: Literal["registration", "assertion"]
    credential_id: bytes
    authenticator: str
    transport: str
    resident: bool
    user_handle: bytes
    backup_eligible: bool
    backup_state: bool
    attestation_object: bytes | None  # registration, as built before any override
    extensions: ExtensionOutputs

@type_check_only
class RoutingStep(TypedDict):
    authenticator: str  # its id
    reason: str  # "chosen", or what stopped it

@type_check_only
class PlatformFunction(TypedDict):
    library: str
    can_fail: bool

@type_check_only
class Window(TypedDict):
    handle: int
    class_name: str
    title: str
    style: int
    ex_style: int
    x: int
    y: int
    width: int
    height: int
    visible: bool
    thread_id: int
    thread_running: bool
    exists: bool

# Shared by every component.
def reset() -> None: ...
# A function name that is no platform function raises ValueError naming them
# (platform_functions()); fail_next() also refuses one that cannot fail.
def platform_functions() -> dict[str, PlatformFunction]: ...
def fail_next(function: str, hresult: SupportsIndex = 0x80004005) -> None: ...
def calls(function: str = "") -> list[PlatformCall]: ...
def clear_calls() -> None: ...
# The log keeps the most recent calls up to its limit (default 10000; 0 keeps
# none); dropped_calls() counts those dropped since it was last emptied.
def set_call_log_limit(limit: SupportsIndex) -> None: ...
def call_log_limit() -> int: ...
def dropped_calls() -> int: ...
def misuses() -> list[str]: ...
def outstanding() -> dict[str, int]: ...

# The virtual platform authenticator (webauthn.dll).
def set_user_response(response: Literal["consent", "cancel", "fail_verification"]) -> None: ...
# Several authenticators, as WebDriver's virtual authenticators; after reset():
# "internal-1" (the platform authenticator) and "usb-2" (a USB security key).
def add_authenticator(
    transport: str,  # "internal", "usb", "nfc", "ble" or "hybrid"
    *,
    resident_keys: bool = True,
    user_verification: bool = True,
    user_verified: bool = True,
    backup_eligible: bool = False,
    backup_state: bool = False,
    extensions: Sequence[str] = [],  # "prf", "largeBlob", "credBlob", "minPinLength", "credProtect"
    attestation: str = "packed",  # or "self"
) -> str: ...
def remove_authenticator(id: str) -> None: ...  # KeyError for an unknown id
def authenticators() -> list[Authenticator]: ...
# What a browser sends beyond _webauthn's fixed request, for this thread's next ceremony only.
def bind_next_registration(
    *,
    user_id: bytes | None = None,  # 1 to 64 bytes
    exclude_credentials: Sequence[bytes] = [],
    attachment: str | None = None,
    resident_key: str | None = None,
    user_verification: str | None = None,
    hints: Sequence[str] = [],
    authenticator: str | None = None,  # the user's pick in the dialog; ValueError for an id none present has
    user_display_name: str | None = None,
    # Extension inputs as CTAP takes them; an authenticator without the extension ignores its input.
    cred_protect: SupportsIndex | None = None,  # 1, 2 or 3
    enforce_cred_protect: bool = False,
    cred_blob: bytes | None = None,
    min_pin_length: bool = False,
    hmac_secret: bool = False,
    prf_eval: tuple[bytes, bytes | None] | None = None,  # 32-byte salts
    large_blob: Literal["preferred", "required"] | None = None,
    client_data_json: bytes | None = None,  # what the attestation signs the hash of
    attestation: str | None = None,  # "none", "indirect", "direct" or "enterprise"
) -> None: ...
def bind_next_assertion(
    *,
    user_verification: str | None = None,
    authenticator: str | None = None,  # the user's pick, as for a registration
    prf_eval: tuple[bytes, bytes | None] | None = None,  # 32-byte salts
    get_cred_blob: bool = False,
    large_blob_read: bool = False,
    large_blob_write: bytes | None = None,  # as the client compressed it; not with large_blob_read
    large_blob_original_size: SupportsIndex | None = None,  # its origSize (None: its own size)
    appid: str | None = None,  # a U2F AppID
) -> None: ...
def clear_bound_requests() -> None: ...
def last_routing() -> list[RoutingStep]: ...  # this thread's last ceremony's, every authenticator present
def set_transport(transport: SupportsIndex) -> None: ...  # the first authenticator's
def transport() -> int: ...
def set_attestation_version(version: SupportsIndex) -> None: ...
def set_api_version(version: SupportsIndex) -> None: ...
def set_platform_authenticator_available(available: bool) -> None: ...
def override_next_result(
    credential_id: bytes | None = None, authenticator_data: bytes | None = None, signature: bytes | None = None
) -> None: ...
def add_credential(
    rp_id: str,
    credential_id: bytes,  # 1 to 1023 bytes
    private_key: bytes | str,  # a P-256 key with its public key: PKCS#8 DER, or PEM ("PRIVATE KEY" or "EC PRIVATE KEY")
    user_handle: bytes = b"",  # at most 64 bytes
    sign_count: SupportsIndex = 0,
    resident: bool = False,
    backup_eligible: bool = False,
    backup_state: bool = False,
    authenticator: str | None = None,  # None: the first present
    user_name: str = "",
    user_display_name: str = "",
    *,
    hmac_secret: bool = False,
    cred_protect: SupportsIndex = 1,
    cred_blob: bytes | None = None,  # at most 32 bytes
    large_blob_key: bool = False,
    large_blob: bytes | None = None,  # implies large_blob_key
    large_blob_original_size: SupportsIndex | None = None,  # its origSize (None: its own size)
) -> None: ...
def credentials(include_private_keys: bool = False) -> list[Credential]: ...
def credential(credential_id: bytes) -> Credential | None: ...
# What an empty allow list picks; with user_handle, that user's newest (one lookup).
def discoverable_credential(rp_id: str, user_handle: bytes | None = None) -> Credential | None: ...
def discoverable_credentials(rp_id: str) -> list[Credential]: ...  # every authenticator's, newest first
def set_credential_properties(
    credential_id: bytes,
    *,
    backup_eligible: bool | None = None,
    backup_state: bool | None = None,
    user_handle: bytes | None = None,  # at most 64 bytes
    user_name: str | None = None,
    user_display_name: str | None = None,
) -> None: ...  # KeyError when not held
def remove_credential(credential_id: bytes) -> None: ...  # KeyError when not held
def remove_credentials_except(rp_id: str, user_handle: bytes, accepted_ids: Sequence[bytes]) -> list[bytes]: ...
def set_user_details(rp_id: str, user_handle: bytes, name: str, display_name: str) -> int: ...
def remove_all_credentials() -> None: ...
def set_sign_count(credential_id: bytes, count: SupportsIndex) -> None: ...  # count: 0 to 2**32 - 1
def set_user_verified(verified: bool) -> None: ...
def aaguid() -> str: ...
def last_attestation_object() -> bytes | None: ...
def attestation_root() -> str: ...  # PEM
def set_attestation_root(private_key: bytes | str | None) -> None: ...
# This thread's last successful ceremony; None after a failed one.
def last_outcome() -> CeremonyOutcome | None: ...

# The window system (user32).
def windows() -> list[Window]: ...
def owner_window() -> Window | None: ...
def close_window(handle: SupportsIndex, wait: bool = True) -> None: ...
def message_loops_started() -> int: ...

# Key credential manager, Bluetooth and WinHTTP.
def set_key_credential_manager(
    *,
    error_states_result: SupportsIndex = 0,
    ready: bool = True,
    error_flags: SupportsIndex = 0,
    write_outputs: bool = True,
    information_result: SupportsIndex = 0,
    container: str | None = ...,
) -> None: ...
def set_bluetooth_radio(present: bool | None) -> None: ...
def set_winhttp(available: bool = True, missing_entry_points: Sequence[str] = []) -> None: ...
