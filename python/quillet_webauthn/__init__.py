"""Tools around the `_webauthn` extension module: a readiness check
(`python -m quillet_webauthn`) and a registration/assertion round trip."""

from quillet_webauthn.round_trip import RoundTrip, round_trip

__all__ = ["RoundTrip", "round_trip"]
