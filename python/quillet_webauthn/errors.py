"""The platform's result codes and the exceptions a failed ceremony raises.

`_webauthn` reports a failed ceremony as a RuntimeError whose text ends with
the platform's result code and whose `hresult` attribute holds it (unsigned
32-bit). The helpers of this package raise one of the subclasses below
instead, chosen by that code, so that a caller can tell a user who cancelled
from a credential the platform does not hold or a request it cannot serve;
each adds to the text the code by name and in hex with what it means, and
names the DOMException a browser would reject the ceremony with."""

from __future__ import annotations

import enum
from collections.abc import Mapping, Sequence


class HResult(enum.IntEnum):
    """Result codes the WebAuthn platform returns, as unsigned 32-bit values."""

    E_NOTIMPL = 0x80004001
    E_FAIL = 0x80004005
    E_OUTOFMEMORY = 0x8007000E
    E_INVALIDARG = 0x80070057
    ERROR_NOT_SUPPORTED = 0x80070032  # HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)
    ERROR_CANCELLED = 0x800704C7  # HRESULT_FROM_WIN32(ERROR_CANCELLED): the user dismissed the dialog
    ERROR_TIMEOUT = 0x800705B4  # HRESULT_FROM_WIN32(ERROR_TIMEOUT): nobody answered in time
    NTE_EXISTS = 0x8009000F  # an excluded credential is already registered
    NTE_NOT_FOUND = 0x80090011  # no such credential for this relying party
    NTE_TOKEN_KEYSET_STORAGE_FULL = 0x80090023
    NTE_INVALID_PARAMETER = 0x80090027  # a malformed request
    NTE_NOT_SUPPORTED = 0x80090029  # nothing the authenticator can do (algorithm, hash)
    NTE_DEVICE_NOT_FOUND = 0x80090035  # no authenticator
    NTE_USER_CANCELLED = 0x80090036  # the user gave up on verification


# What each code means for a relying party's test: the words every ceremony
# error adds after its own text.
_MEANINGS: dict[int, str] = {
    HResult.E_NOTIMPL: "the platform does not implement this request",
    HResult.E_FAIL: "the platform failed without saying why (fail_next's default fault)",
    HResult.E_OUTOFMEMORY: "the platform ran out of memory",
    HResult.E_INVALIDARG: "the platform refused an argument of the request",
    HResult.ERROR_NOT_SUPPORTED: "the platform does not support this request",
    HResult.ERROR_CANCELLED: "the user cancelled the dialog",
    HResult.ERROR_TIMEOUT: "no authenticator fitting the request answered before the time-out, as a browser waits",
    HResult.NTE_EXISTS: "the authenticator already holds a credential the options exclude; nothing was registered",
    HResult.NTE_NOT_FOUND: "the authenticator holds no credential the request allows for this relying party",
    HResult.NTE_TOKEN_KEYSET_STORAGE_FULL: "the authenticator has no room for another credential",
    HResult.NTE_INVALID_PARAMETER: "the platform refused the request as malformed",
    HResult.NTE_NOT_SUPPORTED: "the authenticator cannot do what was asked (an algorithm, an option)",
    HResult.NTE_DEVICE_NOT_FOUND: "no authenticator is present",
    HResult.NTE_USER_CANCELLED: "the user gave up on verification (PIN, fingerprint or face)",
}


def describe(hresult: int) -> str:
    """The code by name and in hex with what it means, e.g.
    "ERROR_CANCELLED (0x800704C7): the user cancelled the dialog"; a code
    without a name in hex only."""
    hresult &= 0xFFFFFFFF
    try:
        name = HResult(hresult).name
    except ValueError:
        return f"0x{hresult:08X}: a result code without a name here"
    return f"{name} (0x{hresult:08X}): {_MEANINGS[hresult]}"


def routing_text(steps: Sequence[Mapping[str, object]]) -> str:
    """E.g. "authenticators considered: internal-1 (holds an excluded
    credential), usb-2 (not chosen by the user)"."""
    return "authenticators considered: " + ", ".join(f"{step['authenticator']} ({step['reason']})"
                                                      for step in steps)


