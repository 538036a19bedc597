"""One headless Chromium for every browser test, and per test a fresh
comparison: new virtual authenticators in the browser, a reset virtual
platform for the kit. Skipped, saying what to install, where Chromium,
chromedriver or selenium is missing, except in CI (CI set), where that fails."""

import os
from collections.abc import Iterator

import pytest

pytest.register_assert_rewrite("differential")

import chromium  # noqa: E402
from differential import Differential  # noqa: E402
from hosts import ON_WINDOWS  # noqa: E402

#: The https hosts the cases open (every name resolves to this machine).
HTTPS_HOSTS = ("login.example.co.uk", "bucket.s3.amazonaws.com", "shop.example.com.au", "example.com",
               # Related origins: the relying party and the sites its document may list.
               "rp.example", "app.example", "shop.example.co.uk", "app.other.co.uk",
               *(f"site{index}.example" for index in range(1, 6)))
#: The relying parties whose /.well-known/webauthn Chromium fetches from here.
RELATED_ORIGIN_RELYING_PARTIES = ("rp.example",)


@pytest.fixture(scope="session")
def browser() -> Iterator[chromium.Chromium]:
    if ON_WINDOWS:
        pytest.skip("the browser comparison drives Debian's Chromium on Linux; this Windows interpreter has "
                    "neither it nor the kit's Linux virtual platform to compare with")
    absent = chromium.missing()
    if absent:
        if os.environ.get("CI"):
            pytest.fail(f"CI must run the browser comparison: {absent}")
        pytest.skip(absent)
    with chromium.chromium(HTTPS_HOSTS, RELATED_ORIGIN_RELYING_PARTIES) as running:
        yield running


@pytest.fixture
def differential(browser, webauthn_platform) -> Differential:
    return Differential(browser, webauthn_platform)
