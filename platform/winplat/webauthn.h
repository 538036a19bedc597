// The Windows WebAuthn API (webauthn.dll) as this module uses it: records,
// constants and the seven functions. Records grow by version: a field added in
// version N is only read when the record's dwVersion is at least N, and the
// version that introduced each group of fields is noted beside it.
#pragma once

#include "winplat/base_types.h"

// On the scale of WebAuthNGetApiVersionNumber. Records count their versions separately: the
// highest named below is 8 for an attestation and 6 for an assertion.
constexpr DWORD WEBAUTHN_API_VERSION_9 = 9;

constexpr DWORD WEBAUTHN_RP_ENTITY_INFORMATION_CURRENT_VERSION = 1;
constexpr DWORD WEBAUTHN_USER_ENTITY_INFORMATION_CURRENT_VERSION = 1;
constexpr DWORD WEBAUTHN_CLIENT_DATA_CURRENT_VERSION = 1;
constexpr DWORD WEBAUTHN_COSE_CREDENTIAL_PARAMETER_CURRENT_VERSION = 1;
constexpr DWORD WEBAUTHN_CREDENTIAL_CURRENT_VERSION = 1;
constexpr DWORD WEBAUTHN_CREDENTIAL_EX_CURRENT_VERSION = 1;
// Stating 9 tells the platform that the fields of versions 1 to 9 may be read, so the whole record
// must be initialised, unused pointers and counts as zero.
constexpr DWORD WEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS_VERSION_9 = 9;
constexpr DWORD WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS_VERSION_9 = 9;
// Result versions are thresholds for reading: at 3 an attestation has dwUsedTransport, and only
// from 8 on does it have dwTransports and the JSON fields. Compare with >=, since a newer platform
// may report more.
constexpr DWORD WEBAUTHN_CREDENTIAL_ATTESTATION_VERSION_3 = 3;
constexpr DWORD WEBAUTHN_CREDENTIAL_ATTESTATION_VERSION_8 = 8;
constexpr DWORD WEBAUTHN_ASSERTION_VERSION_6 = 6;

// The longest user id (WEBAUTHN_USER_ENTITY_INFORMATION::cbId) the platform takes.
constexpr DWORD WEBAUTHN_MAX_USER_ID_LENGTH = 64;

constexpr const WCHAR *WEBAUTHN_HASH_ALGORITHM_SHA_256 = PLATFORM_TEXT("SHA-256");
constexpr const WCHAR *WEBAUTHN_CREDENTIAL_TYPE_PUBLIC_KEY = PLATFORM_TEXT("public-key");
// The COSE number of ES256. COSE algorithm numbers can be negative, hence the signed LONG.
constexpr LONG WEBAUTHN_COSE_ALGORITHM_ECDSA_P256_WITH_SHA256 = -7;

// Transports are single bits and combine into one mask: USB with HYBRID is 0x21.
constexpr DWORD WEBAUTHN_CTAP_TRANSPORT_USB = 0x00000001;
constexpr DWORD WEBAUTHN_CTAP_TRANSPORT_NFC = 0x00000002;
constexpr DWORD WEBAUTHN_CTAP_TRANSPORT_BLE = 0x00000004;
constexpr DWORD WEBAUTHN_CTAP_TRANSPORT_TEST = 0x00000008;
constexpr DWORD WEBAUTHN_CTAP_TRANSPORT_INTERNAL = 0x00000010;
constexpr DWORD WEBAUTHN_CTAP_TRANSPORT_HYBRID = 0x00000020;

// Unlike the transports, these are alternatives and not bits: 1 | 2 gives 3, which names no
// attachment.
constexpr DWORD WEBAUTHN_AUTHENTICATOR_ATTACHMENT_ANY = 0;
constexpr DWORD WEBAUTHN_AUTHENTICATOR_ATTACHMENT_PLATFORM = 1;
constexpr DWORD WEBAUTHN_AUTHENTICATOR_ATTACHMENT_CROSS_PLATFORM = 2;

constexpr DWORD WEBAUTHN_USER_VERIFICATION_REQUIREMENT_ANY = 0;
constexpr DWORD WEBAUTHN_USER_VERIFICATION_REQUIREMENT_REQUIRED = 1;
constexpr DWORD WEBAUTHN_USER_VERIFICATION_REQUIREMENT_PREFERRED = 2;
constexpr DWORD WEBAUTHN_USER_VERIFICATION_REQUIREMENT_DISCOURAGED = 3;

