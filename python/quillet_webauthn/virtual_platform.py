"""The virtual platform behind `_webauthn` (always on Linux; on Windows in a
test session), as Python code reaches it: `_webauthn_platform` when it is
importable, with the controls a test uses typed as a protocol.

On Windows the package keeps it in `_virtual/`, a folder no import and no DLL
search reaches by itself: a `_webauthn` bound to the stand-in DLLs, whose names
are their own, and `_webauthn_platform`. The pytest plugin puts that folder
first on the import path of a test session; anywhere else `_webauthn` is the
one bound to the system's `webauthn.dll`."""

from __future__ import annotations

import importlib
import sys
from collections.abc import Iterable, Mapping, Sequence
from pathlib import Path
from types import ModuleType
from typing import TYPE_CHECKING, Any, Literal, Protocol, SupportsIndex, cast

if TYPE_CHECKING:
    from quillet_webauthn.credential_transfer import WebDriverCredential
    from _webauthn_platform import (Authenticator, CeremonyOutcome, Credential, PlatformCall, PlatformFunction,
                                    RoutingStep, Window)


# Windows: the virtual platform's own folder (absent on Linux, where it is the only platform).
VIRTUAL_FOLDER = Path(__file__).resolve().parent / "_virtual"

VIRTUAL = ("virtual: quillet-webauthn's stand-in for the Windows WebAuthn service (_webauthn_platform); "
           "the status describes it, not this machine's authenticators")
SYSTEM = "system: the Windows WebAuthn service"


class PlatformControls(Protocol):
    """`_webauthn_platform` as a type: every control it has, with the
    signatures of its stubs (which say what each does)."""

    DEFAULT_KEY_CREDENTIAL_CONTAINER: str

    def reset(self) -> None: ...
    def platform_functions(self) -> dict[str, PlatformFunction]: ...
    def fail_next(self, function: str, hresult: SupportsIndex = 0x80004005) -> None: ...
    def calls(self, function: str = "") -> list[PlatformCall]: ...
    def clear_calls(self) -> None: ...
    def set_call_log_limit(self, limit: SupportsIndex) -> None: ...
    def call_log_limit(self) -> int: ...
    def dropped_calls(self) -> int: ...
    def misuses(self) -> list[str]: ...
    def outstanding(self) -> dict[str, int]: ...
    def set_user_response(self, response: Literal["consent", "cancel", "fail_verification"]) -> None: ...
    def set_user_verified(self, verified: bool) -> None: ...
    def add_authenticator(self, transport: str, *, resident_keys: bool = True, user_verification: bool = True,
                          user_verified: bool = True, backup_eligible: bool = False,
                          backup_state: bool = False, extensions: Sequence[str] = [],
                          attestation: str = "packed") -> str: ...
    def remove_authenticator(self, id: str) -> None: ...
    def authenticators(self) -> list[Authenticator]: ...
    def bind_next_registration(self, *, user_id: bytes | None = None, exclude_credentials: Sequence[bytes] = [],
                               attachment: str | None = None,
                               resident_key: str | None = None,
                               user_verification: str | None = None,
                               hints: Sequence[str] = [],
                               authenticator: str | None = None,
                               user_display_name: str | None = None,
                               cred_protect: SupportsIndex | None = None, enforce_cred_protect: bool = False,
                               cred_blob: bytes | None = None, min_pin_length: bool = False,
                               hmac_secret: bool = False, prf_eval: tuple[bytes, bytes | None] | None = None,
                               large_blob: Literal["preferred", "required"] | None = None,
                               client_data_json: bytes | None = None,
                               attestation: str | None = None) -> None: ...
    def bind_next_assertion(self, *,
                            user_verification: str | None = None,
                            authenticator: str | None = None,
                            prf_eval: tuple[bytes, bytes | None] | None = None, get_cred_blob: bool = False,
                            large_blob_read: bool = False, large_blob_write: bytes | None = None,
                            large_blob_original_size: SupportsIndex | None = None,
                            appid: str | None = None) -> None: ...
    def clear_bound_requests(self) -> None: ...
    def last_routing(self) -> list[RoutingStep]: ...
    def set_transport(self, transport: SupportsIndex) -> None: ...
    def transport(self) -> int: ...
    def set_attestation_version(self, version: SupportsIndex) -> None: ...
    def set_api_version(self, version: SupportsIndex) -> None: ...
    def set_platform_authenticator_available(self, available: bool) -> None: ...
    def override_next_result(self, credential_id: bytes | None = None, authenticator_data: bytes | None = None,
                             signature: bytes | None = None) -> None: ...
    def add_credential(self, rp_id: str, credential_id: bytes, private_key: bytes | str, user_handle: bytes = b"",
                       sign_count: SupportsIndex = 0, resident: bool = False, backup_eligible: bool = False,
                       backup_state: bool = False, authenticator: str | None = None, user_name: str = "",
                       user_display_name: str = "", *, hmac_secret: bool = False,
                       cred_protect: SupportsIndex = 1, cred_blob: bytes | None = None,
                       large_blob_key: bool = False, large_blob: bytes | None = None,
                       large_blob_original_size: SupportsIndex | None = None) -> None: ...
    def credentials(self, include_private_keys: bool = False) -> list[Credential]: ...
    def credential(self, credential_id: bytes) -> Credential | None: ...
    def discoverable_credential(self, rp_id: str, user_handle: bytes | None = None) -> Credential | None: ...
    def discoverable_credentials(self, rp_id: str) -> list[Credential]: ...
    def set_credential_properties(self, credential_id: bytes, *, backup_eligible: bool | None = None,
                                  backup_state: bool | None = None, user_handle: bytes | None = None,
                                  user_name: str | None = None, user_display_name: str | None = None) -> None: ...
    def remove_credential(self, credential_id: bytes) -> None: ...
    def remove_credentials_except(self, rp_id: str, user_handle: bytes, accepted_ids: Sequence[bytes]
                                  ) -> list[bytes]: ...
    def set_user_details(self, rp_id: str, user_handle: bytes, name: str, display_name: str) -> int: ...
    def remove_all_credentials(self) -> None: ...
    def set_sign_count(self, credential_id: bytes, count: SupportsIndex) -> None: ...
    def aaguid(self) -> str: ...
    def last_attestation_object(self) -> bytes | None: ...
    def attestation_root(self) -> str: ...
    def set_attestation_root(self, private_key: bytes | str | None) -> None: ...
    def last_outcome(self) -> CeremonyOutcome | None: ...
    def windows(self) -> list[Window]: ...
    def owner_window(self) -> Window | None: ...
    def close_window(self, handle: SupportsIndex, wait: bool = True) -> None: ...
    def message_loops_started(self) -> int: ...
    def set_key_credential_manager(self, *, error_states_result: SupportsIndex = 0, ready: bool = True,
                                   error_flags: SupportsIndex = 0, write_outputs: bool = True,
                                   information_result: SupportsIndex = 0, container: str | None = ...) -> None: ...
    def set_bluetooth_radio(self, present: bool | None) -> None: ...
    def set_winhttp(self, available: bool = True, missing_entry_points: Sequence[str] = []) -> None: ...


