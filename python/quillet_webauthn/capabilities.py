"""`PublicKeyCredential.getClientCapabilities()` as Chromium 156 answers it:
the same keys in the same (sorted) order and the same values.

What varies is what a platform authenticator gives: Chromium's
`userVerifyingPlatformAuthenticator`, `passkeyPlatformAuthenticator` and
`conditionalGet` are true when a platform ("internal") authenticator that
can verify its user is present (whether it holds resident keys, or the user
would pass, does not matter), and false otherwise. Everything else is the
browser's own and fixed: the extensions it processes (whatever the
authenticators have), conditional create, related origins and the Signal
API are true; hybrid transport (no phone to reach) and the extensions it
does not ship are false; "immediateGet" is true."""

from __future__ import annotations

from quillet_webauthn.client_rules import origin_and_rp_id
from quillet_webauthn.virtual_platform import virtual_platform

#: The browser's own answers, fixed whatever authenticators are present.
FIXED = {
    "conditionalCreate": True,
    "extension:appid": True,
    "extension:appidExclude": True,
    "extension:cmtgKey": False,
    "extension:credBlob": True,
    "extension:credProps": True,
    "extension:credentialProtectionPolicy": True,
    "extension:crossDeviceFallbackUrl": False,
    "extension:enforceCredentialProtectionPolicy": True,
    "extension:getCredBlob": True,
    "extension:hmacCreateSecret": True,
    "extension:largeBlob": True,
    "extension:minPinLength": True,
    "extension:payment": False,
    "extension:prf": True,
    "hybridTransport": False,
    "immediateGet": True,
    "relatedOrigins": True,
    "signalAllAcceptedCredentials": True,
    "signalCurrentUserDetails": True,
    "signalUnknownCredential": True,
}
#: What a user-verifying platform authenticator gives.
PLATFORM_AUTHENTICATOR = ("conditionalGet", "passkeyPlatformAuthenticator", "userVerifyingPlatformAuthenticator")


def client_capabilities(origin: str) -> dict[str, bool]:
    """The record `getClientCapabilities()` resolves with on a page of
    `origin` (which must be one that may use WebAuthn: OriginError
    otherwise, as the API is not there), for the authenticators present:
    on a real platform, whether the system reports a platform
    authenticator."""
    origin_and_rp_id(origin, None)
    platform = virtual_platform()
    if platform is None:
        import _webauthn

        verifying = bool(_webauthn.get_platform_status()["platform_available"])
    else:
        verifying = any(authenticator["transport"] == "internal" and authenticator["user_verification"]
                        for authenticator in platform.authenticators())
    record = dict(FIXED, **dict.fromkeys(PLATFORM_AUTHENTICATOR, verifying))
    return dict(sorted(record.items()))