constexpr DWORD WEBAUTHN_ATTESTATION_CONVEYANCE_PREFERENCE_ANY = 0;
constexpr DWORD WEBAUTHN_ATTESTATION_CONVEYANCE_PREFERENCE_NONE = 1;
constexpr DWORD WEBAUTHN_ATTESTATION_CONVEYANCE_PREFERENCE_INDIRECT = 2;
constexpr DWORD WEBAUTHN_ATTESTATION_CONVEYANCE_PREFERENCE_DIRECT = 3;

// Tells what pvAttestationDecode points to. With NONE there is no decoded form, and only the raw
// attestation bytes can be used.
constexpr DWORD WEBAUTHN_ATTESTATION_DECODE_NONE = 0;
constexpr DWORD WEBAUTHN_ATTESTATION_DECODE_COMMON = 1;

constexpr const WCHAR *WEBAUTHN_ATTESTATION_TYPE_PACKED = PLATFORM_TEXT("packed");
constexpr const WCHAR *WEBAUTHN_ATTESTATION_TYPE_NONE = PLATFORM_TEXT("none");

struct WEBAUTHN_RP_ENTITY_INFORMATION {
    DWORD dwVersion;
    PCWSTR pwszId;
    PCWSTR pwszName;
    PCWSTR pwszIcon;
};
using PCWEBAUTHN_RP_ENTITY_INFORMATION = const WEBAUTHN_RP_ENTITY_INFORMATION *;

// pbId is raw bytes with no terminator, so cbId alone bounds it; the names are terminated UTF-16.
struct WEBAUTHN_USER_ENTITY_INFORMATION {
    DWORD dwVersion;
    DWORD cbId;
    PBYTE pbId;
    PCWSTR pwszName;
    PCWSTR pwszIcon;
    PCWSTR pwszDisplayName;
};
using PCWEBAUTHN_USER_ENTITY_INFORMATION = const WEBAUTHN_USER_ENTITY_INFORMATION *;

// Carries the JSON bytes themselves, not their digest: the platform hashes them with the algorithm
// named in pwszHashAlgId. The relying party needs exactly these bytes to verify the signature, so
// they must be kept unchanged.
struct WEBAUTHN_CLIENT_DATA {
    DWORD dwVersion;
    DWORD cbClientDataJSON;
    PBYTE pbClientDataJSON;
    LPCWSTR pwszHashAlgId;
};
using PCWEBAUTHN_CLIENT_DATA = const WEBAUTHN_CLIENT_DATA *;

struct WEBAUTHN_COSE_CREDENTIAL_PARAMETER {
    DWORD dwVersion;
    LPCWSTR pwszCredentialType;
    LONG lAlg;
};
using PCWEBAUTHN_COSE_CREDENTIAL_PARAMETER = const WEBAUTHN_COSE_CREDENTIAL_PARAMETER *;

// pCredentialParameters points to cCredentialParameters records laid end to end, in order of
// preference.
struct WEBAUTHN_COSE_CREDENTIAL_PARAMETERS {
    DWORD cCredentialParameters;
    WEBAUTHN_COSE_CREDENTIAL_PARAMETER *pCredentialParameters;
};
using PCWEBAUTHN_COSE_CREDENTIAL_PARAMETERS = const WEBAUTHN_COSE_CREDENTIAL_PARAMETERS *;

struct WEBAUTHN_CREDENTIAL {
    DWORD dwVersion;
    DWORD cbId;
    PBYTE pbId;
    LPCWSTR pwszCredentialType;
};
using PCWEBAUTHN_CREDENTIAL = const WEBAUTHN_CREDENTIAL *;

// An array of records, while WEBAUTHN_CREDENTIAL_LIST below is an array of pointers to records;
// the two are not interchangeable.
struct WEBAUTHN_CREDENTIALS {
    DWORD cCredentials;
    WEBAUTHN_CREDENTIAL *pCredentials;
};

struct WEBAUTHN_CREDENTIAL_EX {
    DWORD dwVersion;
    DWORD cbId;
    PBYTE pbId;
    LPCWSTR pwszCredentialType;
    // A mask of WEBAUTHN_CTAP_TRANSPORT bits; 0 sets no restriction.
    DWORD dwTransports;
};

// Needs two arrays from the caller: the records, and the pointers to them. Both must outlive the
// call that reads the list.
struct WEBAUTHN_CREDENTIAL_LIST {
    DWORD cCredentials;
    WEBAUTHN_CREDENTIAL_EX **ppCredentials;
};
using PWEBAUTHN_CREDENTIAL_LIST = WEBAUTHN_CREDENTIAL_LIST *;

struct WEBAUTHN_EXTENSION {
    LPCWSTR pwszExtensionIdentifier;
    DWORD cbExtension;
    PVOID pvExtension;
};

struct WEBAUTHN_EXTENSIONS {
    DWORD cExtensions;
    WEBAUTHN_EXTENSION *pExtensions;
};

