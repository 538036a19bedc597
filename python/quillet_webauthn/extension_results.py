"""`clientExtensionResults` as Chromium gives them in `toJSON()`, built from
the ceremony's outcome (`last_outcome()` of the virtual platform: what the
authenticator did) and nothing else. An extension asked of an authenticator
that lacks it is answered as Chromium answers it (`prf: {enabled: false}`,
`largeBlob: {supported: false}`, `hmacCreateSecret: false`, `credBlob:
false` at registration; `prf: {}`, `largeBlob: {}`, `getCredBlob: ""` at
sign-in). Members are in WebIDL's lexicographic order, bytes base64url.
`minPinLength` and `credentialProtectionPolicy` have no client result: the
authenticator data carries theirs."""

from __future__ import annotations

from typing import TYPE_CHECKING

from quillet_webauthn.extension_inputs import AssertionExtensions, RegistrationExtensions
from quillet_webauthn.large_blob_compression import inflated
from quillet_webauthn.wire import b64url_encode

if TYPE_CHECKING:
    from _webauthn_platform import Authenticator, CeremonyOutcome, ExtensionOutputs, LargeBlobOutputs, PrfOutputs

#: Capabilities only a CTAP 2.1 authenticator has. Chromium knows whether a
#: credential not asked to be discoverable was made discoverable only from
#: such an authenticator; a CTAP 2.0 one may have made it either way.
CTAP_2_1_EXTENSIONS = frozenset({"credProtect", "credBlob", "largeBlob", "minPinLength"})


def registration_results(extensions: RegistrationExtensions, cred_props: bool, resident_key: str | None,
                         outcome: CeremonyOutcome | None, authenticator: Authenticator | None
                         ) -> dict[str, object]:
    """The results of a registration. `outcome` is None where nothing can be
    known of the authenticator (a real platform): it then answers as one
    that lacks every extension. `authenticator` is the `authenticators()`
    row of the one that registered (None: not known)."""
    made: ExtensionOutputs = outcome["extensions"] if outcome is not None else {}
    results: dict[str, object] = {}
    if extensions.cred_blob is not None:
        results["credBlob"] = bool(made.get("cred_blob", False))
    if cred_props:
        results["credProps"] = _cred_props(resident_key, outcome, authenticator)
    if extensions.hmac_create_secret:
        results["hmacCreateSecret"] = bool(made.get("hmac_secret", False))
    if extensions.large_blob is not None:
        large_blob: LargeBlobOutputs = made.get("large_blob", {})
        results["largeBlob"] = {"supported": bool(large_blob.get("supported", False))}
    if extensions.prf:
        prf: PrfOutputs = made.get("prf", {})
        results["prf"] = {"enabled": bool(prf.get("enabled", made.get("hmac_secret", False))), **_prf_results(prf)}
    return results


def assertion_results(extensions: AssertionExtensions, outcome: CeremonyOutcome | None) -> dict[str, object]:
    """The results of an assertion, as `registration_results`."""
    made: ExtensionOutputs = outcome["extensions"] if outcome is not None else {}
    results: dict[str, object] = {}
    if extensions.appid is not None:
        results["appid"] = bool(made.get("appid", False))
    if extensions.get_cred_blob:
        blob = made.get("cred_blob")
        results["getCredBlob"] = b64url_encode(blob if isinstance(blob, bytes) else b"")
    large_blob: LargeBlobOutputs = made.get("large_blob", {})
    if extensions.large_blob_read:
        # An empty blob reads as none, as Chromium reads it, and so does one that does not inflate.
        blob = inflated(large_blob["blob"], large_blob.get("original_size", 0)) if "blob" in large_blob else None
        results["largeBlob"] = {"blob": b64url_encode(blob)} if blob else {}
    elif extensions.large_blob_write is not None:
        results["largeBlob"] = {"written": bool(large_blob.get("written", False))}
    if extensions.prf:
        results["prf"] = _prf_results(made.get("prf", {}))
    return results


def _prf_results(prf: PrfOutputs) -> dict[str, object]:
    if "first" not in prf:
        return {}
    values = {"first": b64url_encode(prf["first"])}
    if "second" in prf:
        values["second"] = b64url_encode(prf["second"])
    return {"results": values}


def _cred_props(resident_key: str | None, outcome: CeremonyOutcome | None,
                authenticator: Authenticator | None) -> dict[str, bool]:
    """`rk` where Chromium can tell: asked for a discoverable credential, or
    from an authenticator that cannot make one, or a CTAP 2.1 one, which
    makes none unasked. A CTAP 2.0 authenticator that can make one, asked
    for a non-discoverable credential, may have made either: `{}`."""
    if outcome is None:
        return {}
    if resident_key not in ("preferred", "required") and not outcome["resident"]:
        capable = authenticator is None or authenticator.get("resident_keys", True)
        if capable and CTAP_2_1_EXTENSIONS.isdisjoint(authenticator.get("extensions", ()) if authenticator else ()):
            return {}
    return {"rk": bool(outcome["resident"])}
