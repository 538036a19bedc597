"""Tools around the `_webauthn` extension module: a relying party's
registration and authentication in one call each (`register`,
`authenticate`), the platform's result codes and the exceptions a failed
ceremony raises, a readiness check (`python -m quillet_webauthn`), and a
pytest plugin whose `webauthn_platform` fixture hands each test a fresh
virtual platform; and what a browser does around the ceremonies: the Signal
API (`signal_*`), `client_capabilities`, related origins, conditional
mediation, credentials moved to and from WebDriver."""

from quillet_webauthn.capabilities import client_capabilities
from quillet_webauthn.ceremonies import authenticate, register
from quillet_webauthn.client_rules import OriginError
from quillet_webauthn.credential_transfer import WebDriverCredential
from quillet_webauthn.errors import (
    CancelledError,
    CeremonyError,
    ConditionalRequestAbortedError,
    CredentialExistsError,
    HResult,
    NotFoundError,
    NotSupportedError,
    PlatformError,
)
from quillet_webauthn.option_errors import OptionsError
from quillet_webauthn.responses import AuthenticationResponseJSON, RegistrationResponseJSON
from quillet_webauthn.round_trip import RoundTrip, round_trip
from quillet_webauthn.signals import (
    signal_all_accepted_credentials,
    signal_current_user_details,
    signal_unknown_credential,
)
from quillet_webauthn.virtual_platform import VirtualPlatform, virtual_platform

__all__ = [
    "AuthenticationResponseJSON",
    "CancelledError",
    "CeremonyError",
    "ConditionalRequestAbortedError",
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
    "WebDriverCredential",
    "authenticate",
    "client_capabilities",
    "register",
    "round_trip",
    "signal_all_accepted_credentials",
    "signal_current_user_details",
    "signal_unknown_credential",
    "virtual_platform",
]
