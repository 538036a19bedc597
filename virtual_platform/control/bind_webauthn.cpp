// Python controls of the virtual WebAuthn platform authenticator.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <variant>

#include "control/bindings.h"
#include "winplat/webauthn_control.h"

namespace py = pybind11;

namespace {

using winplat::webauthn::AttestationKind;
using winplat::webauthn::UserResponse;

DWORD to_dword(long long value, const char *what) {
    if (value < 0 || value > 0xFFFFFFFFLL) throw py::value_error(std::string(what) + " must fit in 32 bits");
    return static_cast<DWORD>(value);
}

std::optional<std::vector<std::uint8_t>> byte_vector(const std::optional<py::bytes> &bytes) {
    if (!bytes) return std::nullopt;
    const std::string data = *bytes;
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

py::bytes to_bytes(const std::vector<std::uint8_t> &data) {
    return py::bytes(reinterpret_cast<const char *>(data.data()), data.size());
}

py::object optional_bytes(const std::optional<std::vector<std::uint8_t>> &data) {
    return data ? py::object(to_bytes(*data)) : py::object(py::none());
}

void set_user_response(const std::string &response) {
    if (response == "consent") return winplat::webauthn::set_user_response(UserResponse::consent);
    if (response == "cancel") return winplat::webauthn::set_user_response(UserResponse::cancel);
    if (response == "fail_verification") return winplat::webauthn::set_user_response(UserResponse::fail_verification);
    throw py::value_error("response must be 'consent', 'cancel' or 'fail_verification', not '" + response + "'");
}

std::vector<std::uint8_t> byte_vector(const py::bytes &bytes) {
    const std::string data = bytes;
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

py::dict credential_entry(const winplat::webauthn::CredentialInfo &credential) {
    py::dict entry;
    entry["credential_id"] = to_bytes(credential.credential_id);
    entry["rp_id"] = py::str(credential.rp_id);
    entry["user_handle"] = to_bytes(credential.user_handle);
    entry["sign_count"] = py::int_(credential.sign_count);
    entry["resident"] = py::bool_(credential.resident);
    entry["backup_eligible"] = py::bool_(credential.backup_eligible);
    entry["backup_state"] = py::bool_(credential.backup_state);
    entry["authenticator"] = py::str(credential.authenticator);
    entry["user_name"] = py::str(credential.user_name);
    entry["user_display_name"] = py::str(credential.user_display_name);
    entry["hmac_secret"] = py::bool_(credential.hmac_secret);
    entry["cred_protect"] = py::int_(credential.cred_protect);
    entry["cred_blob"] = optional_bytes(credential.cred_blob);
    entry["large_blob_key"] = py::bool_(credential.large_blob_key);
    entry["large_blob"] = optional_bytes(credential.large_blob);
    entry["large_blob_original_size"] = py::int_(credential.large_blob_original_size);
    if (credential.private_key) entry["private_key"] = to_bytes(*credential.private_key);
    return entry;
}

py::list credential_entries(const std::vector<winplat::webauthn::CredentialInfo> &credentials) {
    py::list out;
    for (const auto &credential : credentials) out.append(credential_entry(credential));
    return out;
}

py::list credentials(bool include_private_keys) {
    return credential_entries(winplat::webauthn::credentials(include_private_keys));
}

// A str's UTF-8, or ValueError naming the argument: a lone surrogate has none.
std::string utf8_text(const py::str &text, const char *what) {
    Py_ssize_t size = 0;
    const char *data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (data == nullptr) {
        PyErr_Clear();
        throw py::value_error(std::string(what) + " is not valid Unicode (it holds a lone surrogate)");
    }
    return std::string(data, static_cast<std::size_t>(size));
}

// PEM is the text form of the DER a key file holds: "-----BEGIN <label>-----",
// base64 lines, "-----END <label>-----". A file may hold other blocks (openssl
// ecparam writes "EC PARAMETERS" first); the key's block is the one read.
std::vector<std::uint8_t> private_key_der(const std::variant<py::bytes, py::str> &key) {
    const bool is_str = std::holds_alternative<py::str>(key);
    std::string text = is_str ? utf8_text(std::get<py::str>(key), "private key")
                              : std::get<py::bytes>(key).cast<std::string>();
    // DER starts with a SEQUENCE; PEM is text and may have lines before its block.
    if (!is_str && !text.empty() && static_cast<unsigned char>(text[0]) == 0x30) {
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }
    if (text.find("-----BEGIN ") == std::string::npos) {
        throw py::value_error(is_str ? "private key: a str must be PEM ('-----BEGIN PRIVATE KEY-----' ...)"
                                     : "private key: neither DER (PKCS#8 or SEC1) nor PEM");
    }
    for (const char *label : {"PRIVATE KEY", "EC PRIVATE KEY"}) {
        const std::string begin = std::string("-----BEGIN ") + label + "-----";
        const std::string end = std::string("-----END ") + label + "-----";
        const std::size_t start = text.find(begin);
        if (start == std::string::npos) continue;
        const std::size_t stop = text.find(end, start);
        if (stop == std::string::npos) throw py::value_error("private key: PEM block without its END line");
        std::string body;
        for (char c : text.substr(start + begin.size(), stop - start - begin.size())) {
            if (c != '\n' && c != '\r' && c != ' ' && c != '\t') body += c;
        }
        std::string data;
        try {
            data = py::module_::import("base64").attr("b64decode")(body, py::arg("validate") = true).cast<std::string>();
        } catch (const py::error_already_set &error) {
            if (!error.matches(PyExc_ValueError)) throw;
            throw py::value_error("private key: the PEM block is not base64");
        }
        return std::vector<std::uint8_t>(data.begin(), data.end());
    }
    if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos) {
        throw py::value_error("private key: encrypted keys are not supported; export it without encryption");
    }
    throw py::value_error("private key: no 'PRIVATE KEY' or 'EC PRIVATE KEY' PEM block");
}

// The WEBAUTHN_CTAP_TRANSPORT_* bit of a transport named as WebDriver names it.
DWORD transport_bits(const std::string &name) {
    for (DWORD bit : {WEBAUTHN_CTAP_TRANSPORT_INTERNAL, WEBAUTHN_CTAP_TRANSPORT_HYBRID, WEBAUTHN_CTAP_TRANSPORT_USB,
                      WEBAUTHN_CTAP_TRANSPORT_NFC, WEBAUTHN_CTAP_TRANSPORT_BLE}) {
        if (name == winplat::webauthn::transport_name(bit)) return bit;
    }
    throw py::value_error("transport must be 'internal', 'usb', 'nfc', 'ble' or 'hybrid', not '" + name + "'");
}

py::dict authenticator_entry(const winplat::webauthn::AuthenticatorInfo &info) {
    py::dict entry;
    entry["id"] = py::str(info.id);
    entry["transport"] = py::str(winplat::webauthn::transport_name(info.options.transport));
    entry["resident_keys"] = py::bool_(info.options.resident_keys);
    entry["user_verification"] = py::bool_(info.options.user_verification);
    entry["user_verified"] = py::bool_(info.options.user_verified);
    entry["backup_eligible"] = py::bool_(info.options.backup_eligible);
    entry["backup_state"] = py::bool_(info.options.backup_state);
    entry["extensions"] = py::cast(info.options.extensions);
    entry["attestation"] = py::str(info.options.attestation == AttestationKind::self ? "self" : "packed");
    return entry;
}

template <typename Enum, std::size_t N>
Enum one_of(const std::string &value, const std::pair<const char *, Enum> (&known)[N], const char *what,
            const char *choices) {
    for (const auto &[name, member] : known) {
        if (value == name) return member;
    }
    throw py::value_error(std::string(what) + " must be " + choices + ", not '" + value + "'");
}

AttestationKind attestation_kind(const std::string &kind) {
    constexpr std::pair<const char *, AttestationKind> known[] = {{"packed", AttestationKind::packed},
                                                                  {"self", AttestationKind::self}};
    return one_of(kind, known, "attestation", "'packed' or 'self'");
}

std::optional<winplat::webauthn::AttestationConveyance> conveyance(const std::optional<std::string> &attestation) {
    using winplat::webauthn::AttestationConveyance;
    if (!attestation) return std::nullopt;
    constexpr std::pair<const char *, AttestationConveyance> known[] = {
        {"none", AttestationConveyance::none}, {"indirect", AttestationConveyance::indirect},
        {"direct", AttestationConveyance::direct}, {"enterprise", AttestationConveyance::enterprise}};
    return one_of(*attestation, known, "attestation", "'none', 'indirect', 'direct', 'enterprise' or None");
}

std::optional<bool> verification_required(const std::optional<std::string> &requirement) {
    if (!requirement) return std::nullopt;
    constexpr std::pair<const char *, bool> known[] = {{"required", true}, {"preferred", false}, {"discouraged", false}};
    return one_of(*requirement, known, "user_verification", "'required', 'preferred' or 'discouraged'");
}

winplat::webauthn::NextRegistration next_registration(const std::optional<py::bytes> &user_id,
                                                      const std::vector<py::bytes> &exclude_credentials,
                                                      const std::optional<std::string> &attachment,
                                                      const std::optional<std::string> &resident_key,
                                                      const std::optional<std::string> &user_verification,
                                                      const std::vector<std::string> &hints,
                                                      const std::optional<std::string> &authenticator,
                                                      const std::optional<py::str> &user_display_name,
                                                      const std::optional<py::bytes> &client_data_json,
                                                      const std::optional<std::string> &attestation) {
    using winplat::webauthn::Attachment;
    using winplat::webauthn::ResidentKey;
    winplat::webauthn::NextRegistration request;
    request.user_id = byte_vector(user_id);
    for (const py::bytes &excluded : exclude_credentials) request.exclude_credentials.push_back(byte_vector(excluded));
    if (attachment) {
        constexpr std::pair<const char *, Attachment> known[] = {{"platform", Attachment::platform},
                                                                 {"cross-platform", Attachment::cross_platform}};
        request.attachment = one_of(*attachment, known, "attachment", "'platform', 'cross-platform' or None");
    }
    if (resident_key) {
        constexpr std::pair<const char *, ResidentKey> known[] = {{"discouraged", ResidentKey::discouraged},
                                                                  {"preferred", ResidentKey::preferred},
                                                                  {"required", ResidentKey::required}};
        request.resident_key =
            one_of(*resident_key, known, "resident_key", "'discouraged', 'preferred', 'required' or None");
    }
    request.user_verification_required = verification_required(user_verification);
    request.hints = hints;
    request.authenticator = authenticator;
    if (user_display_name) request.user_display_name = utf8_text(*user_display_name, "user_display_name");
    request.client_data_json = byte_vector(client_data_json);
    request.attestation = conveyance(attestation);
    return request;
}

py::dict extension_entries(const winplat::webauthn::ExtensionOutputs &outputs) {
    py::dict entry;
    if (outputs.hmac_secret) entry["hmac_secret"] = py::bool_(*outputs.hmac_secret);
    if (outputs.prf) {
        py::dict prf;
        if (outputs.prf->enabled) prf["enabled"] = py::bool_(*outputs.prf->enabled);
        if (outputs.prf->first) prf["first"] = to_bytes(*outputs.prf->first);
        if (outputs.prf->second) prf["second"] = to_bytes(*outputs.prf->second);
        entry["prf"] = prf;
    }
    if (outputs.large_blob) {
        py::dict large_blob;
        if (outputs.large_blob->supported) large_blob["supported"] = py::bool_(*outputs.large_blob->supported);
        if (outputs.large_blob->blob) large_blob["blob"] = to_bytes(*outputs.large_blob->blob);
        if (outputs.large_blob->written) large_blob["written"] = py::bool_(*outputs.large_blob->written);
        if (outputs.large_blob->original_size) large_blob["original_size"] = py::int_(*outputs.large_blob->original_size);
        entry["large_blob"] = large_blob;
    }
    if (outputs.cred_blob_stored) entry["cred_blob"] = py::bool_(*outputs.cred_blob_stored);
    if (outputs.cred_blob) entry["cred_blob"] = to_bytes(*outputs.cred_blob);
    if (outputs.min_pin_length) entry["min_pin_length"] = py::int_(*outputs.min_pin_length);
    if (outputs.cred_protect) entry["cred_protect"] = py::int_(*outputs.cred_protect);
    if (outputs.appid) entry["appid"] = py::bool_(*outputs.appid);
    return entry;
}

// The outcome's keys and kinds as str objects made once: a key given as a C
// string costs a new str and its hash for every entry of every outcome, and a
// ceremony of the kit reads one. Never released, so that no reference is
// dropped after the interpreter has ended.
struct OutcomeNames {
    py::str kind{"kind"}, credential_id{"credential_id"}, authenticator{"authenticator"}, transport{"transport"},
        resident{"resident"}, user_handle{"user_handle"}, backup_eligible{"backup_eligible"},
        backup_state{"backup_state"}, attestation_object{"attestation_object"}, extensions{"extensions"},
        registration{"registration"}, assertion{"assertion"};
};

const OutcomeNames &outcome_names() {
    static const OutcomeNames *const names = new OutcomeNames();
    return *names;
}

py::object last_outcome() {
    const auto outcome = winplat::webauthn::last_outcome();
    if (!outcome) return py::none();
    const OutcomeNames &names = outcome_names();
    py::dict entry;
    const bool registration = outcome->kind == winplat::webauthn::CeremonyKind::registration;
    entry[names.kind] = registration ? names.registration : names.assertion;
    entry[names.credential_id] = to_bytes(outcome->credential_id);
    entry[names.authenticator] = py::str(outcome->authenticator);
    entry[names.transport] = py::str(winplat::webauthn::transport_name(outcome->transport));
    entry[names.resident] = py::bool_(outcome->resident);
    entry[names.user_handle] = to_bytes(outcome->user_handle);
    entry[names.backup_eligible] = py::bool_(outcome->backup_eligible);
    entry[names.backup_state] = py::bool_(outcome->backup_state);
    entry[names.attestation_object] = optional_bytes(outcome->attestation_object);
    entry[names.extensions] = extension_entries(outcome->extensions);
    return std::move(entry);
}

using PrfSalts = std::optional<std::pair<py::bytes, std::optional<py::bytes>>>;

std::optional<winplat::webauthn::PrfEval> prf_eval_of(const PrfSalts &salts) {
    if (!salts) return std::nullopt;
    return winplat::webauthn::PrfEval{byte_vector(salts->first), byte_vector(salts->second)};
}

// The extension inputs of bind_next_registration, as CTAP takes them.
void add_registration_extensions(winplat::webauthn::NextRegistration &request, std::optional<int> cred_protect,
                                 bool enforce_cred_protect, const std::optional<py::bytes> &cred_blob,
                                 bool min_pin_length, bool hmac_secret, const PrfSalts &prf_eval,
                                 const std::optional<std::string> &large_blob) {
    using winplat::webauthn::LargeBlobSupport;
    request.cred_protect = cred_protect;
    request.enforce_cred_protect = enforce_cred_protect;
    request.cred_blob = byte_vector(cred_blob);
    request.min_pin_length = min_pin_length;
    request.hmac_secret = hmac_secret;
    request.prf_eval = prf_eval_of(prf_eval);
    if (large_blob) {
        constexpr std::pair<const char *, LargeBlobSupport> known[] = {{"preferred", LargeBlobSupport::preferred},
                                                                       {"required", LargeBlobSupport::required}};
        request.large_blob = one_of(*large_blob, known, "large_blob", "'preferred', 'required' or None");
    }
}

[[noreturn]] void no_such_credential(const py::bytes &credential_id) {
    throw py::key_error("the virtual authenticator holds no credential with id " +
                        py::repr(credential_id).cast<std::string>());
}

}  // namespace

namespace control {

void bind_webauthn(py::module_ &m) {
    m.def("set_user_response", &set_user_response, py::arg("response"),
          "How the virtual user answers the WebAuthn dialog from now on (until changed or reset()):\n"
          "'consent' (the default): present and verified;\n"
          "'cancel': dismisses the dialog, and the ceremony fails with HRESULT_FROM_WIN32(ERROR_CANCELLED), "
          "0x800704C7;\n"
          "'fail_verification': present but not verified, and the ceremony fails with NTE_USER_CANCELLED, "
          "0x80090036 (the code a platform gives when verification is given up).\n"
          "Anything else raises ValueError.");
    m.def("add_authenticator",
          [](const std::string &transport, bool resident_keys, bool user_verification, bool user_verified,
             bool backup_eligible, bool backup_state, const std::vector<std::string> &extensions,
             const std::string &attestation) {
              try {
                  return winplat::webauthn::add_authenticator(winplat::webauthn::AuthenticatorOptions{
                      transport_bits(transport), resident_keys, user_verification, user_verified, backup_eligible,
                      backup_state, extensions, attestation_kind(attestation)});
              } catch (const std::invalid_argument &error) {
                  throw py::value_error(error.what());
              }
          },
          py::arg("transport"), py::kw_only(), py::arg("resident_keys").noconvert() = true,
          py::arg("user_verification").noconvert() = true, py::arg("user_verified").noconvert() = true,
          py::arg("backup_eligible").noconvert() = false, py::arg("backup_state").noconvert() = false,
          py::arg("extensions") = std::vector<std::string>(),
          py::arg("attestation") = "packed",
          "Add a virtual authenticator, as WebDriver's Add Virtual Authenticator does, and return its id "
          "(the transport's name and a number, e.g. 'usb-3'). transport: 'internal' (a platform "
          "authenticator), 'usb', 'nfc', 'ble' or 'hybrid' (cross-platform); resident_keys: it can make "
          "discoverable credentials; user_verification: it can verify the user; user_verified: the user "
          "passes (else ceremonies succeed with the UV flag clear); backup_eligible and backup_state: the BE "
          "and BS flags of every credential it makes, from its registration on; extensions: the CTAP "
          "extensions it has, as WebDriver's hasPrf, hasLargeBlob, hasCredBlob and hasMinPinLength give them: "
          "'prf' (hmac-secret), 'largeBlob', 'credBlob', 'minPinLength', 'credProtect' (default none; another "
          "name raises ValueError saying which are known); attestation: 'packed' (the "
          "default: a packed statement signed by its attestation key, whose certificate, in x5c, the test root "
          "attestation_root() issued) or 'self' (packed self attestation, signed by the credential's own key).");
    m.def("remove_authenticator",
          [](const std::string &id) {
              if (!winplat::webauthn::remove_authenticator(id)) {
                  throw py::key_error("no virtual authenticator has the id '" + id + "'");
              }
          },
          py::arg("id"),
          "Remove the authenticator and every credential it holds, as WebDriver's Remove Virtual "
          "Authenticator does. KeyError for an unknown id.");
    m.def("authenticators",
          []() {
              py::list out;
              for (const auto &info : winplat::webauthn::authenticators()) out.append(authenticator_entry(info));
              return out;
          },
          "The authenticators present, in the order they were added, each as {'id', 'transport', "
          "'resident_keys', 'user_verification', 'user_verified', 'backup_eligible', 'backup_state', "
          "'extensions' (list, in the order 'prf', 'largeBlob', 'credBlob', 'minPinLength', 'credProtect'), "
          "'attestation' ('packed' or 'self')}. "
          "After reset(): 'internal-1', the platform authenticator (extensions 'prf' and 'credProtect', as "
          "Windows Hello), and 'usb-2', a USB security key (all five, as a FIDO 2.1 key).");
    m.def("bind_next_registration",
          [](std::optional<py::bytes> user_id, const std::vector<py::bytes> &exclude_credentials,
             std::optional<std::string> attachment, std::optional<std::string> resident_key,
             std::optional<std::string> user_verification, const std::vector<std::string> &hints,
             std::optional<std::string> authenticator, std::optional<py::str> user_display_name,
             std::optional<int> cred_protect, bool enforce_cred_protect, std::optional<py::bytes> cred_blob,
             bool min_pin_length, bool hmac_secret, PrfSalts prf_eval, std::optional<std::string> large_blob,
             std::optional<py::bytes> client_data_json, std::optional<std::string> attestation) {
              auto request = next_registration(user_id, exclude_credentials, attachment, resident_key,
                                               user_verification, hints, authenticator, user_display_name,
                                               client_data_json, attestation);
              add_registration_extensions(request, cred_protect, enforce_cred_protect, cred_blob, min_pin_length,
                                          hmac_secret, prf_eval, large_blob);
              try {
                  winplat::webauthn::bind_next_registration(std::move(request));
              } catch (const std::invalid_argument &error) {
                  throw py::value_error(error.what());
              }
          },
          py::kw_only(), py::arg("user_id") = py::none(), py::arg("exclude_credentials") = std::vector<py::bytes>(),
          py::arg("attachment") = py::none(), py::arg("resident_key") = py::none(),
          py::arg("user_verification") = py::none(), py::arg("hints") = std::vector<std::string>(),
          py::arg("authenticator") = py::none(), py::arg("user_display_name") = py::none(),
          py::arg("cred_protect") = py::none(), py::arg("enforce_cred_protect").noconvert() = false,
          py::arg("cred_blob") = py::none(), py::arg("min_pin_length").noconvert() = false,
          py::arg("hmac_secret").noconvert() = false, py::arg("prf_eval") = py::none(),
          py::arg("large_blob") = py::none(),
          py::arg("client_data_json") = py::none(), py::arg("attestation") = py::none(),
          "What a browser sends an authenticator beyond _webauthn's fixed request, for this thread's next "
          "registration only (used once, whatever its outcome; a later call replaces it): user_id (the user "
          "handle the credential is stored with, 1 to 64 bytes), exclude_credentials (ids; one held by the "
          "authenticator the ceremony goes to fails it with NTE_EXISTS), attachment ('platform' or "
          "'cross-platform'), resident_key ('discouraged', 'preferred' or 'required'), user_verification "
          "('required', 'preferred' or 'discouraged'), hints ('security-key', 'client-device', 'hybrid'), "
          "authenticator (the id of the one the user picks in the dialog: the ceremony goes there or fails as it "
          "would there; ValueError when none present has it) and user_display_name (stored with the credential "
          "beside the user entity's name), "
          "client_data_json (the browser's client data: the attestation signs its SHA-256 in place of the "
          "module's fixed client data's) and attestation (the conveyance: 'none' gives the 'none' format, "
          "'indirect', 'direct' and 'enterprise' the authenticator's attestation). "
          "Extension inputs, as CTAP takes them once a browser has checked the relying party's: cred_protect "
          "(1, 2 or 3) with enforce_cred_protect (an authenticator without credProtect then fails a policy "
          "above 1 with NTE_NOT_SUPPORTED), cred_blob (bytes; stored when at most 32), min_pin_length, "
          "hmac_secret (hmacCreateSecret or prf asked), prf_eval ((first, second or None): 32-byte salts, "
          "evaluated at once), large_blob ('preferred' or 'required': only an authenticator with largeBlob "
          "takes a 'required' one). An authenticator without an extension ignores its input; last_outcome() "
          "says what each did. The ceremony then runs as if the request had carried them, in one step, so no "
          "other thread sees the credential before it has its user handle.");
    m.def("bind_next_assertion",
          [](std::optional<std::string> user_verification, std::optional<std::string> authenticator,
             PrfSalts prf_eval, bool get_cred_blob, bool large_blob_read, std::optional<py::bytes> large_blob_write,
             std::optional<std::size_t> large_blob_original_size, std::optional<std::string> appid) {
              winplat::webauthn::NextAssertion request;
              request.user_verification_required = verification_required(user_verification);
              request.authenticator = authenticator;
              request.prf_eval = prf_eval_of(prf_eval);
              request.get_cred_blob = get_cred_blob;
              request.large_blob_read = large_blob_read;
              request.large_blob_write = byte_vector(large_blob_write);
              request.large_blob_original_size = large_blob_original_size;
              request.appid = appid;
              try {
                  winplat::webauthn::bind_next_assertion(std::move(request));
              } catch (const std::invalid_argument &error) {
                  throw py::value_error(error.what());
              }
          },
          py::kw_only(), py::arg("user_verification") = py::none(), py::arg("authenticator") = py::none(),
          py::arg("prf_eval") = py::none(),
          py::arg("get_cred_blob").noconvert() = false, py::arg("large_blob_read").noconvert() = false,
          py::arg("large_blob_write") = py::none(), py::arg("large_blob_original_size") = py::none(),
          py::arg("appid") = py::none(),
          "What a browser sends an authenticator for this thread's next assertion only: the relying party's "
          "user_verification ('required', 'preferred' or 'discouraged'; an authenticator that cannot verify the "
          "user signs unless it is 'required'), authenticator (the id of the one the user picks in the dialog: "
          "only its credentials are offered; ValueError when none present has it), and extension inputs as CTAP "
          "takes them: prf_eval ((first, "
          "second or None): 32-byte salts for the credential that signs), get_cred_blob, large_blob_read or "
          "large_blob_write (bytes, as the client compressed it; not both) with large_blob_original_size (its "
          "size before compression, kept as the entry's origSize; None: its own size), appid (a U2F AppID: when the rp id finds no allowed credential, "
          "the allow list is looked up under it, and a credential found there signs with SHA-256 of the AppID "
          "in its authenticator data). last_outcome() says what each did.");
    m.def("last_routing",
          []() {
              py::list out;
              for (const auto &step : winplat::webauthn::last_routing()) {
                  py::dict entry;
                  entry["authenticator"] = py::str(step.authenticator);
                  entry["reason"] = py::str(step.reason);
                  out.append(entry);
              }
              return out;
          },
          "How this thread's last registration or assertion was routed: every authenticator present, in "
          "order, as {'authenticator': id, 'reason': str}: 'chosen' for the one the ceremony went to, else "
          "what stopped it ('not chosen by the user', 'removed', 'holds an excluded credential', 'cannot "
          "verify the user, which the request requires', ...). Empty when the ceremony failed before its "
          "routing (a fault, a refused request) or none ran on this thread.");
    m.def("clear_bound_requests", &winplat::webauthn::clear_bound_requests,
          "Forget what bind_next_registration and bind_next_assertion bound on this thread.");
    m.def("set_transport",
          [](long long transport) { winplat::webauthn::set_transport(to_dword(transport, "transport")); },
          py::arg("transport"),
          "The transport of the first authenticator present (WEBAUTHN_CTAP_TRANSPORT_* bits; after reset() the "
          "platform authenticator's, 0x10, internal): what its records report as dwUsedTransport (and, from "
          "attestation version 8, dwTransports) and whether it is a platform (0x10) or a cross-platform "
          "authenticator. set_transport(0x01) makes it a USB key, as before there were several.");
    m.def("transport", &winplat::webauthn::transport,
          "The first authenticator's transport bits (after reset() 0x10, internal); 0 when none is present.");
    m.def("set_attestation_version",
          [](long long version) {
              if (version < 1 || version > 8) throw py::value_error("the attestation record version must be 1 to 8");
              winplat::webauthn::set_attestation_version(static_cast<DWORD>(version));
          },
          py::arg("version"),
          "dwVersion of the attestation records returned from now on, 1 to 8 (default 8); other values raise "
          "ValueError. A record is allocated only as large as its version's fields, so a record older than 3 "
          "has no dwUsedTransport.");
    m.def("set_api_version",
          [](long long version) { winplat::webauthn::set_api_version(to_dword(version, "version")); },
          py::arg("version"), "What WebAuthNGetApiVersionNumber reports from now on (default 9).");
    m.def("set_platform_authenticator_available", &winplat::webauthn::set_platform_authenticator_available,
          py::arg("available"),
          "What WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable reports from now on (default True).");
    m.def("override_next_result",
          [](std::optional<py::bytes> credential_id, std::optional<py::bytes> authenticator_data,
             std::optional<py::bytes> signature) {
              winplat::webauthn::override_next_result(winplat::webauthn::ResultOverride{
                  byte_vector(credential_id), byte_vector(authenticator_data), byte_vector(signature)});
          },
          py::arg("credential_id") = py::none(), py::arg("authenticator_data") = py::none(),
          py::arg("signature") = py::none(),
          "The record of the next successful ceremony (registration or assertion) carries the given bytes "
          "instead of its own: credential_id (pbCredentialId, or the assertion's Credential.pbId), "
          "authenticator_data, and signature (assertions only). None keeps the real value; b'' gives a length "
          "of 0 and a null pointer. Only the returned record changes: the stored credential, its counter and "
          "the attestation object stay as they were. Used once; a later call replaces an unused override.");
    m.def("add_credential",
          [](const py::str &rp_id, const py::bytes &credential_id, const std::variant<py::bytes, py::str> &private_key,
             const py::bytes &user_handle, long long sign_count, bool resident, bool backup_eligible,
             bool backup_state, std::optional<std::string> authenticator, const py::str &user_name,
             const py::str &user_display_name, bool hmac_secret, int cred_protect,
             std::optional<py::bytes> cred_blob, bool large_blob_key, std::optional<py::bytes> large_blob,
             std::optional<std::size_t> large_blob_original_size) {
              winplat::webauthn::NewCredential credential;
              credential.user_name = utf8_text(user_name, "user_name");
              credential.user_display_name = utf8_text(user_display_name, "user_display_name");
              credential.hmac_secret = hmac_secret;
              credential.cred_protect = cred_protect;
              credential.cred_blob = byte_vector(cred_blob);
              credential.large_blob_key = large_blob_key;
              credential.large_blob = byte_vector(large_blob);
              credential.large_blob_original_size = large_blob_original_size;
              credential.rp_id = utf8_text(rp_id, "rp_id");
              credential.authenticator = authenticator.value_or("");
              credential.credential_id = byte_vector(credential_id);
              credential.private_key = private_key_der(private_key);
              credential.user_handle = byte_vector(user_handle);
              credential.sign_count = to_dword(sign_count, "sign_count");
              credential.resident = resident;
              credential.backup_eligible = backup_eligible;
              credential.backup_state = backup_state;
              winplat::webauthn::add_credential(credential);
          },
          py::arg("rp_id"), py::arg("credential_id"), py::arg("private_key"), py::arg("user_handle") = py::bytes(),
          py::arg("sign_count") = 0, py::arg("resident").noconvert() = false,
          py::arg("backup_eligible").noconvert() = false, py::arg("backup_state").noconvert() = false,
          py::arg("authenticator") = py::none(), py::arg("user_name") = py::str(""),
          py::arg("user_display_name") = py::str(""), py::kw_only(), py::arg("hmac_secret").noconvert() = false,
          py::arg("cred_protect") = 1, py::arg("cred_blob") = py::none(),
          py::arg("large_blob_key").noconvert() = false, py::arg("large_blob") = py::none(),
          py::arg("large_blob_original_size") = py::none(),
          "Hold a credential as if the virtual authenticator had made it, with a key the test knows: "
          "credential_id (bytes, 1 to 1023, held by no other credential), private_key a P-256 key as PKCS#8 "
          "DER (bytes) or PEM (bytes or str; 'PRIVATE KEY' or SEC1 'EC PRIVATE KEY') with its public key in it "
          "(on both hosts: Windows' CNG cannot import one without), user_handle (bytes, at "
          "most 64), sign_count (the counter its next assertion counts up from), resident (whether an "
          "empty allow list may pick it), backup_eligible and backup_state (the BE and BS flags its ceremonies "
          "report), authenticator (the id of the one that holds it; None: the first present), user_name and "
          "user_display_name (what a passkey list shows). A discoverable "
          "credential replaces the one of the same rp_id and user handle on that authenticator. What its "
          "extensions keep, as credentials() lists it: hmac_secret (made with hmac-secret: its secrets follow "
          "from private_key, so the same key gives the same prf outputs in every process), cred_protect (1 to "
          "3), cred_blob (at most 32 bytes), large_blob_key (it can hold a large blob; implied by large_blob) "
          "and large_blob (as stored: a client compresses it; within the authenticator's 1024-byte large-blob "
          "storage) with large_blob_original_size (its origSize; None: its own size). A U2F credential is added "
          "with its AppID as rp_id. Anything else raises ValueError saying why.");
    m.def("credentials", &credentials, py::arg("include_private_keys") = false,
          "The credentials the virtual authenticator holds, oldest first, each as {'credential_id': bytes "
          "(32 random bytes, or the id it was added with), 'rp_id': str, 'user_handle': bytes, 'sign_count': "
          "int (0 at registration, +1 per assertion), 'resident': bool (discoverable: every credential a platform "
          "authenticator makes is), 'backup_eligible': bool, 'backup_state': bool (the BE and BS flags), "
          "'authenticator': str (the id of the authenticator that holds it), 'user_name': str, "
          "'user_display_name': str (the user entity's name and display name), and what its extensions keep: "
          "'hmac_secret': bool, 'cred_protect': int (1 to 3), 'cred_blob': bytes | None, 'large_blob_key': "
          "bool, 'large_blob': bytes | None (as stored), 'large_blob_original_size': int (its origSize)}; with include_private_keys=True also 'private_key': bytes, the P-256 key "
          "as PKCS#8 DER (test data: anyone with the key can sign as the credential).");
    m.def("credential",
          [](const py::bytes &credential_id) -> py::object {
              const auto held = winplat::webauthn::credential(byte_vector(credential_id));
              return held ? py::object(credential_entry(*held)) : py::object(py::none());
          },
          py::arg("credential_id"),
          "The credential with this id, as credentials() gives it, or None: one credential without "
          "listing them all.");
    m.def("discoverable_credential",
          [](const std::string &rp_id, std::optional<py::bytes> user_handle) -> py::object {
              const auto credential = winplat::webauthn::discoverable_credential(rp_id, byte_vector(user_handle));
              return credential ? py::object(credential_entry(*credential)) : py::object(py::none());
          },
          py::arg("rp_id"), py::arg("user_handle") = py::none(),
          "The credential an assertion for rp_id with an empty allow list signs with (the relying party's "
          "newest discoverable credential, whichever authenticator holds it, that its credProtect policy lets be "
          "used: with the user not verified, one of policy 2 or 3 is passed over), as credentials() gives it, or "
          "None. With user_handle: that user's newest discoverable credential of rp_id on any authenticator (the "
          "account the user picks in the dialog), found in one lookup however many the relying party has.");
    m.def("discoverable_credentials",
          [](const std::string &rp_id) { return credential_entries(winplat::webauthn::discoverable_credentials(rp_id)); },
          py::arg("rp_id"),
          "Every discoverable credential of rp_id on every authenticator, newest first, as credentials() gives "
          "them: the accounts Windows' dialog offers for an empty allow list.");
    m.def("set_credential_properties",
          [](const py::bytes &credential_id, std::optional<bool> backup_eligible, std::optional<bool> backup_state,
             std::optional<py::bytes> user_handle, std::optional<py::str> user_name,
             std::optional<py::str> user_display_name) {
              winplat::webauthn::CredentialProperties properties;
              properties.backup_eligible = backup_eligible;
              properties.backup_state = backup_state;
              properties.user_handle = byte_vector(user_handle);
              if (user_name) properties.user_name = utf8_text(*user_name, "user_name");
              if (user_display_name) properties.user_display_name = utf8_text(*user_display_name, "user_display_name");
              if (!winplat::webauthn::set_credential_properties(byte_vector(credential_id), properties)) {
                  no_such_credential(credential_id);
              }
          },
          py::arg("credential_id"), py::kw_only(), py::arg("backup_eligible").noconvert() = py::none(),
          py::arg("backup_state").noconvert() = py::none(), py::arg("user_handle") = py::none(),
          py::arg("user_name") = py::none(), py::arg("user_display_name") = py::none(),
          "Set the credential's properties, as WebDriver's Set Credential Properties does: backup_eligible "
          "and backup_state are the BE and BS flags its later ceremonies report. user_handle (bytes, at most "
          "64) goes beyond WebDriver: the user handle its assertions return, as a client gives the user id "
          "its relying party sent; user_name and user_display_name what a passkey list shows. None keeps what the "
          "credential has. KeyError when there is no such "
          "credential; ValueError for a longer user handle.");
    m.def("remove_credential",
          [](const py::bytes &credential_id) {
              if (!winplat::webauthn::remove_credential(byte_vector(credential_id))) {
                  no_such_credential(credential_id);
              }
          },
          py::arg("credential_id"),
          "Forget the credential with this id, as if it had been deleted from the authenticator: later "
          "ceremonies fail with NTE_NOT_FOUND (0x80090011). KeyError when there is none.");
    m.def("remove_credentials_except",
          [](const py::str &rp_id, const py::bytes &user_handle, const std::vector<py::bytes> &accepted_ids) {
              std::vector<std::vector<std::uint8_t>> accepted;
              for (const py::bytes &id : accepted_ids) accepted.push_back(byte_vector(id));
              py::list out;
              for (const auto &id : winplat::webauthn::remove_credentials_except(
                       utf8_text(rp_id, "rp_id"), byte_vector(user_handle), accepted)) {
                  out.append(to_bytes(id));
              }
              return out;
          },
          py::arg("rp_id"), py::arg("user_handle"), py::arg("accepted_ids"),
          "Remove, on every authenticator at once, the discoverable credentials of rp_id and user_handle whose "
          "id is not in accepted_ids (what a browser does for signalAllAcceptedCredentials), and return their "
          "ids, oldest first. Other users' and other relying parties' credentials stay.");
    m.def("set_user_details",
          [](const py::str &rp_id, const py::bytes &user_handle, const py::str &name, const py::str &display_name) {
              return winplat::webauthn::set_user_details(utf8_text(rp_id, "rp_id"), byte_vector(user_handle),
                                                         utf8_text(name, "name"),
                                                         utf8_text(display_name, "display_name"));
          },
          py::arg("rp_id"), py::arg("user_handle"), py::arg("name"), py::arg("display_name"),
          "Give every discoverable credential of rp_id and user_handle, on every authenticator, this user "
          "name and display name (what a browser does for signalCurrentUserDetails); returns how many "
          "credentials changed.");
    m.def("remove_all_credentials", &winplat::webauthn::remove_all_credentials,
          "Forget every credential; every other setting stays.");
    m.def("set_sign_count",
          [](const py::bytes &credential_id, long long count) {
              if (!winplat::webauthn::set_sign_count(byte_vector(credential_id), to_dword(count, "count"))) {
                  no_such_credential(credential_id);
              }
          },
          py::arg("credential_id"), py::arg("count"),
          "Set the credential's signature counter: its next assertion reports count + 1. A count at or "
          "below what a relying party last saw makes the credential look cloned. count must fit in 32 "
          "bits (ValueError); KeyError when there is no such credential.");
    m.def("set_user_verified", &winplat::webauthn::set_user_verified, py::arg("verified"),
          "Whether the virtual user passes user verification on every authenticator present, from now on "
          "(default True; add_authenticator sets it per authenticator). When False, a "
          "consenting user is present but not verified: ceremonies succeed with the UP flag set and the UV "
          "flag clear in the authenticator data, even though the request required verification, so that a "
          "relying party's own check of the flag can be tested. (set_user_response('fail_verification') "
          "is the other road: the platform refuses the ceremony.)");
    m.def("last_attestation_object",
          []() { return optional_bytes(winplat::webauthn::last_attestation_object()); },
          "The attestation object (CBOR {'fmt': 'packed', 'attStmt': {'alg': -7, 'sig': ..., 'x5c': [...]}, "
          "'authData': ...}, without 'x5c' for an authenticator of self attestation, or 'fmt': 'none' when the "
          "bound conveyance was 'none') "
          "of the latest successful registration since reset(), as the platform built it (overrides do not "
          "change it), or None. The module passes on only the authenticator data; this lets a test check the "
          "attestation as a relying party would.");
    m.def("attestation_root", &winplat::webauthn::attestation_root,
          "The test root CA of packed attestation as PEM text: a self-signed P-256 certificate (CA true) that "
          "issued every authenticator's attestation certificate, for a relying party to trust as FIDO metadata's "
          "attestation root (it is not in x5c). No key is built in: unless set_attestation_root gave one, its key "
          "is made at random once per process, so the root is the same for the whole process, reset() included.");
    m.def("set_attestation_root",
          [](const std::optional<std::variant<py::bytes, py::str>> &private_key) {
              try {
                  winplat::webauthn::set_attestation_root(private_key ? private_key_der(*private_key)
                                                                      : std::vector<std::uint8_t>());
              } catch (const std::invalid_argument &error) {
                  throw py::value_error(error.what());
              }
          },
          py::arg("private_key"),
          "Sign attestation certificates with this root key from now on (it stays through reset()): a P-256 key "
          "as PKCS#8 DER (bytes) or PEM (bytes or str), with its public key in it, kept in the suite's test data "
          "so that attestation_root() names the same key, subject and serial number in every run. None: back "
          "to the process's own random root. Certificates issued under the former root are issued again. "
          "ValueError for a key it refuses.");
    m.def("last_outcome", &last_outcome,
          "What this thread's last successful registration or assertion did, taken from the ceremony itself "
          "under the authenticator's lock (so another thread removing the credential or its authenticator "
          "since changes nothing here), or None: each ceremony on this thread clears it as it starts, so a "
          "failed one leaves None. A dict {'kind': 'registration' | 'assertion', 'credential_id': bytes (the "
          "stored credential's, whatever override_next_result put in the record), 'authenticator': str (id), "
          "'transport': str (as authenticators() names it), 'resident': bool, 'user_handle': bytes, "
          "'backup_eligible': bool, 'backup_state': bool, 'attestation_object': bytes (registration, as built "
          "before any override) | None, 'extensions': dict}. 'extensions' holds a key only for an extension "
          "that was asked for and that the authenticator has: 'hmac_secret': bool (registration: a secret was "
          "made), 'prf': {'enabled': bool (registration), 'first': bytes, 'second': bytes (the outputs in the "
          "clear, when evaluated)}, 'large_blob': {'supported': bool} (registration) or {'blob': bytes, "
          "'original_size': int} / {} (read: the blob as stored and its origSize, or none stored) or {'written': bool} (write), 'cred_blob': bool (registration: "
          "stored) | bytes (assertion), 'min_pin_length': int, 'cred_protect': int (the policy stored, 1 to "
          "3), 'appid': bool (assertion: signed under the AppID).");
    m.def("aaguid", &winplat::webauthn::aaguid_text,
          "The virtual authenticator's fixed AAGUID as 36 lower-case characters "
          "(77696e70-6c61-742d-6175-74686e2d3031, the ASCII bytes of 'winplat-authn-01').");
}

}  // namespace control
