"""make_credential and get_assertion through the real module: what the
platform receives, how its answers map into the result dictionaries, and how
failures surface."""

import pytest

CANCELLED = 0x800704C7
CANCELLED_SIGNED = -2147023673
RP = "login.example.com"


def only_call(platform, function):
    calls = platform.calls(function)
    assert len(calls) == 1, [c["function"] for c in platform.calls()]
    return calls[0]["fields"]


@pytest.fixture
def registered(platform, webauthn):
    """A credential of user 'alice' at RP, with the log emptied afterwards."""
    result = webauthn.make_credential(RP, "alice")
    platform.clear_calls()
    return result["credential_id"]


# --- what make_credential sends ---------------------------------------------------------------

def test_make_credential_request_records(platform, webauthn):
    webauthn.make_credential(RP, "alice")
    fields = only_call(platform, "WebAuthNAuthenticatorMakeCredential")
    assert fields["hWnd"] != 0
    assert fields["pRpInformation"] == {"dwVersion": 1, "pwszId": RP, "pwszName": "Quillet", "pwszIcon": None}
    user = fields["pUserInformation"]
    assert (user["dwVersion"], user["cbId"], user["pbId"]) == (1, 5, b"alice")
    assert (user["pwszName"], user["pwszDisplayName"], user["pwszIcon"]) == ("alice", "alice", None)
    assert fields["pPubKeyCredParams"] == {
        "cCredentialParameters": 1,
        "pCredentialParameters": [{"dwVersion": 1, "pwszCredentialType": "public-key", "lAlg": -7}],
    }
    assert fields["pWebAuthNClientData"] == {
        "dwVersion": 1, "cbClientDataJSON": 32, "pbClientDataJSON": b"\xee" * 32, "pwszHashAlgId": "SHA-256",
    }
    options = fields["pWebAuthNMakeCredentialOptions"]
    expected = {
        "dwVersion": 9, "dwTimeoutMilliseconds": 120000, "dwAuthenticatorAttachment": 0,
        "bRequireResidentKey": 0, "dwUserVerificationRequirement": 1, "dwAttestationConveyancePreference": 3,
        "dwFlags": 0, "bPreferResidentKey": 0, "dwEnterpriseAttestation": 0, "dwLargeBlobSupport": 0,
        "bBrowserInPrivateMode": 0, "bEnablePrf": 0, "cCredentialHints": 0, "ppwszCredentialHints": None,
        "bThirdPartyPayment": 0, "pwszRemoteWebOrigin": None,
    }
    assert {key: options[key] for key in expected} == expected
    assert options["CredentialList"]["cCredentials"] == 0
    assert options["Extensions"]["cExtensions"] == 0
    assert options["pExcludeCredentialList"]["cCredentials"] == 0
    assert len(options["pCancellationId"]) == 16


@pytest.mark.parametrize(
    "user_name, user_id, name",
    [
        ("é", b"\xc3\xa9", "é"),
        ("", b"", ""),
        ("a\x00b", b"a\x00b", "a"),  # the id keeps every byte, the UTF-16 names end at the NUL
        ("\U0001f511 key", "\U0001f511 key".encode(), "\U0001f511 key"),
    ],
)
def test_user_name_becomes_id_bytes_and_names(platform, webauthn, user_name, user_id, name):
    webauthn.make_credential(RP, user_name)
    user = only_call(platform, "WebAuthNAuthenticatorMakeCredential")["pUserInformation"]
    assert user["cbId"] == len(user_id)
    assert (user["pbId"] or b"") == user_id
    assert (user["pwszName"], user["pwszDisplayName"]) == (name, name)


CEREMONIES = {
    "make_credential": ("WebAuthNAuthenticatorMakeCredential", "pWebAuthNMakeCredentialOptions"),
    "get_assertion": ("WebAuthNAuthenticatorGetAssertion", "pWebAuthNGetAssertionOptions"),
}


def run_ceremony(webauthn, ceremony, credential_id, **kwargs):
    if ceremony == "make_credential":
        return webauthn.make_credential(RP, "alice", **kwargs)
    return webauthn.get_assertion(RP, credential_id, bytearray(b"client data"), **kwargs)


@pytest.mark.parametrize("ceremony", CEREMONIES)
@pytest.mark.parametrize(
    "kwargs, count, hints",
    [({}, 0, None), ({"hint": ""}, 0, None), ({"hint": "security-key"}, 1, ["security-key"]),
     ({"hint": "not-a-known-hint é"}, 1, ["not-a-known-hint é"]),
     # Not empty, so sent; the platform reads its UTF-16 form up to the zero.
     ({"hint": "hybrid\x00x"}, 1, ["hybrid"]), ({"hint": b"\x00hybrid"}, 1, [""])],
)
def test_hint_rule(platform, webauthn, registered, ceremony, kwargs, count, hints):
    run_ceremony(webauthn, ceremony, registered, **kwargs)
    function, options_key = CEREMONIES[ceremony]
    options = only_call(platform, function)[options_key]
    assert (options["cCredentialHints"], options["ppwszCredentialHints"]) == (count, hints)


