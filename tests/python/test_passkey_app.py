"""A passkey-first relying party that nobody here wrote, django-allauth's MFA
(fido2 underneath), driven through Django's test client with its default
settings, passkey login switched on: registration of a passwordless
(discoverable) key, usernameless sign-in in which allauth finds the user by
the response's userHandle, and a second registration of the same key refused
through the exclude list allauth sends."""

from __future__ import annotations

import json

import pytest

django = pytest.importorskip("django")
pytest.importorskip("allauth")

from django.conf import settings  # noqa: E402

import quillet_webauthn  # noqa: E402

ORIGIN = "https://example.com"
PASSWORD = "correct horse battery staple"

if not settings.configured:
    settings.configure(
        SECRET_KEY="passkey-app-test", ALLOWED_HOSTS=["example.com"], ROOT_URLCONF=__name__,
        INSTALLED_APPS=["django.contrib.auth", "django.contrib.contenttypes", "django.contrib.sessions",
                        "django.contrib.messages", "allauth", "allauth.account", "allauth.mfa"],
        MIDDLEWARE=["django.contrib.sessions.middleware.SessionMiddleware",
                    "django.contrib.auth.middleware.AuthenticationMiddleware",
                    "django.contrib.messages.middleware.MessageMiddleware",
                    "allauth.account.middleware.AccountMiddleware"],
        DATABASES={"default": {"ENGINE": "django.db.backends.sqlite3", "NAME": ":memory:"}},
        TEMPLATES=[{"BACKEND": "django.template.backends.django.DjangoTemplates", "APP_DIRS": True,
                    "OPTIONS": {"context_processors": ["django.template.context_processors.request",
                                                       "django.contrib.auth.context_processors.auth",
                                                       "django.contrib.messages.context_processors.messages"]}}],
        AUTHENTICATION_BACKENDS=["allauth.account.auth_backends.AuthenticationBackend"],
        # The two switches that turn passkeys on; everything else is allauth's default.
        MFA_SUPPORTED_TYPES=["webauthn"], MFA_PASSKEY_LOGIN_ENABLED=True,
        PASSWORD_HASHERS=["django.contrib.auth.hashers.MD5PasswordHasher"],  # fast, for a test's password
    )
    django.setup()

from django.contrib.auth import get_user_model  # noqa: E402
from django.core.management import call_command  # noqa: E402
from django.test import Client  # noqa: E402
from django.test.utils import setup_test_environment  # noqa: E402
from django.urls import include, path  # noqa: E402

urlpatterns = [path("accounts/", include("allauth.urls"))]


@pytest.fixture(scope="module")
def database():
    setup_test_environment()  # responses keep their template context
    call_command("migrate", verbosity=0)


@pytest.fixture
def alice(database):
    get_user_model().objects.filter(username="alice").delete()
    return get_user_model().objects.create_user("alice", "alice@example.com", PASSWORD)


@pytest.fixture
def browser(alice):
    client = Client(HTTP_HOST="example.com")
    signed_in = client.post("/accounts/login/", {"login": "alice", "password": PASSWORD}, secure=True)
    # Adding a key asks for the password again, as allauth does by default.
    confirmed = client.post("/accounts/reauthenticate/", {"password": PASSWORD}, secure=True)
    assert signed_in.status_code == confirmed.status_code == 302
    return client


def passwordless(creation_options):
    """What allauth's page script does to the options when "Passwordless" is ticked."""
    selection = creation_options["publicKey"]["authenticatorSelection"]
    selection.update(residentKey="required", requireResidentKey=True, userVerification="required")
    return creation_options


def add_passkey(browser):
    page = browser.get("/accounts/2fa/webauthn/add/", secure=True)
    credential = quillet_webauthn.register(passwordless(page.context["js_data"]["creation_options"]), ORIGIN)
    added = browser.post("/accounts/2fa/webauthn/add/",
                         {"name": "laptop", "passwordless": "on", "credential": json.dumps(credential)}, secure=True)
    assert added.status_code == 302, added.context["form"].errors if added.context else added
    return credential


def test_a_passwordless_key_is_registered_as_discoverable(webauthn_platform, browser, alice):
    credential = add_passkey(browser)
    [key] = alice.authenticator_set.all()
    assert key.wrap().is_passwordless is True  # allauth reads credProps.rk
    [held] = webauthn_platform.credentials()
    assert (held["resident"], held["user_handle"]) == (True, str(alice.pk).encode())
    assert credential["clientExtensionResults"] == {"credProps": {"rk": True}}


def test_usernameless_sign_in_finds_the_user_by_user_handle(webauthn_platform, browser, alice):
    add_passkey(browser)
    stranger = Client(HTTP_HOST="example.com")
    options = stranger.get("/accounts/2fa/webauthn/login/", HTTP_ACCEPT="application/json", secure=True).json()
    assert options["request_options"]["publicKey"].get("allowCredentials", []) == []
    credential = quillet_webauthn.authenticate(options["request_options"], ORIGIN)
    signed_in = stranger.post("/accounts/2fa/webauthn/login/", {"credential": json.dumps(credential)}, secure=True)
    assert signed_in.status_code == 302 and signed_in.url != "/accounts/login/"
    assert stranger.session["_auth_user_id"] == str(alice.pk)


def test_the_same_key_cannot_be_registered_twice(webauthn_platform, browser, alice):
    add_passkey(browser)
    webauthn_platform.remove_authenticator("usb-2")  # else the dialog offers the key that holds none
    page = browser.get("/accounts/2fa/webauthn/add/", secure=True)
    with pytest.raises(quillet_webauthn.CredentialExistsError):
        quillet_webauthn.register(passwordless(page.context["js_data"]["creation_options"]), ORIGIN)
    assert len(webauthn_platform.credentials()) == 1 and alice.authenticator_set.count() == 1