class VirtualPlatform(PlatformControls, Protocol):
    """The `webauthn_platform` fixture: `_webauthn_platform`'s controls,
    and what a browser keeps beside its authenticators, which the kit
    holds (`reset` clears it too)."""

    def set_well_known(self, rp_id: str, document: Mapping[str, Any] | str | bytes | None) -> None: ...
    def export_credentials(self) -> list[WebDriverCredential]: ...
    def import_credentials(self, credentials: Iterable[Mapping[str, Any]], authenticator: str | None = None
                           ) -> list[bytes]: ...


class _Platform:
    """`_webauthn_platform` with the kit's own controls; every other
    attribute is the module's."""

    def __init__(self, controls: ModuleType) -> None:
        self._controls = controls

    def __getattr__(self, name: str) -> Any:
        if name == "_controls":
            raise AttributeError(name)
        value = getattr(self._controls, name)
        if callable(value):  # kept: a ceremony calls several, and this fallback costs a failed lookup each time
            self.__dict__[name] = value
        return value

    def __repr__(self) -> str:
        return f"<virtual WebAuthn platform {self._controls.__name__} with the kit's browser state>"

    def reset(self) -> None:
        from quillet_webauthn import related_origins

        related_origins.reset()
        self._controls.reset()

    def set_well_known(self, rp_id: str, document: Mapping[str, Any] | str | bytes | None) -> None:
        """Serves `document` as https://`rp_id`/.well-known/webauthn for
        related-origin requests (see `quillet_webauthn.related_origins`)."""
        from quillet_webauthn import related_origins

        related_origins.set_well_known(rp_id, document)

    def export_credentials(self) -> list[WebDriverCredential]:
        """Every credential, as WebDriver's Add Credential takes it."""
        from quillet_webauthn import credential_transfer

        return credential_transfer.export_credentials(cast(VirtualPlatform, self))

    def import_credentials(self, credentials: Iterable[Mapping[str, Any]], authenticator: str | None = None
                           ) -> list[bytes]:
        """Credentials as WebDriver's Add Credential takes them or its Get
        Credentials returns them, onto `authenticator` (None: the first
        present); returns their ids."""
        from quillet_webauthn import credential_transfer

        return credential_transfer.import_credentials(cast(VirtualPlatform, self), credentials, authenticator)


_platform: _Platform | None = None


def virtual_platform() -> VirtualPlatform | None:
    """The virtual platform (`_webauthn_platform` with the kit's controls),
    or None where `_webauthn` drives a real platform (Windows outside a test
    session, or in one that asked for the system's)."""
    controls = sys.modules.get("_webauthn_platform")  # every ceremony asks: import_module only the first time
    if controls is None:
        try:
            controls = importlib.import_module("_webauthn_platform")
        except ImportError:
            return None
    global _platform
    platform = _platform
    if platform is None or platform._controls is not controls:
        platform = _platform = _Platform(controls)
    return cast(VirtualPlatform, platform)


def answering_platform() -> str:
    """Which platform answers `_webauthn` here: `VIRTUAL` or `SYSTEM`."""
    return VIRTUAL if virtual_platform() is not None else SYSTEM
