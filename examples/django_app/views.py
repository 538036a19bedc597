"""A relying party's passkey endpoints in Django with python-fido2's server:
sign-up and usernameless sign-in, JSON options out, the browser's JSON
response in, fido2's state (the challenge) held in the session between the two."""

from __future__ import annotations

import json
import secrets

from django.http import JsonResponse
from django.views.decorators.csrf import csrf_exempt
from django.views.decorators.http import require_POST
from fido2.server import Fido2Server
from fido2.utils import websafe_encode
from fido2.webauthn import (
    AttestedCredentialData,
    AuthenticationResponse,
    PublicKeyCredentialRpEntity,
    PublicKeyCredentialUserEntity,
    ResidentKeyRequirement,
    UserVerificationRequirement,
)

ORIGIN = "http://localhost:8000"  # what `manage.py runserver` serves, named as a browser names it
server = Fido2Server(PublicKeyCredentialRpEntity(id="localhost", name="Example"),
                     verify_origin=lambda origin: origin == ORIGIN)

# The app's accounts, in memory: user id (base64url) -> name, and their passkeys with the sign count last seen.
USERS: dict[str, str] = {}
CREDENTIALS: dict[str, list[dict]] = {}


@csrf_exempt  # a JSON API called by the page's script; a real app sends the CSRF token with it
@require_POST
def register_options(request):
    username = json.loads(request.body)["username"]
    user = PublicKeyCredentialUserEntity(id=secrets.token_bytes(16), name=username, display_name=username)
    options, state = server.register_begin(user, resident_key_requirement=ResidentKeyRequirement.REQUIRED,
                                           user_verification=UserVerificationRequirement.REQUIRED)
    request.session["registration"] = {"state": state, "user_id": websafe_encode(user.id), "username": username}
    return JsonResponse(dict(options))


@csrf_exempt
@require_POST
def register_verify(request):
    pending = request.session.pop("registration", None)  # a challenge is good for one response
    if pending is None:
        return JsonResponse({"error": "no registration in progress"}, status=400)
    try:
        registered = server.register_complete(pending["state"], json.loads(request.body))
    except ValueError as error:
        return JsonResponse({"error": str(error)}, status=400)
    if registered.credential_data is None:  # a registration's authenticator data always carries it
        return JsonResponse({"error": "no credential in the authenticator data"}, status=400)
    USERS[pending["user_id"]] = pending["username"]
    CREDENTIALS.setdefault(pending["user_id"], []).append(
        {"data": bytes(registered.credential_data), "sign_count": registered.counter})
    return JsonResponse({"registered": pending["username"]})


@csrf_exempt
@require_POST
def login_options(request):
    # No allow list: the browser offers the passkeys it holds for the site (usernameless sign-in).
    options, state = server.authenticate_begin(user_verification=UserVerificationRequirement.REQUIRED)
    request.session["login"] = state
    return JsonResponse(dict(options))


@csrf_exempt
@require_POST
def login_verify(request):
    state = request.session.pop("login", None)
    response = json.loads(request.body)
    passkeys = CREDENTIALS.get(response.get("response", {}).get("userHandle"), [])
    if state is None or not passkeys:
        return JsonResponse({"error": "unknown sign-in or account"}, status=400)
    try:
        used = server.authenticate_complete(state, [AttestedCredentialData(p["data"]) for p in passkeys], response)
    except ValueError as error:
        return JsonResponse({"error": str(error)}, status=400)
    passkey = next(p for p in passkeys if AttestedCredentialData(p["data"]).credential_id == used.credential_id)
    counter = AuthenticationResponse.from_dict(response).response.authenticator_data.counter
    if counter <= passkey["sign_count"] and counter != 0:  # fido2 leaves the clone check to the app
        return JsonResponse({"error": f"sign count {counter} not above {passkey['sign_count']}: a cloned key?"},
                            status=400)
    passkey["sign_count"] = counter
    request.session["user"] = USERS[response["response"]["userHandle"]]
    return JsonResponse({"user": request.session["user"]})