@pytest.mark.parametrize("ceremony", CEREMONIES)
def test_failed_cancellation_id_sends_request_without_one(platform, webauthn, registered, ceremony):
    platform.fail_next("WebAuthNGetCancellationId", 0x80004005)
    run_ceremony(webauthn, ceremony, registered)
    function, options_key = CEREMONIES[ceremony]
    assert only_call(platform, function)[options_key]["pCancellationId"] is None


def test_each_request_gets_a_fresh_cancellation_id(platform, webauthn, registered):
    webauthn.get_assertion(RP, registered, [120])
    webauthn.get_assertion(RP, registered, [120])
    ids = [c["fields"]["pWebAuthNGetAssertionOptions"]["pCancellationId"]
           for c in platform.calls("WebAuthNAuthenticatorGetAssertion")]
    assert len(set(ids)) == 2


# --- what get_assertion sends -----------------------------------------------------------------

def test_get_assertion_request_records(platform, webauthn, registered):
    webauthn.get_assertion(RP, registered, bytearray(b'{"type":"webauthn.get"}'))
    fields = only_call(platform, "WebAuthNAuthenticatorGetAssertion")
    assert fields["pwszRpId"] == RP
    assert fields["pWebAuthNClientData"] == {
        "dwVersion": 1, "cbClientDataJSON": 23, "pbClientDataJSON": b'{"type":"webauthn.get"}',
        "pwszHashAlgId": "SHA-256",
    }
    options = fields["pWebAuthNGetAssertionOptions"]
    expected = {
        "dwVersion": 9, "dwTimeoutMilliseconds": 120000, "dwAuthenticatorAttachment": 0,
        "dwUserVerificationRequirement": 1, "dwFlags": 0, "pwszU2fAppId": None, "pAllowCredentialList": None,
        "cCredentialHints": 0, "ppwszCredentialHints": None, "bBrowserInPrivateMode": 0, "bAutoFill": 0,
    }
    assert {key: options[key] for key in expected} == expected
    assert options["CredentialList"]["cCredentials"] == 1
    assert options["CredentialList"]["pCredentials"] == [
        {"dwVersion": 1, "cbId": len(registered), "pbId": bytes(registered), "pwszCredentialType": "public-key"}
    ]


def test_empty_challenge_and_credential_are_still_sent(platform, webauthn):
    with pytest.raises(RuntimeError):
        webauthn.get_assertion(RP, [], [])
    fields = only_call(platform, "WebAuthNAuthenticatorGetAssertion")
    assert fields["pWebAuthNClientData"]["cbClientDataJSON"] == 0
    assert fields["pWebAuthNGetAssertionOptions"]["CredentialList"]["pCredentials"][0]["cbId"] == 0


# --- how results map ------------------------------------------------------------------------------

def test_make_credential_result_keys_in_order(webauthn, platform):
    result = webauthn.make_credential(RP, "alice")
    assert list(result) == ["credential_id", "authenticator_data", "transport", "aaguid"]
    assert result["transport"] == "internal"
    assert result["aaguid"] == platform.aaguid()
    assert all(type(b) is int and 0 <= b <= 255 for b in result["credential_id"] + result["authenticator_data"])
    assert [c["credential_id"] for c in platform.credentials()] == [bytes(result["credential_id"])]


@pytest.mark.parametrize(
    "transport, name",
    [(0x10, "internal"), (0x30, "internal"), (0x21, "hybrid"), (0x01, "usb"), (0x06, "nfc"), (0x04, "ble"),
     (0x08, "unknown"), (0x00, "unknown"), (0x40, "unknown")],
)
def test_transport_names(platform, webauthn, transport, name):
    platform.set_transport(transport)
    assert webauthn.make_credential(RP, "alice")["transport"] == name


@pytest.mark.parametrize("version, name", [(1, "unknown"), (2, "unknown"), (3, "internal"), (8, "internal")])
def test_transport_needs_a_record_of_version_3(platform, webauthn, version, name):
    platform.set_attestation_version(version)
    assert webauthn.make_credential(RP, "alice")["transport"] == name
    assert not platform.misuses()


def authenticator_data(size, flags):
    data = bytearray(size)
    if size > 32:
        data[32] = flags
    for i in range(37, size):
        data[i] = i - 36
    return bytes(data)


@pytest.mark.parametrize(
    "data, aaguid",
    [
        (authenticator_data(52, 0x45), ""),
        (authenticator_data(53, 0x45), "01020304-0506-0708-090a-0b0c0d0e0f10"),
        (authenticator_data(53, 0x05), ""),
        (bytes(32) + b"\x40" + bytes(20), "00000000-0000-0000-0000-000000000000"),
        (b"", ""),
    ],
)
def test_aaguid_text(platform, webauthn, data, aaguid):
    platform.override_next_result(authenticator_data=data)
    result = webauthn.make_credential(RP, "alice")
    assert result["aaguid"] == aaguid
    assert result["authenticator_data"] == list(data)


