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

#: Both authenticators every case starts with, as WebDriver adds them: the
#: platform authenticator and a USB security key, like the kit's virtual
#: platform after reset(), CTAP 2.1 with its extensions. WebDriver gives a
#: CTAP 2.1 authenticator credProtect only with "credBlob": the platform
#: authenticator gets it too, which no case here asks for.
AUTHENTICATORS = {
    "internal": {"protocol": "ctap2_1", "transport": "internal", "hasResidentKey": True,
                 "hasUserVerification": True, "isUserVerified": True, "isUserConsenting": True,
                 "extensions": ["prf", "credBlob"]},
    "usb": {"protocol": "ctap2_1", "transport": "usb", "hasResidentKey": True,
            "hasUserVerification": True, "isUserVerified": True, "isUserConsenting": True,
            "extensions": ["prf", "largeBlob", "credBlob", "minPinLength"]},
}

_PAGE = b"<!doctype html><title>relying party</title>"

# One ceremony: the options parsed as a browser's binding parses them, then
# create() or get(); either the credential's JSON or the error comes back.
_CEREMONY = """
const [kind, options, done] = arguments;
if (!isSecureContext) {
  done({error: {name: "(no WebAuthn API: not a secure context)", message: location.origin}});
  return;
}
(async () => {
  try {
    const publicKey = kind === "create"
      ? PublicKeyCredential.parseCreationOptionsFromJSON(options)
      : PublicKeyCredential.parseRequestOptionsFromJSON(options);
    const credential = await navigator.credentials[kind]({publicKey});
    done({credential: credential.toJSON()});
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
        if self.path.startswith("/.well-known/"):  # no related origins
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(_PAGE)))
        self.end_headers()
        self.wfile.write(_PAGE)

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
        """These authenticators (AUTHENTICATORS' names) anew, without credentials."""
        for authenticator in self.authenticators.values():
            self.driver.execute("removeVirtualAuthenticator", {"authenticatorId": authenticator})
        self.authenticators = {
            name: self.driver.execute("addVirtualAuthenticator", dict(AUTHENTICATORS[name]))["value"]
            for name in names}

    def credentials(self, name: str) -> list[dict]:
        return self.driver.execute("getCredentials", {"authenticatorId": self.authenticators[name]})["value"]

    def ceremony(self, kind: str, options: dict) -> Outcome:
        """create() or get() on the open page."""
        answer = self.driver.execute_async_script(_CEREMONY, kind, options)
        if "error" in answer:
            return Outcome(error=answer["error"]["name"], message=answer["error"]["message"])
        return Outcome(credential=answer["credential"])


@contextmanager
def chromium(https_hosts: Iterable[str]) -> Iterator[Chromium]:
    """Chromium with pages on http (localhost) and https (`https_hosts`)."""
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
                             '--host-resolver-rules=MAP * 127.0.0.1, EXCLUDE localhost',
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