// The layout is shared with the platform's binary, so fields keep their order and type; one
// inserted in the middle would shift those after it.
struct WEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS {
    // version 1
    DWORD dwVersion;
    DWORD dwTimeoutMilliseconds;
    // Ignored when pExcludeCredentialList is given, which can also carry transports.
    WEBAUTHN_CREDENTIALS CredentialList;
    WEBAUTHN_EXTENSIONS Extensions;
    DWORD dwAuthenticatorAttachment;
    BOOL bRequireResidentKey;
    DWORD dwUserVerificationRequirement;
    DWORD dwAttestationConveyancePreference;
    DWORD dwFlags;
    // version 2
    GUID *pCancellationId;
    // version 3
    PWEBAUTHN_CREDENTIAL_LIST pExcludeCredentialList;
    // version 4
    DWORD dwEnterpriseAttestation;
    DWORD dwLargeBlobSupport;
    // When TRUE it overrides bRequireResidentKey.
    BOOL bPreferResidentKey;
    // version 5
    BOOL bBrowserInPrivateMode;
    // version 6
    BOOL bEnablePrf;
    // version 7
    PVOID pLinkedDevice;
    DWORD cbJsonExt;
    PBYTE pbJsonExt;
    // version 8
    PVOID pPRFGlobalEval;
    // Counts the pointers in ppwszCredentialHints, not bytes as the cb fields do: two hints give
    // 2, whatever their length.
    DWORD cCredentialHints;
    LPCWSTR *ppwszCredentialHints;
    BOOL bThirdPartyPayment;
    // version 9
    LPCWSTR pwszRemoteWebOrigin;
    DWORD cbPublicKeyCredentialCreationOptionsJSON;
    PBYTE pbPublicKeyCredentialCreationOptionsJSON;
    DWORD cbAuthenticatorId;
    PBYTE pbAuthenticatorId;
};
using PCWEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS =
    const WEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS *;

// Version numbers do not match the make-credential record field by field: pCancellationId came
// with 3 here but 2 there, and bBrowserInPrivateMode with 6 rather than 5. Check each record's own
// groups.
struct WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS {
    // version 1
    DWORD dwVersion;
    DWORD dwTimeoutMilliseconds;
    WEBAUTHN_CREDENTIALS CredentialList;
    WEBAUTHN_EXTENSIONS Extensions;
    DWORD dwAuthenticatorAttachment;
    DWORD dwUserVerificationRequirement;
    DWORD dwFlags;
    // version 2
    PCWSTR pwszU2fAppId;
    // An output inside an otherwise read-only record: the platform writes here whether
    // pwszU2fAppId was used, so it must point to a live BOOL.
    BOOL *pbU2fAppId;
    // version 3
    GUID *pCancellationId;
    // version 4
    PWEBAUTHN_CREDENTIAL_LIST pAllowCredentialList;
    // version 5
    DWORD dwCredLargeBlobOperation;
    DWORD cbCredLargeBlob;
    PBYTE pbCredLargeBlob;
    // version 6
    PVOID pHmacSecretSaltValues;
    BOOL bBrowserInPrivateMode;
    // version 7
    PVOID pLinkedDevice;
    BOOL bAutoFill;
    DWORD cbJsonExt;
    PBYTE pbJsonExt;
    // version 8
    DWORD cCredentialHints;
    LPCWSTR *ppwszCredentialHints;
    // version 9
    LPCWSTR pwszRemoteWebOrigin;
    DWORD cbPublicKeyCredentialRequestOptionsJSON;
    PBYTE pbPublicKeyCredentialRequestOptionsJSON;
    DWORD cbAuthenticatorId;
    PBYTE pbAuthenticatorId;
};
using PCWEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS =
    const WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS *;