def test_empty_results_give_empty_lists(platform, webauthn, registered):
    platform.override_next_result(credential_id=b"", authenticator_data=b"")
    assert list(webauthn.make_credential(RP, "bob").items()) == [
        ("credential_id", []), ("authenticator_data", []), ("transport", "internal"), ("aaguid", ""),
    ]
    platform.override_next_result(signature=b"", authenticator_data=b"")
    assert list(webauthn.get_assertion(RP, registered, [120]).items()) == [
        ("signature", []), ("authenticator_data", []),
    ]


def test_get_assertion_result_keys_in_order(webauthn, registered):
    result = webauthn.get_assertion(RP, registered, [120])
    assert list(result) == ["signature", "authenticator_data"]
    assert len(result["authenticator_data"]) == 37


# --- failures ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("ceremony", CEREMONIES)
@pytest.mark.parametrize("how", ["fault", "user_cancels"])
def test_cancelled_ceremony_raises_runtime_error(platform, webauthn, registered, ceremony, how):
    function = CEREMONIES[ceremony][0]
    if how == "fault":
        platform.fail_next(function, CANCELLED)
    else:
        platform.set_user_response("cancel")
    with pytest.raises(RuntimeError) as raised:
        run_ceremony(webauthn, ceremony, registered)
    assert type(raised.value) is RuntimeError
    assert str(raised.value) == f"{function} failed with HRESULT: {CANCELLED_SIGNED}"
    assert raised.value.hresult == CANCELLED
    assert not platform.misuses()
    outstanding = platform.outstanding()
    assert (outstanding["attestation_records"], outstanding["assertion_records"]) == (0, 0)


@pytest.mark.parametrize("ceremony", CEREMONIES)
@pytest.mark.parametrize("code, signed", [
    (0x80000000, -2147483648),  # the lowest failure code
    (0x80090011, -2146893807),
    (0xFFFFFFFF, -1),
])
def test_ceremony_error_carries_the_unsigned_code_beside_its_exact_text(platform, webauthn, registered, ceremony,
                                                                        code, signed):
    function = CEREMONIES[ceremony][0]
    platform.fail_next(function, code)
    with pytest.raises(RuntimeError) as raised:
        run_ceremony(webauthn, ceremony, registered)
    error = raised.value
    assert type(error) is RuntimeError
    assert error.args == (f"{function} failed with HRESULT: {signed}",)
    assert error.hresult == code and type(error.hresult) is int
    assert error.__cause__ is None and error.__context__ is None


@pytest.mark.parametrize(
    "response, code", [("fail_verification", -2146893770)],
)
def test_failed_user_verification(platform, webauthn, response, code):
    platform.set_user_response(response)
    with pytest.raises(RuntimeError, match=f"^WebAuthNAuthenticatorMakeCredential failed with HRESULT: {code}$"):
        webauthn.make_credential(RP, "alice")


def test_every_record_released_once(platform, webauthn):
    for _ in range(3):
        credential = webauthn.make_credential(RP, "alice")["credential_id"]
        webauthn.get_assertion(RP, credential, [120])
    records = {key: value for key, value in platform.outstanding().items() if key.endswith("_records")}
    assert records and set(records.values()) == {0}
    assert not platform.misuses()


def test_credential_of_another_relying_party_is_not_found(webauthn, registered):
    with pytest.raises(RuntimeError) as raised:
        webauthn.get_assertion("other.example.com", registered, [120])
    assert str(raised.value) == "WebAuthNAuthenticatorGetAssertion failed with HRESULT: -2146893807"


# The platform would read only "login.example.com" and sign for it, while a
# caller that vetted the whole text believed it asked for another party.
ZERO_BYTE_RP_IDS = [f"{RP}\x00.attacker.org", f"{RP}\x00".encode(), bytearray(b"\x00" + RP.encode()), "\x00"]


@pytest.mark.parametrize("ceremony", CEREMONIES)
@pytest.mark.parametrize("rp_id", ZERO_BYTE_RP_IDS, ids=["str-middle", "bytes-end", "bytearray-start", "only"])
def test_rp_id_with_a_zero_byte_is_refused_before_any_platform_call(platform, webauthn, registered, ceremony,
                                                                      rp_id):
    with pytest.raises(ValueError) as raised:
        if ceremony == "make_credential":
            webauthn.make_credential(rp_id, "alice", hint="client-device")
        else:
            webauthn.get_assertion(rp_id, registered, list(b"client data"), hint="client-device")
    assert str(raised.value) == "rp_id must not contain a zero byte"
    assert platform.calls() == []
    assert [c["sign_count"] for c in platform.credentials()] == [0]


@pytest.mark.parametrize("code", [0, 1, 0x7FFFFFFF])
def test_a_fault_must_be_a_failure_code(platform, code):
    with pytest.raises(ValueError):
        platform.fail_next("WebAuthNAuthenticatorMakeCredential", code)
