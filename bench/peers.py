"""The WebAuthn clients bench_peers.py compares, each as a Python test would
call it with a relying party's options (the JSON text py_webauthn's
`options_to_json` gives) to get the JSON its verify step takes: the kit,
soft-webauthn and soft-fido2 (two software authenticators that check no
origin; bench/requirements-peers.txt, installed for the benchmark only), and
the bare `_webauthn` calls under the kit as the floor. Each peer's few lines
of glue between its own forms and the relying party's JSON are its own
client part, as a test would have to write them.

One relying party, py_webauthn, makes every client's options and verifies
every response of a round trip (`round_trip`)."""

import base64
import json
import time

import _webauthn
from webauthn import (
    generate_authentication_options,
    generate_registration_options,
    options_to_json,
    verify_authentication_response,
    verify_registration_response,
)
from webauthn.helpers.structs import PublicKeyCredentialDescriptor

import quillet_webauthn

RP_ID = "bench.example"
ORIGIN = "https://bench.example"


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def from_b64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def registration_options(user="bench"):
    """The relying party's registration options (py_webauthn's defaults) and their JSON text."""
    options = generate_registration_options(rp_id=RP_ID, rp_name="Bench", user_name=user, user_id=user.encode())
    return options, options_to_json(options)


def authentication_options(credential_id):
    options = generate_authentication_options(rp_id=RP_ID,
                                              allow_credentials=[PublicKeyCredentialDescriptor(id=credential_id)])
    return options, options_to_json(options)


class Kit:
    name = "kit (quillet_webauthn)"

    def register(self, options):
        return quillet_webauthn.register(options, ORIGIN)

    def authenticate(self, options):
        return quillet_webauthn.authenticate(options, ORIGIN)


class SoftWebauthn:
    """soft-webauthn's device, which holds one credential; its create() makes
    a new one. It takes fido2's forms: bytes for the challenge and user id,
    bytes in its responses."""

    name = "soft-webauthn"

    def __init__(self):
        from soft_webauthn import SoftWebauthnDevice

        self.device = SoftWebauthnDevice()

    def register(self, options):
        options = json.loads(options)
        public_key = dict(options, challenge=from_b64url(options["challenge"]),
                          user=dict(options["user"], id=from_b64url(options["user"]["id"])))
        made = self.device.create({"publicKey": public_key}, ORIGIN)
        return {"id": b64url(made["rawId"]), "rawId": b64url(made["rawId"]), "type": "public-key",
                "response": {name: b64url(value) for name, value in made["response"].items()},
                "clientExtensionResults": {}}

    def authenticate(self, options):
        options = json.loads(options)
        public_key = dict(options, challenge=from_b64url(options["challenge"]))
        signed = self.device.get({"publicKey": public_key}, ORIGIN)
        return {"id": b64url(signed["rawId"]), "rawId": b64url(signed["rawId"]), "type": "public-key",
                "response": {name: b64url(value) for name, value in signed["response"].items()},
                "clientExtensionResults": {}}


class SoftFido2:
    """soft-fido2's authenticator, one key pair each: a registration makes a
    new authenticator (its key), as a new credential is a new key. It takes
    the options' JSON itself, writes the origin as https:// and the rp id,
    and its responses' base64url with padding, which py_webauthn reads."""

    name = "soft-fido2"

    def __init__(self):
        self.authenticator = None

    def register(self, options):
        from soft_fido2 import Fido2Authenticator

        self.authenticator = Fido2Authenticator()
        return self.authenticator.credential_create(options, atteStmtFmt="none")

    def authenticate(self, options):
        return self.authenticator.credential_request(options)


def round_trip(client, user="bench"):
    """A registration and an authentication with py_webauthn: options, the
    client, verify; raises when a response does not verify."""
    options, text = registration_options(user)
    registered = verify_registration_response(credential=client.register(text), expected_challenge=options.challenge,
                                              expected_origin=ORIGIN, expected_rp_id=RP_ID)
    options, text = authentication_options(registered.credential_id)
    verify_authentication_response(credential=client.authenticate(text), expected_challenge=options.challenge,
                                   expected_rp_id=RP_ID, expected_origin=ORIGIN,
                                   credential_public_key=registered.credential_public_key,
                                   credential_current_sign_count=registered.sign_count)


def signer(client):
    """The client with a credential registered (untimed), and the options of
    an authentication that allows it."""
    _, text = registration_options(f"signer-{client.name}")
    credential_id = from_b64url(client.register(text)["rawId"])
    return authentication_options(credential_id)[1]


def installed_peers():
    """The peers' classes, or None when they are not installed."""
    try:
        import soft_fido2  # noqa: F401
        import soft_webauthn  # noqa: F401
    except ImportError:
        return None
    return [SoftWebauthn, SoftFido2]


class Floor:
    """The bare `_webauthn` calls under the kit, with what they need made
    beforehand: the user name, the credential id and client data the size of
    the kit's (as lists, which the module takes)."""

    def __init__(self, credential_id):
        self.credential_id = list(credential_id)
        self.client_data = list(b'{"type":"webauthn.get","challenge":"' + b"A" * 86 + b'","origin":"' +
                                ORIGIN.encode() + b'","crossOrigin":false}')

    def register(self):
        return _webauthn.make_credential(RP_ID, "bench")

    def authenticate(self):
        return _webauthn.get_assertion(RP_ID, self.credential_id, self.client_data)


class TimedInTrip:
    """A client whose own calls are timed while a round trip runs around
    them: fresh options each time, a new credential for each sign-in, and the
    relying party's work between the calls, as in a test."""

    def __init__(self, client):
        self.client, self.name, self.times, self._registering = client, client.name, [], 0.0

    def register(self, options):
        start = time.perf_counter()
        made = self.client.register(options)
        self._registering = time.perf_counter() - start
        return made

    def authenticate(self, options):
        start = time.perf_counter()
        signed = self.client.authenticate(options)
        self.times.append(self._registering + time.perf_counter() - start)
        return signed
