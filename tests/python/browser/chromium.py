"""Headless Chromium as a WebAuthn client: pages of any origin served from
this process on 127.0.0.1, WebDriver virtual authenticators, and a ceremony
that runs a relying party's JSON options through
`PublicKeyCredential.parse*OptionsFromJSON` and `navigator.credentials`,
answering `toJSON()` of the credential or the error's name and message.

Hosts other than localhost reach the local servers through Chromium's host
resolver rules; https pages get a certificate made here for every host a
test uses, which Chromium trusts by its key (a page with a certificate error
may not use WebAuthn at all)."""

from __future__ import annotations

import base64
import datetime
import http.server
import os
import shutil
import ssl
import tempfile
import threading
from collections.abc import Iterable, Iterator
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

BROWSER = "chromium"
DRIVER = "chromedriver"

_VERIFYING = {"hasResidentKey": True, "hasUserVerification": True, "isUserVerified": True, "isUserConsenting": True}
#: WebDriver's extension capabilities (ChromeDriver takes them as this list;
#: its `hasPrf`-style booleans are ignored). All but "prf" need CTAP 2.1, and
#: Chromium's authenticator has credProtect only together with "credBlob".
EXTENSIONS = ["largeBlob", "credBlob", "minPinLength", "prf"]

#: The authenticators cases start with, as WebDriver adds them. "internal"
#: and "usb" are the platform authenticator and the USB security key of the
#: kit's virtual platform after reset(), CTAP 2.1 with their extensions
#: (the platform authenticator gets credProtect, which it has, only with
#: "credBlob", which no case asks of it); "... 2.0" are CTAP 2.0 ones
#: without extensions; the others have the extensions their names say.
AUTHENTICATORS = {
    "internal": {"protocol": "ctap2_1", "transport": "internal", **_VERIFYING, "extensions": ["prf", "credBlob"]},
    "usb": {"protocol": "ctap2_1", "transport": "usb", **_VERIFYING,
            "extensions": ["prf", "largeBlob", "credBlob", "minPinLength"]},
    "internal 2.0": {"protocol": "ctap2", "transport": "internal", **_VERIFYING},
    "usb 2.0": {"protocol": "ctap2", "transport": "usb", **_VERIFYING},
    "internal+extensions": {"protocol": "ctap2_1", "transport": "internal", **_VERIFYING, "extensions": EXTENSIONS},
    "usb+extensions": {"protocol": "ctap2_1", "transport": "usb", **_VERIFYING, "extensions": EXTENSIONS},
    "usb+prf": {"protocol": "ctap2", "transport": "usb", **_VERIFYING, "extensions": ["prf"]},
    # A security key the user does not touch: the dialog's other choice.
    "usb untouched": {"protocol": "ctap2", "transport": "usb", **_VERIFYING, "isUserConsenting": False},
    "u2f": {"protocol": "ctap1/u2f", "transport": "usb", "hasResidentKey": False, "hasUserVerification": False,
            "isUserVerified": False, "isUserConsenting": True},
}

#: `/.well-known/webauthn` documents by host, served on https as a relying
#: party publishes them (a host without one answers 404).
WELL_KNOWN: dict[str, bytes] = {}

_PAGE = b"<!doctype html><title>relying party</title>"

# One ceremony: the options parsed as a browser's binding parses them, then
# create() or get(); either the credential's JSON or the error comes back.
_CEREMONY = """
const [kind, options, mediation, done] = arguments;
if (!isSecureContext) {
  done({error: {name: "(no WebAuthn API: not a secure context)", message: location.origin}});
  return;
}
(async () => {
  try {
    const publicKey = kind === "create"
      ? PublicKeyCredential.parseCreationOptionsFromJSON(options)
      : PublicKeyCredential.parseRequestOptionsFromJSON(options);
    const credential = await navigator.credentials[kind](mediation ? {publicKey, mediation} : {publicKey});
    done({credential: credential.toJSON()});
  } catch (error) {
    done({error: {name: error.name, message: String(error.message)}});
  }
})();
"""

_STATIC_CALL = """
const [method, args, done] = arguments;
(async () => {
  try {
    const value = await PublicKeyCredential[method](...args);
    done({value: value === undefined ? null : value});
  } catch (error) {
    done({error: {name: error.name, message: String(error.message)}});
  }
})();
"""


def missing() -> str | None:
    """What is missing to run Chromium here, or None."""
    absent = [name for name in (BROWSER, DRIVER) if shutil.which(name) is None]
    try:
        import selenium  # noqa: F401
    except ImportError:
        absent.append("selenium")
    if not absent:
        return None
    return (f"no {', '.join(absent)}: install Debian's chromium and chromium-driver (scripts/setup.sh does) and "
            "selenium from requirements-dev.txt")


class _Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self) -> None:
        if self.path.startswith("/.well-known/"):
            document = WELL_KNOWN.get(self.headers.get("Host", "").rsplit(":", 1)[0])
            if self.path != "/.well-known/webauthn" or document is None:
                self.send_error(404)
                return
            self._send("application/json", document)
            return
        self._send("text/html; charset=utf-8", _PAGE)

    def _send(self, content_type: str, body: bytes) -> None:
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format: str, *args: object) -> None:
        pass


@contextmanager
def _server(context: ssl.SSLContext | None = None) -> Iterator[int]:
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Page)
    if context is not None:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield server.server_address[1]
    finally:
        server.shutdown()
        server.server_close()


