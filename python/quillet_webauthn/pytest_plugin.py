"""pytest plugin of the `quillet-webauthn` distribution (entry point
`pytest11`), loaded by pytest wherever the distribution is installed.

The fixture `webauthn_platform` hands each test the virtual platform behind
`_webauthn`, reset to its defaults before and after the test: no
credentials, no faults, an empty call log, a consenting and verified user.
Where there is no virtual platform (the Windows wheel, where `_webauthn`
drives the system's own WebAuthn service) a test that asks for it is skipped."""

from __future__ import annotations

from collections.abc import Iterator

import pytest

from quillet_webauthn.virtual_platform import VirtualPlatform, virtual_platform

NO_VIRTUAL_PLATFORM = (
    "no virtual WebAuthn platform: _webauthn_platform is not installed here, so _webauthn drives the "
    "system's own WebAuthn service (it ships with the Linux builds of quillet-webauthn; on Windows, a build "
    "with -DWEBAUTHN_VIRTUAL_PLATFORM=ON installs it)"
)


@pytest.fixture
def webauthn_platform() -> Iterator[VirtualPlatform]:
    """The virtual WebAuthn platform, fresh for this test (`_webauthn_platform`)."""
    platform = virtual_platform()
    if platform is None:
        pytest.skip(NO_VIRTUAL_PLATFORM)
    platform.reset()
    yield platform
    platform.reset()
