"""A relying party's passkey endpoints in FastAPI with py_webauthn: sign-up
and usernameless sign-in, JSON options out, the browser's JSON response in,
the challenge held in the session (Starlette's signed cookie) between the two."""

from __future__ import annotations

import json
import secrets
from typing import Any

from fastapi import Body, FastAPI, HTTPException, Request
from starlette.middleware.sessions import SessionMiddleware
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
ORIGIN = "http://localhost:8000"  # what `fastapi dev` serves, named as a browser names it


def create_app() -> FastAPI:
    app = FastAPI()
    app.add_middleware(SessionMiddleware, secret_key=secrets.token_hex(32))
    app.state.users = {}        # user id (base64url) -> user name
    app.state.credentials = {}  # credential id (base64url) -> its public key, sign count and user id

    @app.post("/register/options")
    def register_options(request: Request, username: str = Body(embed=True)) -> dict[str, Any]:
        user_id = secrets.token_bytes(16)
        options = generate_registration_options(
            rp_id=RP_ID, rp_name="Example", user_name=username, user_id=user_id,
            authenticator_selection=AuthenticatorSelectionCriteria(
                resident_key=ResidentKeyRequirement.REQUIRED,
                user_verification=UserVerificationRequirement.REQUIRED))
        request.session["registration"] = {"challenge": bytes_to_base64url(options.challenge),
                                           "user_id": bytes_to_base64url(user_id), "username": username}
        return json.loads(options_to_json(options))

    @app.post("/register/verify")
    def register_verify(request: Request, credential: dict[str, Any] = Body()) -> dict[str, str]:
        pending = request.session.pop("registration", None)  # a challenge is good for one response
        if pending is None:
            raise HTTPException(400, "no registration in progress")
        try:
            verified = verify_registration_response(
                credential=credential, expected_challenge=base64url_to_bytes(pending["challenge"]),
                expected_rp_id=RP_ID, expected_origin=ORIGIN, require_user_verification=True)
        except InvalidRegistrationResponse as error:
            raise HTTPException(400, str(error)) from error
        app.state.users[pending["user_id"]] = pending["username"]
        app.state.credentials[bytes_to_base64url(verified.credential_id)] = {
            "public_key": verified.credential_public_key, "sign_count": verified.sign_count,
            "user_id": pending["user_id"]}
        return {"registered": pending["username"]}

    @app.post("/login/options")
    def login_options(request: Request) -> dict[str, Any]:
        # No allow list: the browser offers the passkeys it holds for the site (usernameless sign-in).
        options = generate_authentication_options(rp_id=RP_ID,
                                                  user_verification=UserVerificationRequirement.REQUIRED)
        request.session["login_challenge"] = bytes_to_base64url(options.challenge)
        return json.loads(options_to_json(options))

    @app.post("/login/verify")
    def login_verify(request: Request, credential: dict[str, Any] = Body()) -> dict[str, str]:
        challenge = request.session.pop("login_challenge", None)
        stored = app.state.credentials.get(credential.get("id"))
        if challenge is None or stored is None:
            raise HTTPException(400, "unknown sign-in or passkey")
        if credential["response"].get("userHandle") != stored["user_id"]:
            raise HTTPException(400, "the passkey belongs to another account")
        try:
            verified = verify_authentication_response(
                credential=credential, expected_challenge=base64url_to_bytes(challenge), expected_rp_id=RP_ID,
                expected_origin=ORIGIN, credential_public_key=stored["public_key"],
                credential_current_sign_count=stored["sign_count"], require_user_verification=True)
        except InvalidAuthenticationResponse as error:
            raise HTTPException(400, str(error)) from error
        stored["sign_count"] = verified.new_sign_count
        request.session["user"] = app.state.users[stored["user_id"]]
        return {"user": request.session["user"]}

    return app
