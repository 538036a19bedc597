#include "authenticator/request_log.h"

namespace winplat::authenticator {
namespace {

void write_credential(FieldWriter &out, const WEBAUTHN_CREDENTIAL &credential) {
    out.begin_map();
    out.key("dwVersion").integer(credential.dwVersion);
    out.key("cbId").integer(credential.cbId);
    out.key("pbId").bytes(credential.pbId, credential.cbId);
    out.key("pwszCredentialType").text(credential.pwszCredentialType);
    out.end();
}

void write_credentials(FieldWriter &out, const WEBAUTHN_CREDENTIALS &list) {
    out.begin_map();
    out.key("cCredentials").integer(list.cCredentials);
    out.key("pCredentials");
    if (list.pCredentials == nullptr) {
        out.none();
    } else {
        out.begin_list();
        for (DWORD i = 0; i < list.cCredentials; ++i) write_credential(out, list.pCredentials[i]);
        out.end();
    }
    out.end();
}

void write_credential_list(FieldWriter &out, const WEBAUTHN_CREDENTIAL_LIST *list) {
    if (list == nullptr) {
        out.none();
        return;
    }
    out.begin_map();
    out.key("cCredentials").integer(list->cCredentials);
    out.key("ppCredentials");
    if (list->ppCredentials == nullptr) {
        out.none();
    } else {
        out.begin_list();
        for (DWORD i = 0; i < list->cCredentials; ++i) {
            const WEBAUTHN_CREDENTIAL_EX *credential = list->ppCredentials[i];
            if (credential == nullptr) {
                out.none();
                continue;
            }
            out.begin_map();
            out.key("dwVersion").integer(credential->dwVersion);
            out.key("cbId").integer(credential->cbId);
            out.key("pbId").bytes(credential->pbId, credential->cbId);
            out.key("pwszCredentialType").text(credential->pwszCredentialType);
            out.key("dwTransports").integer(credential->dwTransports);
            out.end();
        }
        out.end();
    }
    out.end();
}

void write_extensions(FieldWriter &out, const WEBAUTHN_EXTENSIONS &extensions) {
    out.begin_map();
    out.key("cExtensions").integer(extensions.cExtensions);
    out.key("pExtensions");
    if (extensions.pExtensions == nullptr) {
        out.none();
    } else {
        out.begin_list();
        for (DWORD i = 0; i < extensions.cExtensions; ++i) {
            const auto &extension = extensions.pExtensions[i];
            out.begin_map();
            out.key("pwszExtensionIdentifier").text(extension.pwszExtensionIdentifier);
            out.key("cbExtension").integer(extension.cbExtension);
            out.key("pvExtension").bytes(extension.pvExtension, extension.cbExtension);
            out.end();
        }
        out.end();
    }
    out.end();
}

void write_guid(FieldWriter &out, const GUID *guid) {
    if (guid == nullptr) {
        out.none();
    } else {
        out.bytes(guid, sizeof(GUID));
    }
}

void write_hints(FieldWriter &out, DWORD count, const LPCWSTR *hints) {
    if (hints == nullptr) {
        out.none();
        return;
    }
    out.begin_list();
    for (DWORD i = 0; i < count; ++i) out.text(hints[i]);
    out.end();
}

}  // namespace

Value pointer_value(const void *pointer) { return pointer == nullptr ? Value() : handle_value(pointer); }

void write_rp(FieldWriter &out, PCWEBAUTHN_RP_ENTITY_INFORMATION rp) {
    if (rp == nullptr) {
        out.none();
        return;
    }
    out.begin_map();
    out.key("dwVersion").integer(rp->dwVersion);
    if (rp->dwVersion >= 1) {
        out.key("pwszId").text(rp->pwszId);
        out.key("pwszName").text(rp->pwszName);
        out.key("pwszIcon").text(rp->pwszIcon);
    }
    out.end();
}

void write_user(FieldWriter &out, PCWEBAUTHN_USER_ENTITY_INFORMATION user) {
    if (user == nullptr) {
        out.none();
        return;
    }
    out.begin_map();
    out.key("dwVersion").integer(user->dwVersion);
    if (user->dwVersion >= 1) {
        out.key("cbId").integer(user->cbId);
        out.key("pbId").bytes(user->pbId, user->cbId);
        out.key("pwszName").text(user->pwszName);
        out.key("pwszIcon").text(user->pwszIcon);
        out.key("pwszDisplayName").text(user->pwszDisplayName);
    }
    out.end();
}

void write_parameters(FieldWriter &out, PCWEBAUTHN_COSE_CREDENTIAL_PARAMETERS parameters) {
    if (parameters == nullptr) {
        out.none();
        return;
    }
    out.begin_map();
    out.key("cCredentialParameters").integer(parameters->cCredentialParameters);
    out.key("pCredentialParameters");
    if (parameters->pCredentialParameters == nullptr) {
        out.none();
    } else {
        out.begin_list();
        for (DWORD i = 0; i < parameters->cCredentialParameters; ++i) {
            const auto &parameter = parameters->pCredentialParameters[i];
            out.begin_map();
            out.key("dwVersion").integer(parameter.dwVersion);
            out.key("pwszCredentialType").text(parameter.pwszCredentialType);
            out.key("lAlg").integer(parameter.lAlg);
            out.end();
        }
        out.end();
    }
    out.end();
}

void write_client_data(FieldWriter &out, PCWEBAUTHN_CLIENT_DATA client_data) {
    if (client_data == nullptr) {
        out.none();
        return;
    }
    out.begin_map();
    out.key("dwVersion").integer(client_data->dwVersion);
    if (client_data->dwVersion >= 1) {
        out.key("cbClientDataJSON").integer(client_data->cbClientDataJSON);
        out.key("pbClientDataJSON").bytes(client_data->pbClientDataJSON, client_data->cbClientDataJSON);
        out.key("pwszHashAlgId").text(client_data->pwszHashAlgId);
    }
    out.end();
}

void write_options(FieldWriter &out, PCWEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS options) {
    if (options == nullptr) {
        out.none();
        return;
    }
    const DWORD version = options->dwVersion;
    out.begin_map();
    out.key("dwVersion").integer(version);
    if (version >= 1) {
        out.key("dwTimeoutMilliseconds").integer(options->dwTimeoutMilliseconds);
        write_credentials(out.key("CredentialList"), options->CredentialList);
        write_extensions(out.key("Extensions"), options->Extensions);
        out.key("dwAuthenticatorAttachment").integer(options->dwAuthenticatorAttachment);
        out.key("bRequireResidentKey").integer(options->bRequireResidentKey);
        out.key("dwUserVerificationRequirement").integer(options->dwUserVerificationRequirement);
        out.key("dwAttestationConveyancePreference").integer(options->dwAttestationConveyancePreference);
        out.key("dwFlags").integer(options->dwFlags);
    }
    if (version >= 2) write_guid(out.key("pCancellationId"), options->pCancellationId);
    if (version >= 3) write_credential_list(out.key("pExcludeCredentialList"), options->pExcludeCredentialList);
    if (version >= 4) {
        out.key("dwEnterpriseAttestation").integer(options->dwEnterpriseAttestation);
        out.key("dwLargeBlobSupport").integer(options->dwLargeBlobSupport);
        out.key("bPreferResidentKey").integer(options->bPreferResidentKey);
    }
    if (version >= 5) out.key("bBrowserInPrivateMode").integer(options->bBrowserInPrivateMode);
    if (version >= 6) out.key("bEnablePrf").integer(options->bEnablePrf);
    if (version >= 7) {
        out.key("pLinkedDevice").pointer(options->pLinkedDevice);
        out.key("cbJsonExt").integer(options->cbJsonExt);
        out.key("pbJsonExt").bytes(options->pbJsonExt, options->cbJsonExt);
    }
    if (version >= 8) {
        out.key("pPRFGlobalEval").pointer(options->pPRFGlobalEval);
        out.key("cCredentialHints").integer(options->cCredentialHints);
        write_hints(out.key("ppwszCredentialHints"), options->cCredentialHints, options->ppwszCredentialHints);
        out.key("bThirdPartyPayment").integer(options->bThirdPartyPayment);
    }
    if (version >= 9) {
        out.key("pwszRemoteWebOrigin").text(options->pwszRemoteWebOrigin);
        out.key("cbPublicKeyCredentialCreationOptionsJSON").integer(options->cbPublicKeyCredentialCreationOptionsJSON);
        out.key("pbPublicKeyCredentialCreationOptionsJSON")
            .bytes(options->pbPublicKeyCredentialCreationOptionsJSON, options->cbPublicKeyCredentialCreationOptionsJSON);
        out.key("cbAuthenticatorId").integer(options->cbAuthenticatorId);
        out.key("pbAuthenticatorId").bytes(options->pbAuthenticatorId, options->cbAuthenticatorId);
    }
    out.end();
}

void write_options(FieldWriter &out, PCWEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS options) {
    if (options == nullptr) {
        out.none();
        return;
    }
    const DWORD version = options->dwVersion;
    out.begin_map();
    out.key("dwVersion").integer(version);
    if (version >= 1) {
        out.key("dwTimeoutMilliseconds").integer(options->dwTimeoutMilliseconds);
        write_credentials(out.key("CredentialList"), options->CredentialList);
        write_extensions(out.key("Extensions"), options->Extensions);
        out.key("dwAuthenticatorAttachment").integer(options->dwAuthenticatorAttachment);
        out.key("dwUserVerificationRequirement").integer(options->dwUserVerificationRequirement);
        out.key("dwFlags").integer(options->dwFlags);
    }
    if (version >= 2) {
        out.key("pwszU2fAppId").text(options->pwszU2fAppId);
        out.key("pbU2fAppId").pointer(options->pbU2fAppId);
    }
    if (version >= 3) write_guid(out.key("pCancellationId"), options->pCancellationId);
    if (version >= 4) write_credential_list(out.key("pAllowCredentialList"), options->pAllowCredentialList);
    if (version >= 5) {
        out.key("dwCredLargeBlobOperation").integer(options->dwCredLargeBlobOperation);
        out.key("cbCredLargeBlob").integer(options->cbCredLargeBlob);
        out.key("pbCredLargeBlob").bytes(options->pbCredLargeBlob, options->cbCredLargeBlob);
    }
    if (version >= 6) {
        out.key("pHmacSecretSaltValues").pointer(options->pHmacSecretSaltValues);
        out.key("bBrowserInPrivateMode").integer(options->bBrowserInPrivateMode);
    }
    if (version >= 7) {
        out.key("pLinkedDevice").pointer(options->pLinkedDevice);
        out.key("bAutoFill").integer(options->bAutoFill);
        out.key("cbJsonExt").integer(options->cbJsonExt);
        out.key("pbJsonExt").bytes(options->pbJsonExt, options->cbJsonExt);
    }
    if (version >= 8) {
        out.key("cCredentialHints").integer(options->cCredentialHints);
        write_hints(out.key("ppwszCredentialHints"), options->cCredentialHints, options->ppwszCredentialHints);
    }
    if (version >= 9) {
        out.key("pwszRemoteWebOrigin").text(options->pwszRemoteWebOrigin);
        out.key("cbPublicKeyCredentialRequestOptionsJSON").integer(options->cbPublicKeyCredentialRequestOptionsJSON);
        out.key("pbPublicKeyCredentialRequestOptionsJSON")
            .bytes(options->pbPublicKeyCredentialRequestOptionsJSON, options->cbPublicKeyCredentialRequestOptionsJSON);
        out.key("cbAuthenticatorId").integer(options->cbAuthenticatorId);
        out.key("pbAuthenticatorId").bytes(options->pbAuthenticatorId, options->cbAuthenticatorId);
    }
    out.end();
}

}  // namespace winplat::authenticator