class CeremonyError(RuntimeError):
    """A ceremony the platform refused. `hresult` is its result code
    (unsigned 32-bit), `function` the platform function that returned it,
    `reason` the text it was raised with (`_webauthn`'s own, or the kit's);
    the message is that text followed by `describe(hresult)`.

    `routing` lists, on the virtual platform, every authenticator a
    ceremony that found none to go to considered, and what stopped it
    ({"authenticator": id, "reason": text}), which the message names last.

    `dom_exception` is the name of the DOMException a browser rejects the
    same ceremony with, for suites that compare with a browser's
    `error.name`. A browser tells a page little: whatever the user or an
    authenticator gave up on, and every fault it does not name otherwise,
    reaches the page as NotAllowedError once the browser stops waiting."""

    dom_exception: str = "NotAllowedError"

    def __init__(self, message: str, hresult: int, function: str = "",
                 routing: Sequence[Mapping[str, object]] = ()) -> None:
        self.reason = message
        self.hresult = hresult & 0xFFFFFFFF
        self.function = function
        self.routing = [dict(step) for step in routing]
        text = f"{message}: {describe(hresult)}" if message else describe(hresult)
        super().__init__(f"{text}; {routing_text(self.routing)}" if self.routing else text)

    def __reduce__(self) -> tuple[type[CeremonyError], tuple[str, int, str, list[dict[str, object]]]]:
        # Pickled whole (multiprocessing, pytest-xdist), not as RuntimeError's bare message.
        return type(self), (self.reason, self.hresult, self.function, self.routing)

    @property
    def code(self) -> HResult | int:
        """The result code, as an `HResult` member when it is one."""
        try:
            return HResult(self.hresult)
        except ValueError:
            return self.hresult


class CancelledError(CeremonyError):
    """The user cancelled, gave up on verification, or let the request time
    out: a browser's NotAllowedError."""


class NotFoundError(CeremonyError):
    """The platform holds no credential for the request, or found no
    authenticator. A browser finds nothing to offer, waits and times out:
    NotAllowedError."""


class NotSupportedError(CeremonyError):
    """The authenticator cannot do what was asked (an algorithm, an option):
    a browser's NotSupportedError."""

    dom_exception = "NotSupportedError"


class PlatformError(CeremonyError):
    """Any other refusal: a malformed request, an existing credential, a
    fault. A request a page gets wrong never reaches the platform (a browser
    throws TypeError first, this kit ValueError); what fails after that is
    an authenticator's or the platform's fault, which a browser does not
    name to the page: NotAllowedError."""


class CredentialExistsError(PlatformError):
    """The authenticator already holds a credential the options exclude
    (NTE_EXISTS; a browser's InvalidStateError): nothing was registered."""

    dom_exception = "InvalidStateError"


_KINDS: dict[int, type[CeremonyError]] = {
    HResult.ERROR_CANCELLED: CancelledError,
    HResult.ERROR_TIMEOUT: CancelledError,
    HResult.NTE_USER_CANCELLED: CancelledError,
    HResult.NTE_EXISTS: CredentialExistsError,
    HResult.NTE_NOT_FOUND: NotFoundError,
    HResult.NTE_DEVICE_NOT_FOUND: NotFoundError,
    HResult.NTE_NOT_SUPPORTED: NotSupportedError,
    HResult.ERROR_NOT_SUPPORTED: NotSupportedError,
    HResult.E_NOTIMPL: NotSupportedError,
}


def ceremony_error(message: str, hresult: int, function: str = "") -> CeremonyError:
    """The exception of this package for a platform result code."""
    kind = _KINDS.get(hresult & 0xFFFFFFFF, PlatformError)
    return kind(message, hresult, function)


def from_runtime_error(error: RuntimeError) -> CeremonyError | None:
    """The ceremony error behind `_webauthn`'s RuntimeError, or None when the
    RuntimeError is not a ceremony's (the owner window's thread failing to start).
    The RuntimeError's text is kept as the new error's `reason`."""
    hresult = getattr(error, "hresult", None)
    if not isinstance(hresult, int):
        return None
    message = str(error)
    function = message.split(" ", 1)[0] if " failed with HRESULT: " in message else ""
    return ceremony_error(message, hresult, function)


class ConditionalRequestAbortedError(CancelledError):
    """A conditional request (`mediation="conditional"`: autofill sign-in,
    or the automatic passkey upgrade) that nothing answered: the user tapped
    no account, or the browser had no reason to create a passkey. Such a
    request never fails by itself in a browser; it waits until the page
    aborts it, and then rejects with AbortError."""

    dom_exception = "AbortError"
