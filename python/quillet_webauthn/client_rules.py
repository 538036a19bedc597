"""The rules a browser applies before it asks an authenticator anything: which
origins may use WebAuthn at all, and which relying-party ids an origin may
claim. The origin is read by a WHATWG URL parser (ada), the parser browsers
follow, and public suffixes come from the Public Suffix List with its
private section, as Chromium's registry-controlled-domain table has them.

Refusals are `OriginError`, a ValueError whose `dom_exception` is
"SecurityError" (as a browser rejects the call), each naming what arrived and
the browser's reason."""

from __future__ import annotations

import functools

import ada_url
from publicsuffixlist import PublicSuffixList

#: The browser's reasons, as the refusals state them.
NOT_A_URL = "it is not a URL a browser can parse"
NOT_SECURE = ("WebAuthn is only available to https origins, and to http on localhost and *.localhost "
              "(potentially trustworthy, a trailing dot or not)")
IP_ADDRESS = "an IP address is not a valid domain, and WebAuthn needs one (Chromium, Firefox and Safari refuse it)"
NOT_A_DOMAIN = "it is not a valid domain"
NOT_CANONICAL = "browsers compare the relying-party id as written, and a host is lower case and ASCII"
NOT_A_SUFFIX = "the relying-party id is neither the origin's host nor a registrable domain suffix of it"
PUBLIC_SUFFIX = "a public suffix is no registrable domain (Public Suffix List)"
ABOVE_PUBLIC_SUFFIX = "the relying-party id lies above the host's own public suffix (Public Suffix List)"
APPID_NOT_HTTPS = "an AppID is an https URL, used by https origins only (FIDO AppID)"
APPID_OTHER_SITE = "the AppID's host is of another site than the origin's (FIDO AppID, as Chromium checks it)"

_NO_HOST_CHARACTERS = frozenset("/\\?#@:[]% \t\r\n\0")


class OriginError(ValueError):
    """An origin, or a relying-party id for it, that a browser refuses;
    `reason` is the browser's reason (one of this module's texts)."""

    dom_exception = "SecurityError"

    def __init__(self, message: str, reason: str = "") -> None:
        super().__init__(message)
        self.reason = reason

    def __reduce__(self) -> tuple[type[OriginError], tuple[str, str]]:
        return type(self), (str(self), self.reason)


def origin_and_rp_id(origin: str, rp_id: str | None) -> tuple[str, str]:
    """The origin as a browser serializes it in clientDataJSON (scheme and
    host lower case, the host in ASCII, IPv6 brackets kept, a default port
    dropped; path, query and user info gone) and the relying-party id the
    ceremony uses: `rp_id`, or the origin's host when the options name none."""
    if not isinstance(origin, str):
        raise TypeError(f"origin must be str, not {type(origin).__name__}")
    url = _parsed(origin)
    host = url.hostname
    if url.host_type != ada_url.HostType.DEFAULT:
        raise _refused(f"origin {origin!r}", IP_ADDRESS)
    if not (url.protocol == "https:" or url.protocol == "http:" and _is_localhost(host)):
        raise _refused(f"origin {origin!r}", NOT_SECURE)
    if rp_id is None:
        return url.origin, host
    _check_rp_id(rp_id, host)
    return url.origin, rp_id


def appid_for_origin(appid: str, origin: str, member: str = "extensions.appid") -> str:
    """The FIDO AppID a relying party names (`appid` / `appidExclude`, already
    a valid URL or empty) as Chromium takes it for a page of `origin` (as
    `origin_and_rp_id` serializes it): empty is the origin's own,
    "origin/"; else an https URL of the origin's site (the same registrable
    domain, or the same host where there is none)."""
    if appid == "":
        appid = origin + "/"
    url = ada_url.URL(appid)
    if url.protocol != "https:" or not origin.startswith("https:"):
        raise _refused(f"{member} {appid!r} for the origin {origin!r}", APPID_NOT_HTTPS)
    if _site(url.hostname) != _site(ada_url.URL(origin).hostname):
        raise _refused(f"{member} {appid!r} for the origin {origin!r}", APPID_OTHER_SITE)
    return appid


def _site(host: str) -> str:
    return _public_suffixes().privatesuffix(host.removesuffix(".")) or host


def _parsed(origin: str) -> ada_url.URL:
    try:
        return ada_url.URL(origin)
    except ValueError:
        raise _refused(f"origin {origin!r}", NOT_A_URL) from None


def _is_localhost(host: str) -> bool:
    # Secure Contexts: "localhost" and its subdomains, with the one trailing dot a fully qualified name has.
    host = host.removesuffix(".")
    return host == "localhost" or host.endswith(".localhost")


def _check_rp_id(rp_id: str, host: str) -> None:
    if rp_id == host:
        return  # a host may always claim itself (HTML's "is equal to")
    what = f"relying-party id {rp_id!r} for the origin's host {host!r}"
    canonical = _canonical_domain(rp_id, what)
    if canonical != rp_id:
        raise _refused(what, f"{NOT_CANONICAL}: send {canonical!r}")
    # A host's trailing dot is not compared with an rp id that has none (Chromium's DomainIs):
    # "app.localhost." may claim "app.localhost".
    compared = host.removesuffix(".") if not rp_id.endswith(".") else host
    if compared != rp_id and not compared.endswith("." + rp_id):
        raise _refused(what, NOT_A_SUFFIX)
    suffixes = _public_suffixes()
    if suffixes.privatesuffix(rp_id.removesuffix(".")) is None:
        raise _refused(what, PUBLIC_SUFFIX)
    host_suffix = suffixes.publicsuffix(compared.removesuffix(".")) or ""
    if host_suffix.endswith("." + rp_id.removesuffix(".")):  # amazonaws.com for bucket.s3.amazonaws.com
        raise _refused(what, ABOVE_PUBLIC_SUFFIX)


def _canonical_domain(rp_id: str, what: str) -> str:
    """The host a URL parser makes of `rp_id`; refused when it is no domain."""
    if not rp_id or not _NO_HOST_CHARACTERS.isdisjoint(rp_id):
        raise _refused(what, NOT_A_DOMAIN)
    try:
        url = ada_url.URL(f"https://{rp_id}/")
    except ValueError:
        raise _refused(what, NOT_A_DOMAIN) from None
    if url.host_type != ada_url.HostType.DEFAULT:
        raise _refused(what, IP_ADDRESS)
    if url.pathname != "/":  # what a parser reads as more than a host
        raise _refused(what, NOT_A_DOMAIN)
    return url.hostname


@functools.cache
def _public_suffixes() -> PublicSuffixList:
    # The list the package ships; unknown top-level domains count as public
    # suffixes, as Chromium counts them.
    return PublicSuffixList(accept_unknown=True, only_icann=False)


def _refused(what: str, reason: str) -> OriginError:
    return OriginError(f"{what} is refused, as a browser refuses it (SecurityError): {reason}", reason)
