"""The operating system's WebAuthn service: register ES256 credentials, sign
with them, report the platform's readiness."""

from collections.abc import Iterable
from typing import SupportsIndex, TypedDict, type_check_only

# A sequence of ints 0..255: list, tuple, bytearray, memoryview, range, a
# set, a generator... but not bytes or str, which the module refuses.
_ByteSequence = Iterable[SupportsIndex]

@type_check_only
class MakeCredentialResult(TypedDict):
    credential_id: list[int]
    authenticator_data: list[int]
    transport: str  # "internal", "hybrid", "usb", "nfc", "ble" or "unknown"
    aaguid: str  # 36 lower-case hex digits with hyphens, or ""

@type_check_only
class AssertionResult(TypedDict):
    signature: list[int]  # ASN.1 DER ECDSA P-256 signature
    authenticator_data: list[int]

@type_check_only
class PlatformStatus(TypedDict):
    api_version: int
    platform_available: bool
    ngc_ready: bool
    ngc_error_flags: int
    ngc_errors: list[str]
    bluetooth_available: bool
    network_available: bool
    ngc_container: str | None

# A refused ceremony raises RuntimeError("<platform function> failed with HRESULT: <signed
# decimal>") whose attribute `hresult` is the code as an unsigned 32-bit int; RuntimeError itself
# is raised, so the attribute cannot be declared here.
def get_version() -> str: ...
def make_credential(rp_id: str, user_name: str, hint: str = "") -> MakeCredentialResult: ...
def get_assertion(
    rp_id: str, credential_id: _ByteSequence, challenge: _ByteSequence, hint: str = ""
) -> AssertionResult: ...
def get_platform_status() -> PlatformStatus: ...
