"""Related origins: a relying party's `/.well-known/webauthn` document, which
lets pages of other origins use its relying-party id. A browser fetches it
when an origin claims an rp id that is not its host or a registrable suffix
of it; here a test gives the document with `webauthn_platform.set_well_known`
and the kit reads it as Chromium reads the fetched one.

Chromium's reading: the document is a JSON object whose "origins" member is
a list of strings (anything else, or an entry that is not a string, fails
the whole document); an entry that is no URL, or whose host has no
registrable domain (an IP address, localhost, a public suffix), is skipped; each entry's label (the registrable domain's first label:
"example" of "example.co.uk") counts towards the limit of 5 distinct
labels, and an entry of a sixth label is skipped; the caller's origin must
be the same origin as an entry that was not skipped. Every failure is the
browser's SecurityError, as for an rp id without a document."""

from __future__ import annotations

import json
import threading
from collections.abc import Mapping
from typing import Any

import ada_url
from quillet_webauthn.client_rules import NOT_A_SUFFIX, OriginError, _public_suffixes, origin_and_rp_id

#: Chromium's limit on the distinct registrable-domain labels a document may name.
MAX_LABELS = 5

# Chromium's words for each outcome of the fetch.
NOT_FETCHED = "an attempt to fetch the .well-known/webauthn resource of the claimed RP ID failed"
NOT_AN_OBJECT = ("fetching the .well-known/webauthn resource of the claimed RP ID resulted in a JSON parse error "
                 '(the document must be a JSON object whose "origins" is a list of strings)')
NO_MATCH = ("fetching the .well-known/webauthn resource of the claimed RP ID was successful, but no listed origin "
            "matched the caller")
OVER_THE_LABEL_LIMIT = (f"{NO_MATCH}. Note that a match may have been found but the limit on the number of eTLD+1 "
                        f"labels ({MAX_LABELS}) was reached, causing some entries to be ignored")

_documents: dict[str, Any] = {}
_lock = threading.Lock()


def set_well_known(rp_id: str, document: Mapping[str, Any] | str | bytes | None) -> None:
    """Serves `document` (a mapping, or JSON text as the server sends it)
    at https://`rp_id`/.well-known/webauthn; None takes it away (the
    fetch then fails, as for a relying party that serves none)."""
    if not isinstance(rp_id, str):
        raise TypeError(f"rp_id must be str, not {type(rp_id).__name__}")
    if document is not None and not isinstance(document, (Mapping, str, bytes)):
        raise TypeError(f"document must be a mapping or JSON text, not {type(document).__name__}")
    with _lock:
        if document is None:
            _documents.pop(rp_id, None)
        else:
            _documents[rp_id] = document


def reset() -> None:
    with _lock:
        _documents.clear()


def checked_origin(origin: str, rp_id: str | None) -> tuple[str, str]:
    """`client_rules.origin_and_rp_id`, with the relying party's document
    deciding for an rp id that is not a registrable suffix of the origin."""
    try:
        return origin_and_rp_id(origin, rp_id)
    except OriginError as error:
        if error.reason != NOT_A_SUFFIX or rp_id is None or not _registrable(rp_id):
            raise
        with _lock:
            document = _documents.get(rp_id)
        if document is None:
            raise OriginError(f"{error}; then {NOT_FETCHED} (no document: set_well_known)", error.reason) from None
        serialized = ada_url.URL(origin).origin
        refusal = related_origin_refusal(serialized, document)
        if refusal is not None:
            raise OriginError(f"{error}; then {refusal}", error.reason) from None
        return serialized, rp_id


def related_origin_refusal(caller_origin: str, document: Mapping[str, Any] | str | bytes) -> str | None:
    """Why the document does not let `caller_origin` (serialized) use the
    relying party's id, or None when it does."""
    origins = _origins(document)
    if origins is None:
        return NOT_AN_OBJECT
    labels: set[str] = set()
    over_the_limit = False
    for entry in origins:
        url = _url(entry)
        if url is None:
            continue
        registrable = _public_suffixes().privatesuffix(url.hostname.removesuffix("."))
        if not registrable or "." not in registrable:
            continue
        label = registrable.split(".", 1)[0]
        if label not in labels:
            if len(labels) >= MAX_LABELS:
                over_the_limit = True
                continue
            labels.add(label)
        if url.origin == caller_origin:
            return None
    return OVER_THE_LABEL_LIMIT if over_the_limit else NO_MATCH


def _origins(document: Mapping[str, Any] | str | bytes) -> list[str] | None:
    if isinstance(document, (str, bytes)):
        try:
            document = json.loads(document)
        except ValueError:
            return None
    if not isinstance(document, Mapping):
        return None
    origins = document.get("origins")
    if not isinstance(origins, list) or not all(isinstance(entry, str) for entry in origins):
        return None
    return origins


def _url(entry: str) -> ada_url.URL | None:
    try:
        url = ada_url.URL(entry)
    except ValueError:
        return None
    if url.host_type != ada_url.HostType.DEFAULT or not url.hostname:
        return None
    return url


def _registrable(rp_id: str) -> bool:
    # Only a registrable domain, written as a host, can be another origin's relying party.
    try:
        canonical = ada_url.URL(f"https://{rp_id}/").hostname
    except ValueError:
        return False
    return canonical == rp_id and _public_suffixes().privatesuffix(rp_id.removesuffix(".")) is not None
