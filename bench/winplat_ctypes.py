"""A ctypes binding of the platform libraries, as a pure-Python client reaches
webauthn.dll and friends: the records declared as Structure classes, the
functions looked up once, and the same two jobs the module does (an assertion
ceremony and the status report), for comparison with the module."""

import ctypes
import hashlib
import pathlib
from ctypes import POINTER, byref, c_int, c_int32, c_uint8, c_uint16, c_uint32, c_void_p

import _webauthn

DWORD = c_uint32
BOOL = c_int32
HRESULT = c_int32
PBYTE = POINTER(c_uint8)
LPCWSTR = POINTER(c_uint16)  # UTF-16 code units, whatever the host's wchar_t is
HANDLE = c_void_p

LIBS = pathlib.Path(_webauthn.__file__).parent / "_webauthn.libs"


def load(name):
    # The libraries _webauthn already has loaded: the same instance.
    return ctypes.CDLL(str(LIBS / f"lib{name}.so"))


def wide(text):
    """A terminated UTF-16 buffer, kept alive by the caller."""
    units = text.encode("utf-16-le") + b"\0\0"
    return (c_uint16 * (len(units) // 2)).from_buffer_copy(units)


class GUID(ctypes.Structure):
    _fields_ = [("Data1", c_uint32), ("Data2", c_uint16), ("Data3", c_uint16), ("Data4", c_uint8 * 8)]


class WEBAUTHN_CLIENT_DATA(ctypes.Structure):
    _fields_ = [("dwVersion", DWORD), ("cbClientDataJSON", DWORD), ("pbClientDataJSON", PBYTE),
                ("pwszHashAlgId", LPCWSTR)]


class WEBAUTHN_CREDENTIAL(ctypes.Structure):
    _fields_ = [("dwVersion", DWORD), ("cbId", DWORD), ("pbId", PBYTE), ("pwszCredentialType", LPCWSTR)]


class WEBAUTHN_CREDENTIALS(ctypes.Structure):
    _fields_ = [("cCredentials", DWORD), ("pCredentials", POINTER(WEBAUTHN_CREDENTIAL))]


class WEBAUTHN_EXTENSIONS(ctypes.Structure):
    _fields_ = [("cExtensions", DWORD), ("pExtensions", c_void_p)]


class WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS(ctypes.Structure):
    _fields_ = [
        ("dwVersion", DWORD), ("dwTimeoutMilliseconds", DWORD), ("CredentialList", WEBAUTHN_CREDENTIALS),
        ("Extensions", WEBAUTHN_EXTENSIONS), ("dwAuthenticatorAttachment", DWORD),
        ("dwUserVerificationRequirement", DWORD), ("dwFlags", DWORD),
        ("pwszU2fAppId", LPCWSTR), ("pbU2fAppId", POINTER(BOOL)),                       # 2
        ("pCancellationId", POINTER(GUID)),                                             # 3
        ("pAllowCredentialList", c_void_p),                                             # 4
        ("dwCredLargeBlobOperation", DWORD), ("cbCredLargeBlob", DWORD), ("pbCredLargeBlob", PBYTE),  # 5
        ("pHmacSecretSaltValues", c_void_p), ("bBrowserInPrivateMode", BOOL),           # 6
        ("pLinkedDevice", c_void_p), ("bAutoFill", BOOL), ("cbJsonExt", DWORD), ("pbJsonExt", PBYTE),  # 7
        ("cCredentialHints", DWORD), ("ppwszCredentialHints", POINTER(LPCWSTR)),        # 8
        ("pwszRemoteWebOrigin", LPCWSTR), ("cbPublicKeyCredentialRequestOptionsJSON", DWORD),  # 9
        ("pbPublicKeyCredentialRequestOptionsJSON", PBYTE), ("cbAuthenticatorId", DWORD),
        ("pbAuthenticatorId", PBYTE),
    ]


class WEBAUTHN_ASSERTION(ctypes.Structure):
    _fields_ = [
        ("dwVersion", DWORD), ("cbAuthenticatorData", DWORD), ("pbAuthenticatorData", PBYTE),
        ("cbSignature", DWORD), ("pbSignature", PBYTE), ("Credential", WEBAUTHN_CREDENTIAL),
        ("cbUserId", DWORD), ("pbUserId", PBYTE),
        ("Extensions", WEBAUTHN_EXTENSIONS),                                            # 2
        ("cbCredLargeBlob", DWORD), ("pbCredLargeBlob", PBYTE), ("dwCredLargeBlobStatus", DWORD),  # 3
        ("pHmacSecret", c_void_p),                                                      # 4
        ("dwUsedTransport", DWORD),                                                     # 5
        ("cbUnsignedExtensionOutputs", DWORD), ("pbUnsignedExtensionOutputs", PBYTE),   # 6
    ]


class BLUETOOTH_FIND_RADIO_PARAMS(ctypes.Structure):
    _fields_ = [("dwSize", DWORD)]


class KeyCredentialManagerInfo(ctypes.Structure):
    _fields_ = [("containerId", GUID)]


def declare(library, name, restype, *argtypes):
    function = getattr(library, name)
    function.restype = restype
    function.argtypes = list(argtypes)
    return function


webauthn = load("webauthn")
keycredmgr = load("keycredmgr")
bthprops = load("bthprops")
kernel32 = load("kernel32")
ole32 = load("ole32")

WebAuthNGetApiVersionNumber = declare(webauthn, "WebAuthNGetApiVersionNumber", DWORD)
WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable = declare(
    webauthn, "WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable", HRESULT, POINTER(BOOL))
WebAuthNGetCancellationId = declare(webauthn, "WebAuthNGetCancellationId", HRESULT, POINTER(GUID))
WebAuthNAuthenticatorGetAssertion = declare(
    webauthn, "WebAuthNAuthenticatorGetAssertion", HRESULT, c_void_p, LPCWSTR, POINTER(WEBAUTHN_CLIENT_DATA),
    POINTER(WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS), POINTER(POINTER(WEBAUTHN_ASSERTION)))
WebAuthNFreeAssertion = declare(webauthn, "WebAuthNFreeAssertion", None, POINTER(WEBAUTHN_ASSERTION))
KeyCredentialManagerGetOperationErrorStates = declare(
    keycredmgr, "KeyCredentialManagerGetOperationErrorStates", HRESULT, c_int, POINTER(BOOL), POINTER(DWORD))
KeyCredentialManagerGetInformation = declare(
    keycredmgr, "KeyCredentialManagerGetInformation", HRESULT, POINTER(POINTER(KeyCredentialManagerInfo)))
KeyCredentialManagerFreeInformation = declare(
    keycredmgr, "KeyCredentialManagerFreeInformation", None, POINTER(KeyCredentialManagerInfo))
BluetoothFindFirstRadio = declare(
    bthprops, "BluetoothFindFirstRadio", HANDLE, POINTER(BLUETOOTH_FIND_RADIO_PARAMS), POINTER(HANDLE))
BluetoothFindRadioClose = declare(bthprops, "BluetoothFindRadioClose", BOOL, HANDLE)
CloseHandle = declare(kernel32, "CloseHandle", BOOL, HANDLE)
LoadLibraryW = declare(kernel32, "LoadLibraryW", c_void_p, LPCWSTR)
GetProcAddress = declare(kernel32, "GetProcAddress", c_void_p, c_void_p, ctypes.c_char_p)
FreeLibrary = declare(kernel32, "FreeLibrary", BOOL, c_void_p)
WideCharToMultiByte = declare(kernel32, "WideCharToMultiByte", c_int, c_uint32, DWORD, LPCWSTR, c_int,
                              ctypes.c_char_p, c_int, ctypes.c_char_p, POINTER(BOOL))
StringFromGUID2 = declare(ole32, "StringFromGUID2", c_int, POINTER(GUID), LPCWSTR, c_int)

WinHttpOpen_t = ctypes.CFUNCTYPE(c_void_p, LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD)
WinHttpConnect_t = ctypes.CFUNCTYPE(c_void_p, c_void_p, LPCWSTR, c_uint16, DWORD)
WinHttpCloseHandle_t = ctypes.CFUNCTYPE(BOOL, c_void_p)

SHA_256 = wide("SHA-256")
PUBLIC_KEY = wide("public-key")
WINHTTP = wide("winhttp.dll")
AGENT = wide("quillet/check")
HOST = wide("www.microsoft.com")
ERROR_STATE_NAMES = ["DeviceJoinFailure", "TokenFailure", "CertificateFailure", "RemoteSessionFailure",
                     "PolicyFailure", "HardwareFailure", "PinExistsFailure"]


def byte_array(data):
    """A sequence of ints as a C array (None for an empty one), as ctypes clients pass bytes."""
    data = bytes(data)
    return (c_uint8 * len(data)).from_buffer_copy(data) if data else None


def get_assertion(window, rp_id, credential_id, challenge, hint=""):
    """The module's get_assertion, done through ctypes."""
    rp_id_wide = wide(rp_id)
    challenge_bytes = byte_array(challenge)
    credential_bytes = byte_array(credential_id)
    client_data = WEBAUTHN_CLIENT_DATA(1, len(challenge), ctypes.cast(challenge_bytes, PBYTE), SHA_256)
    allowed = WEBAUTHN_CREDENTIAL(1, len(credential_id), ctypes.cast(credential_bytes, PBYTE), PUBLIC_KEY)
    options = WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS()
    options.dwVersion = 9
    options.dwTimeoutMilliseconds = 120000
    options.CredentialList = WEBAUTHN_CREDENTIALS(1, ctypes.pointer(allowed))
    options.dwUserVerificationRequirement = 1
    cancellation = GUID()
    if WebAuthNGetCancellationId(byref(cancellation)) >= 0:
        options.pCancellationId = ctypes.pointer(cancellation)
    if hint:
        hint_wide = wide(hint)
        options.cCredentialHints = 1
        options.ppwszCredentialHints = (LPCWSTR * 1)(ctypes.cast(hint_wide, LPCWSTR))
    record = POINTER(WEBAUTHN_ASSERTION)()
    result = WebAuthNAuthenticatorGetAssertion(window, ctypes.cast(rp_id_wide, LPCWSTR), byref(client_data),
                                               byref(options), byref(record))
    if result < 0:
        raise RuntimeError(f"WebAuthNAuthenticatorGetAssertion failed with HRESULT: {result}")
    try:
        assertion = record.contents
        signature = list(ctypes.string_at(assertion.pbSignature, assertion.cbSignature)) if assertion.cbSignature else []
        authenticator_data = (list(ctypes.string_at(assertion.pbAuthenticatorData, assertion.cbAuthenticatorData))
                              if assertion.cbAuthenticatorData else [])
    finally:
        WebAuthNFreeAssertion(record)
    return {"signature": signature, "authenticator_data": authenticator_data}


def network_available():
    module = LoadLibraryW(ctypes.cast(WINHTTP, LPCWSTR))
    if not module:
        return False
    try:
        addresses = [GetProcAddress(module, name) for name in (b"WinHttpOpen", b"WinHttpConnect", b"WinHttpCloseHandle")]
        if not all(addresses):
            return False
        open_, connect, close = (kind(address) for kind, address in
                                 zip((WinHttpOpen_t, WinHttpConnect_t, WinHttpCloseHandle_t), addresses))
        session = open_(ctypes.cast(AGENT, LPCWSTR), 0, None, None, 0)
        if not session:
            return False
        try:
            connection = connect(session, ctypes.cast(HOST, LPCWSTR), 443, 0)
            if connection:
                close(connection)
            return bool(connection)
        finally:
            close(session)
    finally:
        FreeLibrary(module)


def container():
    information = POINTER(KeyCredentialManagerInfo)()
    if KeyCredentialManagerGetInformation(byref(information)) < 0 or not information:
        return None
    try:
        text = (c_uint16 * 40)()
        utf8 = ctypes.create_string_buffer(80)
        StringFromGUID2(byref(information.contents.containerId), ctypes.cast(text, LPCWSTR), 40)
        WideCharToMultiByte(65001, 0, ctypes.cast(text, LPCWSTR), -1, utf8, 80, None, None)
        return utf8.value.decode()
    finally:
        KeyCredentialManagerFreeInformation(information)


def get_platform_status():
    """The module's get_platform_status, done through ctypes."""
    status = {"api_version": c_int32(WebAuthNGetApiVersionNumber()).value}
    available = BOOL(0)
    WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable(byref(available))
    status["platform_available"] = bool(available.value)
    ready, flags = BOOL(0), DWORD(0)
    result = KeyCredentialManagerGetOperationErrorStates(0, byref(ready), byref(flags))
    status["ngc_ready"] = result >= 0 and bool(ready.value)
    status["ngc_error_flags"] = c_int32(flags.value).value
    status["ngc_errors"] = [name for bit, name in enumerate(ERROR_STATE_NAMES) if flags.value & (1 << bit)]
    radio = HANDLE()
    search = BluetoothFindFirstRadio(byref(BLUETOOTH_FIND_RADIO_PARAMS(4)), byref(radio))
    status["bluetooth_available"] = bool(search)
    if search:
        CloseHandle(radio)
        BluetoothFindRadioClose(search)
    status["network_available"] = network_available()
    status["ngc_container"] = container()
    return status


def client_data_hash(challenge):
    return hashlib.sha256(bytes(challenge)).digest()
