"""A relying party's passkey endpoints in Flask with py_webauthn: sign-up
and usernameless sign-in, JSON options out, the browser's JSON response in,
the challenge held in the session between the two."""

from __future__ import annotations

import json
import secrets

from flask import Blueprint, Flask, current_app, request, session
from webauthn import (
    generate_authentication_options,
    generate_registration_options,
    options_to_json,
    verify_authentication_response,
    verify_registration_response,
)
from webauthn.helpers import base64url_to_bytes, bytes_to_base64url
from webauthn.helpers.exceptions import InvalidAuthenticationResponse, InvalidRegistrationResponse
from webauthn.helpers.structs import (
    AuthenticatorSelectionCriteria,
    ResidentKeyRequirement,
    UserVerificationRequirement,
)

RP_ID = "localhost"
ORIGIN = "http://localhost:5000"  # what `flask run` serves, named as a browser names it

passkeys = Blueprint("passkeys", __name__)


def create_app() -> Flask:
    app = Flask(__name__)
    app.secret_key = secrets.token_bytes(32)
    app.config["USERS"] = {}        # user id (base64url) -> user name
    app.config["CREDENTIALS"] = {}  # credential id (base64url) -> its public key, sign count and user id
    app.register_blueprint(passkeys)
    return app


@passkeys.post("/register/options")
def register_options():
    user_id = secrets.token_bytes(16)
    options = generate_registration_options(
        rp_id=RP_ID, rp_name="Example", user_name=request.json["username"], user_id=user_id,
        authenticator_selection=AuthenticatorSelectionCriteria(
            resident_key=ResidentKeyRequirement.REQUIRED, user_verification=UserVerificationRequirement.REQUIRED))
    session["registration"] = {"challenge": bytes_to_base64url(options.challenge),
                               "user_id": bytes_to_base64url(user_id), "username": request.json["username"]}
    return json.loads(options_to_json(options))


@passkeys.post("/register/verify")
def register_verify():
    pending = session.pop("registration", None)  # a challenge is good for one response
    if pending is None:
        return {"error": "no registration in progress"}, 400
    try:
        verified = verify_registration_response(
            credential=request.json, expected_challenge=base64url_to_bytes(pending["challenge"]),
            expected_rp_id=RP_ID, expected_origin=ORIGIN, require_user_verification=True)
    except InvalidRegistrationResponse as error:
        return {"error": str(error)}, 400
    current_app.config["USERS"][pending["user_id"]] = pending["username"]
    current_app.config["CREDENTIALS"][bytes_to_base64url(verified.credential_id)] = {
        "public_key": verified.credential_public_key, "sign_count": verified.sign_count,
        "user_id": pending["user_id"]}
    return {"registered": pending["username"]}


@passkeys.post("/login/options")
def login_options():
    # No allow list: the browser offers the passkeys it holds for the site (usernameless sign-in).
    options = generate_authentication_options(rp_id=RP_ID, user_verification=UserVerificationRequirement.REQUIRED)
    session["login_challenge"] = bytes_to_base64url(options.challenge)
    return json.loads(options_to_json(options))


@passkeys.post("/login/verify")
def login_verify():
    challenge = session.pop("login_challenge", None)
    credential = current_app.config["CREDENTIALS"].get(request.json.get("id"))
    if challenge is None or credential is None:
        return {"error": "unknown sign-in or passkey"}, 400
    if request.json["response"].get("userHandle") != credential["user_id"]:
        return {"error": "the passkey belongs to another account"}, 400
    try:
        verified = verify_authentication_response(
            credential=request.json, expected_challenge=base64url_to_bytes(challenge), expected_rp_id=RP_ID,
            expected_origin=ORIGIN, credential_public_key=credential["public_key"],
            credential_current_sign_count=credential["sign_count"], require_user_verification=True)
    except InvalidAuthenticationResponse as error:
        return {"error": str(error)}, 400
    credential["sign_count"] = verified.new_sign_count
    session["user"] = current_app.config["USERS"][credential["user_id"]]
    return {"user": session["user"]}