// Filled and allocated by the platform. Its pointers are valid until
// WebAuthNFreeCredentialAttestation, so bytes needed later must be copied out first, and dwVersion
// checked before a later group is read.
struct WEBAUTHN_CREDENTIAL_ATTESTATION {
    // version 1
    DWORD dwVersion;
    // Compare the text with the WEBAUTHN_ATTESTATION_TYPE constants, not the pointer.
    PCWSTR pwszFormatType;
    DWORD cbAuthenticatorData;
    PBYTE pbAuthenticatorData;
    DWORD cbAttestation;
    PBYTE pbAttestation;
    DWORD dwAttestationDecodeType;
    PVOID pvAttestationDecode;
    // The CBOR object a relying party takes at registration; it already contains the authenticator
    // data and the attestation statement.
    DWORD cbAttestationObject;
    PBYTE pbAttestationObject;
    DWORD cbCredentialId;
    PBYTE pbCredentialId;
    // version 2
    WEBAUTHN_EXTENSIONS Extensions;
    // version 3
    DWORD dwUsedTransport;
    // version 4
    BOOL bEpAtt;
    BOOL bLargeBlobSupported;
    BOOL bResidentKey;
    // version 5
    BOOL bPrfEnabled;
    // version 6
    DWORD cbUnsignedExtensionOutputs;
    PBYTE pbUnsignedExtensionOutputs;
    // version 7
    PVOID pHmacSecret;
    BOOL bThirdPartyPayment;
    // version 8
    DWORD dwTransports;
    DWORD cbClientDataJSON;
    PBYTE pbClientDataJSON;
    DWORD cbRegistrationResponseJSON;
    PBYTE pbRegistrationResponseJSON;
};
using PWEBAUTHN_CREDENTIAL_ATTESTATION = WEBAUTHN_CREDENTIAL_ATTESTATION *;

// Follows the same ownership and version rules as the attestation, but is released with
// WebAuthNFreeAssertion. The client data JSON appears at version 6 here and at 8 there.
struct WEBAUTHN_ASSERTION {
    // version 1
    DWORD dwVersion;
    DWORD cbAuthenticatorData;
    PBYTE pbAuthenticatorData;
    // The signature covers the authenticator data followed by the client data hash. For ES256 it
    // is DER encoded, so its length varies and must be taken from here.
    DWORD cbSignature;
    PBYTE pbSignature;
    // Embedded by value, yet its pbId still points to memory that goes with the assertion.
    WEBAUTHN_CREDENTIAL Credential;
    // Can be 0, as an authenticator need not return a user id.
    DWORD cbUserId;
    PBYTE pbUserId;
    // version 2
    WEBAUTHN_EXTENSIONS Extensions;
    DWORD cbCredLargeBlob;
    PBYTE pbCredLargeBlob;
    DWORD dwCredLargeBlobStatus;
    // version 3
    PVOID pHmacSecret;
    // version 4
    DWORD dwUsedTransport;
    // version 5
    DWORD cbUnsignedExtensionOutputs;
    PBYTE pbUnsignedExtensionOutputs;
    // version 6
    DWORD cbClientDataJSON;
    PBYTE pbClientDataJSON;
    DWORD cbAuthenticationResponseJSON;
    PBYTE pbAuthenticationResponseJSON;
};
using PWEBAUTHN_ASSERTION = WEBAUTHN_ASSERTION *;

WINPLAT_API DWORD WINAPI WebAuthNGetApiVersionNumber();
// The answer is in the BOOL, which has meaning only when the HRESULT is a success.
WINPLAT_API HRESULT WINAPI WebAuthNIsUserVerifyingPlatformAuthenticatorAvailable(BOOL *pbIsUserVerifyingPlatformAuthenticatorAvailable);
// Call it before the ceremony and point pCancellationId of the options at the GUID, which must
// stay alive during the call.
WINPLAT_API HRESULT WINAPI WebAuthNGetCancellationId(GUID *pCancellationId);
// Blocks until the user finishes, cancels or the time runs out. On success the caller owns the
// attestation and must free it.
WINPLAT_API HRESULT WINAPI WebAuthNAuthenticatorMakeCredential(
    HWND hWnd, PCWEBAUTHN_RP_ENTITY_INFORMATION pRpInformation,
    PCWEBAUTHN_USER_ENTITY_INFORMATION pUserInformation,
    PCWEBAUTHN_COSE_CREDENTIAL_PARAMETERS pPubKeyCredParams, PCWEBAUTHN_CLIENT_DATA pWebAuthNClientData,
    PCWEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS pWebAuthNMakeCredentialOptions,
    PWEBAUTHN_CREDENTIAL_ATTESTATION *ppWebAuthNCredentialAttestation);
WINPLAT_API void WINAPI WebAuthNFreeCredentialAttestation(PWEBAUTHN_CREDENTIAL_ATTESTATION pWebAuthNCredentialAttestation);
// Takes the relying-party id as bare text, where make-credential takes a record. It blocks in the
// same way, and a successful result must go to WebAuthNFreeAssertion.
WINPLAT_API HRESULT WINAPI WebAuthNAuthenticatorGetAssertion(
    HWND hWnd, LPCWSTR pwszRpId, PCWEBAUTHN_CLIENT_DATA pWebAuthNClientData,
    PCWEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS pWebAuthNGetAssertionOptions,
    PWEBAUTHN_ASSERTION *ppWebAuthNAssertion);
WINPLAT_API void WINAPI WebAuthNFreeAssertion(PWEBAUTHN_ASSERTION pWebAuthNAssertion);
