"""`client_capabilities(origin)`: the record Chromium 156's
`getClientCapabilities()` resolves with, key for key in its order, for the
authenticators present."""

import pytest

import quillet_webauthn
from quillet_webauthn import OriginError, client_capabilities

# Chromium 156.0.8078.149 with WebDriver's platform authenticator (UV) and a USB key, as probed.
CHROMIUM_WITH_A_PLATFORM_AUTHENTICATOR = [
    ("conditionalCreate", True), ("conditionalGet", True), ("extension:appid", True),
    ("extension:appidExclude", True), ("extension:cmtgKey", False), ("extension:credBlob", True),
    ("extension:credProps", True), ("extension:credentialProtectionPolicy", True),
    ("extension:crossDeviceFallbackUrl", False), ("extension:enforceCredentialProtectionPolicy", True),
    ("extension:getCredBlob", True), ("extension:hmacCreateSecret", True), ("extension:largeBlob", True),
    ("extension:minPinLength", True), ("extension:payment", False), ("extension:prf", True),
    ("hybridTransport", False), ("immediateGet", True), ("passkeyPlatformAuthenticator", True),
    ("relatedOrigins", True), ("signalAllAcceptedCredentials", True), ("signalCurrentUserDetails", True),
    ("signalUnknownCredential", True), ("userVerifyingPlatformAuthenticator", True),
]
PLATFORM_ONES = ("conditionalGet", "passkeyPlatformAuthenticator", "userVerifyingPlatformAuthenticator")


def only(platform, *added):
    for row in platform.authenticators():
        platform.remove_authenticator(row["id"])
    for transport, options in added:
        platform.add_authenticator(transport, **options)


@pytest.mark.parametrize("arrange, platform_authenticator", [
    pytest.param(lambda platform: None, True, id="platform authenticator and key"),
    pytest.param(lambda platform: only(platform, ("usb", {})), False, id="a key only"),
    pytest.param(lambda platform: only(platform, ("hybrid", {}), ("nfc", {})), False, id="hybrid and nfc"),
    pytest.param(lambda platform: only(platform, ("internal", {"user_verification": False})), False,
                 id="platform authenticator that cannot verify"),
    pytest.param(lambda platform: only(platform, ("internal", {"user_verified": False, "resident_keys": False})),
                 True, id="platform authenticator whose user fails, without resident keys"),
    pytest.param(lambda platform: only(platform), False, id="none"),
])
def test_the_record_is_chromiums_for_the_authenticators_present(webauthn_platform, arrange, platform_authenticator):
    arrange(webauthn_platform)
    expected = [(key, value if key not in PLATFORM_ONES else platform_authenticator)
                for key, value in CHROMIUM_WITH_A_PLATFORM_AUTHENTICATOR]
    for origin in ("https://example.com", "http://localhost:8000"):
        assert list(client_capabilities(origin).items()) == expected


def test_a_page_that_has_no_webauthn_gets_no_record(webauthn_platform):
    with pytest.raises(OriginError):
        client_capabilities("http://example.com")
    assert quillet_webauthn.client_capabilities is client_capabilities
