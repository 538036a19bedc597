"""The user's choice in the platform's dialog: the authenticator a test
says the user picks (`authenticator=`), and what stopped each authenticator
when a ceremony found none to go to, which every routing error names."""

from __future__ import annotations

from typing import TYPE_CHECKING

from quillet_webauthn.errors import CeremonyError

if TYPE_CHECKING:
    from quillet_webauthn.virtual_platform import VirtualPlatform


def checked_authenticator(authenticator: str | None, platform: VirtualPlatform | None) -> str | None:
    """The id of the authenticator the user picks, checked as far as it can
    be before the ceremony (whether it is still present the ceremony tells)."""
    if authenticator is None:
        return None
    if not isinstance(authenticator, str):
        raise TypeError(f"authenticator must be an authenticator id (str), not {type(authenticator).__name__}")
    if platform is None:
        raise ValueError("authenticator= picks an authenticator of the virtual platform; on this platform the "
                         "system's dialog asks the user")
    present = [row["id"] for row in platform.authenticators()]
    if authenticator not in present:
        raise ValueError(f"authenticator {authenticator!r} is not present; the virtual platform has "
                         f"{', '.join(present) or 'none'}")
    return authenticator


def with_routing(error: CeremonyError, platform: VirtualPlatform | None) -> CeremonyError:
    """`error` naming the authenticators its ceremony considered, when it
    failed for want of one to go to (a routing of this thread in which no
    authenticator was chosen)."""
    if platform is None:
        return error
    steps = platform.last_routing()
    if not steps or any(step["reason"] == "chosen" for step in steps):
        return error  # the ceremony reached an authenticator, or failed before any routing
    return type(error)(error.reason, error.hresult, error.function, steps)
