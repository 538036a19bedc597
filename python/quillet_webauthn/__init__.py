"""Tools around the `_webauthn` extension module: a relying party's
registration and authentication in one call each (`register`,
`authenticate`), the platform's result codes and the exceptions a failed
ceremony raises, a readiness check (`python -m quillet_webauthn`), and a
pytest plugin whose `webauthn_platform` fixture hands each test a fresh
virtual platform."""

from quillet_webauthn.ceremonies import authenticate, register
from quillet_webauthn.client_rules import OriginError
from quillet_webauthn.errors import (
    CancelledError,
    CeremonyError,
    CredentialExistsError,
    HResult,
    NotFoundError,
    NotSupportedError,
    PlatformError,
)
from quillet_webauthn.option_errors import OptionsError
from quillet_webauthn.responses import AuthenticationResponseJSON, RegistrationResponseJSON
from quillet_webauthn.round_trip import RoundTrip, round_trip
from quillet_webauthn.virtual_platform import VirtualPlatform, virtual_platform

__all__ = [
    "AuthenticationResponseJSON",
    "CancelledError",
    "CeremonyError",
    "CredentialExistsError",
    "HResult",
    "NotFoundError",
    "NotSupportedError",
    "OptionsError",
    "OriginError",
    "PlatformError",
    "RegistrationResponseJSON",
    "RoundTrip",
    "VirtualPlatform",
    "authenticate",
    "register",
    "round_trip",
    "virtual_platform",
]
