#include "authenticator/request_log.h"

#include <algorithm>
#include <utility>

namespace winplat::authenticator {
namespace {

using Field = Map::value_type;

// A map of fields moved into place, allocated once: a braced list would
// copy every nested value once more.
template <typename... Fields>
Map map_of(Fields &&...fields) {
    Map map;
    map.reserve(sizeof...(fields));
    (map.emplace_back(std::forward<Fields>(fields)), ...);
    return map;
}

// A record's fields, with room for all that its version holds.
template <std::size_t N>
Map record_fields(DWORD version, const std::size_t (&fields_by_version)[N]) {
    Map fields;
    fields.reserve(fields_by_version[std::min<std::size_t>(version, N - 1)]);
    fields.emplace_back("dwVersion", version);
    return fields;
}

Value credential_value(const WEBAUTHN_CREDENTIAL &credential) {
    return map_of(Field{"dwVersion", credential.dwVersion}, Field{"cbId", credential.cbId},
                  Field{"pbId", bytes_value(credential.pbId, credential.cbId)},
                  Field{"pwszCredentialType", text_value(credential.pwszCredentialType)});
}

Value credentials_value(const WEBAUTHN_CREDENTIALS &list) {
    Value entries;
    if (list.pCredentials != nullptr) {
        List items;
        for (DWORD i = 0; i < list.cCredentials; ++i) items.push_back(credential_value(list.pCredentials[i]));
        entries = Value(std::move(items));
    }
    return map_of(Field{"cCredentials", list.cCredentials}, Field{"pCredentials", std::move(entries)});
}

Value credential_list_value(const WEBAUTHN_CREDENTIAL_LIST *list) {
    if (list == nullptr) return Value();
    Value entries;
    if (list->ppCredentials != nullptr) {
        List items;
        for (DWORD i = 0; i < list->cCredentials; ++i) {
            const WEBAUTHN_CREDENTIAL_EX *credential = list->ppCredentials[i];
            if (credential == nullptr) {
                items.emplace_back();
                continue;
            }
            items.push_back(map_of(Field{"dwVersion", credential->dwVersion}, Field{"cbId", credential->cbId},
                                   Field{"pbId", bytes_value(credential->pbId, credential->cbId)},
                                   Field{"pwszCredentialType", text_value(credential->pwszCredentialType)},
                                   Field{"dwTransports", credential->dwTransports}));
        }
        entries = Value(std::move(items));
    }
    return map_of(Field{"cCredentials", list->cCredentials}, Field{"ppCredentials", std::move(entries)});
}

Value extensions_value(const WEBAUTHN_EXTENSIONS &extensions) {
    Value entries;
    if (extensions.pExtensions != nullptr) {
        List items;
        for (DWORD i = 0; i < extensions.cExtensions; ++i) {
            const auto &extension = extensions.pExtensions[i];
            items.push_back(map_of(Field{"pwszExtensionIdentifier", text_value(extension.pwszExtensionIdentifier)},
                                   Field{"cbExtension", extension.cbExtension},
                                   Field{"pvExtension", bytes_value(extension.pvExtension, extension.cbExtension)}));
        }
        entries = Value(std::move(items));
    }
    return map_of(Field{"cExtensions", extensions.cExtensions}, Field{"pExtensions", std::move(entries)});
}

Value guid_value(const GUID *guid) { return guid == nullptr ? Value() : bytes_value(guid, sizeof(GUID)); }

Value hints_value(DWORD count, const LPCWSTR *hints) {
    if (hints == nullptr) return Value();
    List items;
    for (DWORD i = 0; i < count; ++i) items.push_back(text_value(hints[i]));
    return Value(std::move(items));
}

}  // namespace

Value pointer_value(const void *pointer) { return pointer == nullptr ? Value() : handle_value(pointer); }

Value rp_value(PCWEBAUTHN_RP_ENTITY_INFORMATION rp) {
    if (rp == nullptr) return Value();
    static constexpr std::size_t fields_by_version[] = {1, 4};
    Map fields = record_fields(rp->dwVersion, fields_by_version);
    if (rp->dwVersion >= 1) {
        fields.emplace_back("pwszId", text_value(rp->pwszId));
        fields.emplace_back("pwszName", text_value(rp->pwszName));
        fields.emplace_back("pwszIcon", text_value(rp->pwszIcon));
    }
    return fields;
}

Value user_value(PCWEBAUTHN_USER_ENTITY_INFORMATION user) {
    if (user == nullptr) return Value();
    static constexpr std::size_t fields_by_version[] = {1, 6};
    Map fields = record_fields(user->dwVersion, fields_by_version);
    if (user->dwVersion >= 1) {
        fields.emplace_back("cbId", user->cbId);
        fields.emplace_back("pbId", bytes_value(user->pbId, user->cbId));
        fields.emplace_back("pwszName", text_value(user->pwszName));
        fields.emplace_back("pwszIcon", text_value(user->pwszIcon));
        fields.emplace_back("pwszDisplayName", text_value(user->pwszDisplayName));
    }
    return fields;
}

Value parameters_value(PCWEBAUTHN_COSE_CREDENTIAL_PARAMETERS parameters) {
    if (parameters == nullptr) return Value();
    Value entries;
    if (parameters->pCredentialParameters != nullptr) {
        List items;
        for (DWORD i = 0; i < parameters->cCredentialParameters; ++i) {
            const auto &parameter = parameters->pCredentialParameters[i];
            items.push_back(map_of(Field{"dwVersion", parameter.dwVersion},
                                   Field{"pwszCredentialType", text_value(parameter.pwszCredentialType)},
                                   Field{"lAlg", parameter.lAlg}));
        }
        entries = Value(std::move(items));
    }
    return map_of(Field{"cCredentialParameters", parameters->cCredentialParameters},
                  Field{"pCredentialParameters", std::move(entries)});
}

Value client_data_value(PCWEBAUTHN_CLIENT_DATA client_data) {
    if (client_data == nullptr) return Value();
    static constexpr std::size_t fields_by_version[] = {1, 4};
    Map fields = record_fields(client_data->dwVersion, fields_by_version);
    if (client_data->dwVersion >= 1) {
        fields.emplace_back("cbClientDataJSON", client_data->cbClientDataJSON);
        fields.emplace_back("pbClientDataJSON",
                            bytes_value(client_data->pbClientDataJSON, client_data->cbClientDataJSON));
        fields.emplace_back("pwszHashAlgId", text_value(client_data->pwszHashAlgId));
    }
    return fields;
}

Value options_value(PCWEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS options) {
    if (options == nullptr) return Value();
    const DWORD version = options->dwVersion;
    static constexpr std::size_t fields_by_version[] = {1, 9, 10, 11, 14, 15, 16, 19, 23, 28};
    Map fields = record_fields(version, fields_by_version);
    if (version >= 1) {
        fields.emplace_back("dwTimeoutMilliseconds", options->dwTimeoutMilliseconds);
        fields.emplace_back("CredentialList", credentials_value(options->CredentialList));
        fields.emplace_back("Extensions", extensions_value(options->Extensions));
        fields.emplace_back("dwAuthenticatorAttachment", options->dwAuthenticatorAttachment);
        fields.emplace_back("bRequireResidentKey", options->bRequireResidentKey);
        fields.emplace_back("dwUserVerificationRequirement", options->dwUserVerificationRequirement);
        fields.emplace_back("dwAttestationConveyancePreference", options->dwAttestationConveyancePreference);
        fields.emplace_back("dwFlags", options->dwFlags);
    }
    if (version >= 2) fields.emplace_back("pCancellationId", guid_value(options->pCancellationId));
    if (version >= 3) fields.emplace_back("pExcludeCredentialList", credential_list_value(options->pExcludeCredentialList));
    if (version >= 4) {
        fields.emplace_back("dwEnterpriseAttestation", options->dwEnterpriseAttestation);
        fields.emplace_back("dwLargeBlobSupport", options->dwLargeBlobSupport);
        fields.emplace_back("bPreferResidentKey", options->bPreferResidentKey);
    }
    if (version >= 5) fields.emplace_back("bBrowserInPrivateMode", options->bBrowserInPrivateMode);
    if (version >= 6) fields.emplace_back("bEnablePrf", options->bEnablePrf);
    if (version >= 7) {
        fields.emplace_back("pLinkedDevice", pointer_value(options->pLinkedDevice));
        fields.emplace_back("cbJsonExt", options->cbJsonExt);
        fields.emplace_back("pbJsonExt", bytes_value(options->pbJsonExt, options->cbJsonExt));
    }
    if (version >= 8) {
        fields.emplace_back("pPRFGlobalEval", pointer_value(options->pPRFGlobalEval));
        fields.emplace_back("cCredentialHints", options->cCredentialHints);
        fields.emplace_back("ppwszCredentialHints",
                            hints_value(options->cCredentialHints, options->ppwszCredentialHints));
        fields.emplace_back("bThirdPartyPayment", options->bThirdPartyPayment);
    }
    if (version >= 9) {
        fields.emplace_back("pwszRemoteWebOrigin", text_value(options->pwszRemoteWebOrigin));
        fields.emplace_back("cbPublicKeyCredentialCreationOptionsJSON",
                            options->cbPublicKeyCredentialCreationOptionsJSON);
        fields.emplace_back("pbPublicKeyCredentialCreationOptionsJSON",
                            bytes_value(options->pbPublicKeyCredentialCreationOptionsJSON,
                                        options->cbPublicKeyCredentialCreationOptionsJSON));
        fields.emplace_back("cbAuthenticatorId", options->cbAuthenticatorId);
        fields.emplace_back("pbAuthenticatorId", bytes_value(options->pbAuthenticatorId, options->cbAuthenticatorId));
    }
    return fields;
}

Value options_value(PCWEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS options) {
    if (options == nullptr) return Value();
    const DWORD version = options->dwVersion;
    static constexpr std::size_t fields_by_version[] = {1, 7, 9, 10, 11, 14, 16, 20, 22, 27};
    Map fields = record_fields(version, fields_by_version);
    if (version >= 1) {
        fields.emplace_back("dwTimeoutMilliseconds", options->dwTimeoutMilliseconds);
        fields.emplace_back("CredentialList", credentials_value(options->CredentialList));
        fields.emplace_back("Extensions", extensions_value(options->Extensions));
        fields.emplace_back("dwAuthenticatorAttachment", options->dwAuthenticatorAttachment);
        fields.emplace_back("dwUserVerificationRequirement", options->dwUserVerificationRequirement);
        fields.emplace_back("dwFlags", options->dwFlags);
    }
    if (version >= 2) {
        fields.emplace_back("pwszU2fAppId", text_value(options->pwszU2fAppId));
        fields.emplace_back("pbU2fAppId", pointer_value(options->pbU2fAppId));
    }
    if (version >= 3) fields.emplace_back("pCancellationId", guid_value(options->pCancellationId));
    if (version >= 4) fields.emplace_back("pAllowCredentialList", credential_list_value(options->pAllowCredentialList));
    if (version >= 5) {
        fields.emplace_back("dwCredLargeBlobOperation", options->dwCredLargeBlobOperation);
        fields.emplace_back("cbCredLargeBlob", options->cbCredLargeBlob);
        fields.emplace_back("pbCredLargeBlob", bytes_value(options->pbCredLargeBlob, options->cbCredLargeBlob));
    }
    if (version >= 6) {
        fields.emplace_back("pHmacSecretSaltValues", pointer_value(options->pHmacSecretSaltValues));
        fields.emplace_back("bBrowserInPrivateMode", options->bBrowserInPrivateMode);
    }
    if (version >= 7) {
        fields.emplace_back("pLinkedDevice", pointer_value(options->pLinkedDevice));
        fields.emplace_back("bAutoFill", options->bAutoFill);
        fields.emplace_back("cbJsonExt", options->cbJsonExt);
        fields.emplace_back("pbJsonExt", bytes_value(options->pbJsonExt, options->cbJsonExt));
    }
    if (version >= 8) {
        fields.emplace_back("cCredentialHints", options->cCredentialHints);
        fields.emplace_back("ppwszCredentialHints",
                            hints_value(options->cCredentialHints, options->ppwszCredentialHints));
    }
    if (version >= 9) {
        fields.emplace_back("pwszRemoteWebOrigin", text_value(options->pwszRemoteWebOrigin));
        fields.emplace_back("cbPublicKeyCredentialRequestOptionsJSON",
                            options->cbPublicKeyCredentialRequestOptionsJSON);
        fields.emplace_back("pbPublicKeyCredentialRequestOptionsJSON",
                            bytes_value(options->pbPublicKeyCredentialRequestOptionsJSON,
                                        options->cbPublicKeyCredentialRequestOptionsJSON));
        fields.emplace_back("cbAuthenticatorId", options->cbAuthenticatorId);
        fields.emplace_back("pbAuthenticatorId", bytes_value(options->pbAuthenticatorId, options->cbAuthenticatorId));
    }
    return fields;
}

}  // namespace winplat::authenticator