def _certificate(hosts: Iterable[str], directory: Path) -> tuple[ssl.SSLContext, str]:
    """A TLS context for these hosts, and the base64 SHA-256 of its key
    (the SubjectPublicKeyInfo) that Chromium is told to trust."""
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "relying party under test")])
    now = datetime.datetime.now(datetime.timezone.utc)
    certificate = (
        x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=7))
        .add_extension(x509.SubjectAlternativeName([x509.DNSName(host) for host in hosts]), critical=False)
        .sign(key, hashes.SHA256()))
    (directory / "cert.pem").write_bytes(certificate.public_bytes(serialization.Encoding.PEM))
    (directory / "key.pem").write_bytes(key.private_bytes(serialization.Encoding.PEM,
                                                          serialization.PrivateFormat.PKCS8,
                                                          serialization.NoEncryption()))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(directory / "cert.pem", directory / "key.pem")
    spki = key.public_key().public_bytes(serialization.Encoding.DER,
                                         serialization.PublicFormat.SubjectPublicKeyInfo)
    digest = hashes.Hash(hashes.SHA256())
    digest.update(spki)
    return context, base64.b64encode(digest.finalize()).decode()


@dataclass
class Outcome:
    """A ceremony's result: the credential's JSON, or the exception's name."""

    credential: dict | None = None
    error: str | None = None
    message: str = ""

    def __repr__(self) -> str:
        return f"error {self.error}: {self.message}" if self.error else "credential"


class Chromium:
    """One headless Chromium with its WebDriver session, for a whole suite."""

    def __init__(self, driver, http_port: int, https_port: int) -> None:
        self.driver = driver
        self.http_port = http_port
        self.https_port = https_port
        self._url = ""
        self._origin = ""
        self.authenticators: dict[str, str] = {}

    def origin(self, scheme_and_host: str) -> str:
        """The origin a page of this scheme and host has here (the server's port added)."""
        scheme = scheme_and_host.split(":", 1)[0]
        return f"{scheme_and_host}:{self.https_port if scheme == 'https' else self.http_port}"

    def open(self, url: str) -> str:
        """Opens a page at `url` (scheme, host, port) and returns its origin
        as the page has it (`location.origin`)."""
        if url != self._url:
            self.driver.get(url + "/")
            self._url = url
            self._origin = self.driver.execute_script("return location.origin")
        return self._origin

    def fresh_authenticators(self, names: Iterable[str]) -> None:
        """These authenticators (AUTHENTICATORS' names) anew, without
        credentials. A second one of a kind is named with a suffix after "#"
        ("usb#2")."""
        for authenticator in self.authenticators.values():
            self.driver.execute("removeVirtualAuthenticator", {"authenticatorId": authenticator})
        self.authenticators = {
            name: self.driver.execute("addVirtualAuthenticator", dict(AUTHENTICATORS[name.split("#")[0]]))["value"]
            for name in names}

    def credentials(self, name: str) -> list[dict]:
        return self.driver.execute("getCredentials", {"authenticatorId": self.authenticators[name]})["value"]

    def add_credential(self, name: str, credential: dict) -> None:
        """WebDriver's Add Credential on the authenticator `name`."""
        self.driver.execute("addCredential", {"authenticatorId": self.authenticators[name], **credential})

    def call(self, method: str, *arguments: object) -> Outcome:
        """`PublicKeyCredential[method](...arguments)` on the open page: what
        its promise resolves to (in `credential`), or the error."""
        answer = self.driver.execute_async_script(_STATIC_CALL, method, list(arguments))
        if "error" in answer:
            return Outcome(error=answer["error"]["name"], message=answer["error"]["message"])
        return Outcome(credential=answer["value"])

    def ceremony(self, kind: str, options: dict, mediation: str | None = None) -> Outcome:
        """create() or get() on the open page (with this `mediation`, if any)."""
        answer = self.driver.execute_async_script(_CEREMONY, kind, options, mediation)
        if "error" in answer:
            return Outcome(error=answer["error"]["name"], message=answer["error"]["message"])
        return Outcome(credential=answer["credential"])


@contextmanager
def chromium(https_hosts: Iterable[str], relying_parties: Iterable[str] = ()) -> Iterator[Chromium]:
    """Chromium with pages on http (localhost) and https (`https_hosts`).
    For `relying_parties` (among the hosts), Chromium's fetch of
    https://HOST/.well-known/webauthn (port 443) reaches the https server."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    with tempfile.TemporaryDirectory(prefix="webauthn-chromium-") as directory:
        context, spki = _certificate(https_hosts, Path(directory))
        with _server() as http_port, _server(context) as https_port:
            options = webdriver.ChromeOptions()
            options.binary_location = shutil.which(BROWSER) or BROWSER
            for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                             "--no-first-run", "--disable-extensions", "--disable-background-networking",
                             f"--user-data-dir={directory}/profile",
                             # Every host is this machine; localhost stays localhost.
                             "--host-resolver-rules=" + ", ".join(
                                 [f"MAP {host}:443 127.0.0.1:{https_port}" for host in relying_parties]
                                 + ["MAP * 127.0.0.1", "EXCLUDE localhost"]),
                             f"--ignore-certificate-errors-spki-list={spki}"):
                options.add_argument(argument)
            # The sanitized test run preloads its runtimes into Python: not into the browser.
            environment = {key: value for key, value in os.environ.items()
                           if key not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "PYTHONMALLOC")}
            service = Service(executable_path=shutil.which(DRIVER), env=environment)
            driver = webdriver.Chrome(service=service, options=options)
            try:
                driver.set_script_timeout(30)
                yield Chromium(driver, http_port, https_port)
            finally:
                driver.quit()
