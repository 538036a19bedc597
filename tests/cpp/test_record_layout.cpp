// The platform's records as Windows lays them out for x64: every field's
// offset and every record's size, as the vendor publishes them, so that our
// declarations (both hosts) and the stand-in's records of each version cannot
// drift from what webauthn.dll and KeyCredMgr.dll read and write.
//
// Where the figures come from:
// [H]  webauthn.h of github.com/microsoft/webauthn, API version 8
//      (WEBAUTHN_API_CURRENT_VERSION 8), with x64 alignment: 4-byte DWORD,
//      BOOL and LONG; 8-byte pointers; a record aligned to its widest field.
// [L]  learn.microsoft.com, Windows API reference, webauthn.h, for the fields
//      added since: WEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS and
//      WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS version 9,
//      WEBAUTHN_CREDENTIAL_ATTESTATION version 8, WEBAUTHN_ASSERTION version 6.
// [K]  learn.microsoft.com, keycredmgr.h: KeyCredentialManagerInfo, one GUID;
//      guiddef.h's GUID.
#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "authenticator/records.h"
#include "winplat/keycredmgr.h"
#include "winplat/webauthn.h"

namespace {

// Pairs the offset the compiler gave a field with the published one, so a failure can print both
// numbers beside the field's name.
struct Field {
    std::string name;
    std::size_t offset;
    std::size_t expected;
};

// Holds one record's measured and published size with its fields. The size needs its own check
// because tail padding and fields appended at the end do not move the offsets before them.
struct Layout {
    std::string record;
    // Taken from sizeof, so it counts tail padding: WEBAUTHN_COSE_CREDENTIAL_PARAMETER ends its
    // last field at 16 + 4 = 20 but measures 24, a multiple of its 8-byte alignment.
    std::size_t size;
    std::size_t expected_size;
    std::vector<Field> fields;
};

// Uses the field's name both as text for the failure message and as the operand of offsetof, so
// the two cannot disagree. A field missing from the declaration stops the build rather than
// failing the test.
#define FIELD(Record, name, expected) Field{#name, offsetof(Record, name), expected}
// Takes the FIELD entries as variable arguments and puts them into the vector's braces. The
// record's name is turned into text before any lookup, so for the aliases below a failure shows
// the alias, such as Attestation, and not the platform's long name. The values are positional and
// must follow the order of Layout's members.
#define RECORD(Record, expected_size, ...) Layout{#Record, sizeof(Record), expected_size, {__VA_ARGS__}}

using MakeCredentialOptions = WEBAUTHN_AUTHENTICATOR_MAKE_CREDENTIAL_OPTIONS;
using GetAssertionOptions = WEBAUTHN_AUTHENTICATOR_GET_ASSERTION_OPTIONS;
using Attestation = WEBAUTHN_CREDENTIAL_ATTESTATION;
using Assertion = WEBAUTHN_ASSERTION;

// Builds the table that the first test walks. A new field in a declaration needs a FIELD row here
// as well as any new size: a DWORD added after lAlg would sit at 20, inside the existing tail
// padding, and leave the size at 24 and the listed offsets as they were.
std::vector<Layout> layouts() {
    // Each offset is the end of the field before, rounded up to the next field's alignment. In
    // WEBAUTHN_RP_ENTITY_INFORMATION the version ends at 4 and the pointer after it moves up to 8;
    // in WEBAUTHN_USER_ENTITY_INFORMATION the DWORD cbId fills that gap at 4. Records held by
    // value take their full size: CredentialList starts at 8 and takes 16 bytes, so Extensions
    // starts at 24, and the 24-byte Credential at 32 in the assertion puts cbUserId at 56. With
    // 4-byte pointers these figures would not hold.
    return {
        // [H]
        RECORD(WEBAUTHN_RP_ENTITY_INFORMATION, 32,
               FIELD(WEBAUTHN_RP_ENTITY_INFORMATION, dwVersion, 0),
               FIELD(WEBAUTHN_RP_ENTITY_INFORMATION, pwszId, 8),
               FIELD(WEBAUTHN_RP_ENTITY_INFORMATION, pwszName, 16),
               FIELD(WEBAUTHN_RP_ENTITY_INFORMATION, pwszIcon, 24)),
        RECORD(WEBAUTHN_USER_ENTITY_INFORMATION, 40,
               FIELD(WEBAUTHN_USER_ENTITY_INFORMATION, dwVersion, 0),
               FIELD(WEBAUTHN_USER_ENTITY_INFORMATION, cbId, 4),
               FIELD(WEBAUTHN_USER_ENTITY_INFORMATION, pbId, 8),
               FIELD(WEBAUTHN_USER_ENTITY_INFORMATION, pwszName, 16),
               FIELD(WEBAUTHN_USER_ENTITY_INFORMATION, pwszIcon, 24),
               FIELD(WEBAUTHN_USER_ENTITY_INFORMATION, pwszDisplayName, 32)),
        RECORD(WEBAUTHN_CLIENT_DATA, 24,
               FIELD(WEBAUTHN_CLIENT_DATA, dwVersion, 0),
               FIELD(WEBAUTHN_CLIENT_DATA, cbClientDataJSON, 4),
               FIELD(WEBAUTHN_CLIENT_DATA, pbClientDataJSON, 8),
               FIELD(WEBAUTHN_CLIENT_DATA, pwszHashAlgId, 16)),
        RECORD(WEBAUTHN_COSE_CREDENTIAL_PARAMETER, 24,
               FIELD(WEBAUTHN_COSE_CREDENTIAL_PARAMETER, dwVersion, 0),
               FIELD(WEBAUTHN_COSE_CREDENTIAL_PARAMETER, pwszCredentialType, 8),
               FIELD(WEBAUTHN_COSE_CREDENTIAL_PARAMETER, lAlg, 16)),
        RECORD(WEBAUTHN_COSE_CREDENTIAL_PARAMETERS, 16,
               FIELD(WEBAUTHN_COSE_CREDENTIAL_PARAMETERS, cCredentialParameters, 0),
               FIELD(WEBAUTHN_COSE_CREDENTIAL_PARAMETERS, pCredentialParameters, 8)),
        RECORD(WEBAUTHN_CREDENTIAL, 24,
               FIELD(WEBAUTHN_CREDENTIAL, dwVersion, 0),
               FIELD(WEBAUTHN_CREDENTIAL, cbId, 4),
               FIELD(WEBAUTHN_CREDENTIAL, pbId, 8),
               FIELD(WEBAUTHN_CREDENTIAL, pwszCredentialType, 16)),
        RECORD(WEBAUTHN_CREDENTIALS, 16,
               FIELD(WEBAUTHN_CREDENTIALS, cCredentials, 0),
               FIELD(WEBAUTHN_CREDENTIALS, pCredentials, 8)),
        RECORD(WEBAUTHN_CREDENTIAL_EX, 32,
               FIELD(WEBAUTHN_CREDENTIAL_EX, dwVersion, 0),
               FIELD(WEBAUTHN_CREDENTIAL_EX, cbId, 4),
               FIELD(WEBAUTHN_CREDENTIAL_EX, pbId, 8),
               FIELD(WEBAUTHN_CREDENTIAL_EX, pwszCredentialType, 16),
               FIELD(WEBAUTHN_CREDENTIAL_EX, dwTransports, 24)),
        RECORD(WEBAUTHN_CREDENTIAL_LIST, 16,
               FIELD(WEBAUTHN_CREDENTIAL_LIST, cCredentials, 0),
               FIELD(WEBAUTHN_CREDENTIAL_LIST, ppCredentials, 8)),
        RECORD(WEBAUTHN_EXTENSION, 24,
               FIELD(WEBAUTHN_EXTENSION, pwszExtensionIdentifier, 0),
               FIELD(WEBAUTHN_EXTENSION, cbExtension, 8),
               FIELD(WEBAUTHN_EXTENSION, pvExtension, 16)),
        RECORD(WEBAUTHN_EXTENSIONS, 16,
               FIELD(WEBAUTHN_EXTENSIONS, cExtensions, 0),
               FIELD(WEBAUTHN_EXTENSIONS, pExtensions, 8)),
        // [H] versions 1 to 8, [L] version 9.
        RECORD(MakeCredentialOptions, 200,
               FIELD(MakeCredentialOptions, dwVersion, 0),
               FIELD(MakeCredentialOptions, dwTimeoutMilliseconds, 4),
               FIELD(MakeCredentialOptions, CredentialList, 8),
               FIELD(MakeCredentialOptions, Extensions, 24),
               FIELD(MakeCredentialOptions, dwAuthenticatorAttachment, 40),
               FIELD(MakeCredentialOptions, bRequireResidentKey, 44),
               FIELD(MakeCredentialOptions, dwUserVerificationRequirement, 48),
               FIELD(MakeCredentialOptions, dwAttestationConveyancePreference, 52),
               FIELD(MakeCredentialOptions, dwFlags, 56),
               FIELD(MakeCredentialOptions, pCancellationId, 64),
               FIELD(MakeCredentialOptions, pExcludeCredentialList, 72),
               FIELD(MakeCredentialOptions, dwEnterpriseAttestation, 80),
               FIELD(MakeCredentialOptions, dwLargeBlobSupport, 84),
               FIELD(MakeCredentialOptions, bPreferResidentKey, 88),
               FIELD(MakeCredentialOptions, bBrowserInPrivateMode, 92),
               FIELD(MakeCredentialOptions, bEnablePrf, 96),
               FIELD(MakeCredentialOptions, pLinkedDevice, 104),
               FIELD(MakeCredentialOptions, cbJsonExt, 112),
               FIELD(MakeCredentialOptions, pbJsonExt, 120),
               FIELD(MakeCredentialOptions, pPRFGlobalEval, 128),
               FIELD(MakeCredentialOptions, cCredentialHints, 136),
               FIELD(MakeCredentialOptions, ppwszCredentialHints, 144),
               FIELD(MakeCredentialOptions, bThirdPartyPayment, 152),
               FIELD(MakeCredentialOptions, pwszRemoteWebOrigin, 160),
               FIELD(MakeCredentialOptions, cbPublicKeyCredentialCreationOptionsJSON, 168),
               FIELD(MakeCredentialOptions, pbPublicKeyCredentialCreationOptionsJSON, 176),
               FIELD(MakeCredentialOptions, cbAuthenticatorId, 184),
               FIELD(MakeCredentialOptions, pbAuthenticatorId, 192)),
        // [H] versions 1 to 8, [L] version 9.
        RECORD(GetAssertionOptions, 200,
               FIELD(GetAssertionOptions, dwVersion, 0),
               FIELD(GetAssertionOptions, dwTimeoutMilliseconds, 4),
               FIELD(GetAssertionOptions, CredentialList, 8),
               FIELD(GetAssertionOptions, Extensions, 24),
               FIELD(GetAssertionOptions, dwAuthenticatorAttachment, 40),
               FIELD(GetAssertionOptions, dwUserVerificationRequirement, 44),
               FIELD(GetAssertionOptions, dwFlags, 48),
               FIELD(GetAssertionOptions, pwszU2fAppId, 56),
               FIELD(GetAssertionOptions, pbU2fAppId, 64),
               FIELD(GetAssertionOptions, pCancellationId, 72),
               FIELD(GetAssertionOptions, pAllowCredentialList, 80),
               FIELD(GetAssertionOptions, dwCredLargeBlobOperation, 88),
               FIELD(GetAssertionOptions, cbCredLargeBlob, 92),
               FIELD(GetAssertionOptions, pbCredLargeBlob, 96),
               FIELD(GetAssertionOptions, pHmacSecretSaltValues, 104),
               FIELD(GetAssertionOptions, bBrowserInPrivateMode, 112),
               FIELD(GetAssertionOptions, pLinkedDevice, 120),
               FIELD(GetAssertionOptions, bAutoFill, 128),
               FIELD(GetAssertionOptions, cbJsonExt, 132),
               FIELD(GetAssertionOptions, pbJsonExt, 136),
               FIELD(GetAssertionOptions, cCredentialHints, 144),
               FIELD(GetAssertionOptions, ppwszCredentialHints, 152),
               FIELD(GetAssertionOptions, pwszRemoteWebOrigin, 160),
               FIELD(GetAssertionOptions, cbPublicKeyCredentialRequestOptionsJSON, 168),
               FIELD(GetAssertionOptions, pbPublicKeyCredentialRequestOptionsJSON, 176),
               FIELD(GetAssertionOptions, cbAuthenticatorId, 184),
               FIELD(GetAssertionOptions, pbAuthenticatorId, 192)),
        // [H] versions 1 to 7, [L] version 8.
        RECORD(Attestation, 192,
               FIELD(Attestation, dwVersion, 0),
               FIELD(Attestation, pwszFormatType, 8),
               FIELD(Attestation, cbAuthenticatorData, 16),
               FIELD(Attestation, pbAuthenticatorData, 24),
               FIELD(Attestation, cbAttestation, 32),
               FIELD(Attestation, pbAttestation, 40),
               FIELD(Attestation, dwAttestationDecodeType, 48),
               FIELD(Attestation, pvAttestationDecode, 56),
               FIELD(Attestation, cbAttestationObject, 64),
               FIELD(Attestation, pbAttestationObject, 72),
               FIELD(Attestation, cbCredentialId, 80),
               FIELD(Attestation, pbCredentialId, 88),
               FIELD(Attestation, Extensions, 96),
               FIELD(Attestation, dwUsedTransport, 112),
               FIELD(Attestation, bEpAtt, 116),
               FIELD(Attestation, bLargeBlobSupported, 120),
               FIELD(Attestation, bResidentKey, 124),
               FIELD(Attestation, bPrfEnabled, 128),
               FIELD(Attestation, cbUnsignedExtensionOutputs, 132),
               FIELD(Attestation, pbUnsignedExtensionOutputs, 136),
               FIELD(Attestation, pHmacSecret, 144),
               FIELD(Attestation, bThirdPartyPayment, 152),
               FIELD(Attestation, dwTransports, 156),
               FIELD(Attestation, cbClientDataJSON, 160),
               FIELD(Attestation, pbClientDataJSON, 168),
               FIELD(Attestation, cbRegistrationResponseJSON, 176),
               FIELD(Attestation, pbRegistrationResponseJSON, 184)),
        // [H] versions 1 to 5, [L] version 6.
        RECORD(Assertion, 168,
               FIELD(Assertion, dwVersion, 0),
               FIELD(Assertion, cbAuthenticatorData, 4),
               FIELD(Assertion, pbAuthenticatorData, 8),
               FIELD(Assertion, cbSignature, 16),
               FIELD(Assertion, pbSignature, 24),
               FIELD(Assertion, Credential, 32),
               FIELD(Assertion, cbUserId, 56),
               FIELD(Assertion, pbUserId, 64),
               FIELD(Assertion, Extensions, 72),
               FIELD(Assertion, cbCredLargeBlob, 88),
               FIELD(Assertion, pbCredLargeBlob, 96),
               FIELD(Assertion, dwCredLargeBlobStatus, 104),
               FIELD(Assertion, pHmacSecret, 112),
               FIELD(Assertion, dwUsedTransport, 120),
               FIELD(Assertion, cbUnsignedExtensionOutputs, 124),
               FIELD(Assertion, pbUnsignedExtensionOutputs, 128),
               FIELD(Assertion, cbClientDataJSON, 136),
               FIELD(Assertion, pbClientDataJSON, 144),
               FIELD(Assertion, cbAuthenticationResponseJSON, 152),
               FIELD(Assertion, pbAuthenticationResponseJSON, 160)),
        // [K]
        RECORD(KeyCredentialManagerInfo, 16, FIELD(KeyCredentialManagerInfo, containerId, 0)),
        RECORD(GUID, 16, FIELD(GUID, Data1, 0), FIELD(GUID, Data2, 4), FIELD(GUID, Data3, 6),
               FIELD(GUID, Data4, 8)),
    };
}

// Compares with EXPECT rather than ASSERT so that one run lists every field that moved. A field
// inserted in the middle usually shifts those behind it, and the first name reported for a record
// then points to the place of the change.
TEST(RecordLayout, EveryFieldSitsWhereThePlatformPutsIt) {
    for (const Layout &layout : layouts()) {
        // Adds the record's name to failures in this pass of the loop only. Names such as
        // dwVersion occur in many records, so the field's name alone would not say which
        // declaration is wrong.
        SCOPED_TRACE(layout.record);
        EXPECT_EQ(layout.size, layout.expected_size) << "size";
        for (const Field &field : layout.fields) {
            EXPECT_EQ(field.offset, field.expected) << field.name;
        }
    }
}

// A record of an older version is as long as that version's declaration,
// tail padding included: [H] declares attestation versions up to 7 and
// assertion versions up to 5; the last of each is [L]'s whole record.
TEST(RecordLayout, TheStandInsRecordOfEachVersionIsAsLongAsItsDeclaration) {
    using winplat::authenticator::assertion_record_size;
    using winplat::authenticator::attestation_record_size;
    // Each size is the end of a version's last field rounded up to 8. Version 2 ends with
    // Extensions at 96 + 16 = 112; one more DWORD, dwUsedTransport, ends at 116 and gives 120 for
    // version 3. The padding can later hold a field: version 7 ends at 156 and measures 160, and
    // dwTransports of version 8 starts at 156. A record's length alone therefore does not tell
    // which fields its version has.
    const std::size_t attestation[] = {96, 112, 120, 128, 136, 144, 160, 192};
    // Versions count from 1 and the array from 0, hence version - 1. The bound must equal the
    // number of entries: a ninth version needs a new entry, a bound of 9 and a change to the
    // refusal below, which expects 9 to be unknown.
    for (DWORD version = 1; version <= 8; ++version) {
        EXPECT_EQ(attestation_record_size(version), attestation[version - 1]) << "attestation version " << version;
    }
    // Worked out in the same way from the assertion's offsets: version 1 ends with pbUserId at 64
    // + 8 = 72, version 2 with dwCredLargeBlobStatus at 104 + 4 = 108, rounded up to 112. The last
    // entry, 168, equals the size of the whole record in the table above.
    const std::size_t assertion[] = {72, 112, 120, 128, 136, 168};
    for (DWORD version = 1; version <= 6; ++version) {
        EXPECT_EQ(assertion_record_size(version), assertion[version - 1]) << "assertion version " << version;
    }
    // A version outside the known range must throw, not yield a size. Here 9 is one past the
    // newest attestation, and 0 in the next line is one below the first assertion version.
    EXPECT_THROW(attestation_record_size(9), std::invalid_argument);
    EXPECT_THROW(assertion_record_size(0), std::invalid_argument);
}

// Follows one assertion through the registry: issue builds the record from the content, size_of
// looks it up by its address, and release takes it back. The earlier tests check only numbers;
// this one reads an issued record through the platform's declaration.
TEST(RecordLayout, TheStandInHandsOutAWholeVersionSixAssertion) {
    winplat::authenticator::RecordRegistry records;
    // The values fill the members by position, so a change in the order of AssertionContent's
    // members has to be repeated here. The transport comes last and is read back below as
    // dwUsedTransport.
    winplat::authenticator::AssertionContent content{{1, 2}, {3}, {4, 5, 6}, {}, WEBAUTHN_CTAP_TRANSPORT_INTERNAL};
    // The content is moved from here on and must not be read again, so the checks below compare
    // with literals and constants.
    WEBAUTHN_ASSERTION *assertion = records.issue(std::move(content));
    EXPECT_EQ(assertion->dwVersion, 6u);
    // The size on record must be that of the full declaration, 168 bytes. A caller compiled
    // against version 6 may read up to that length once dwVersion says 6.
    EXPECT_EQ(records.size_of(assertion), sizeof(WEBAUTHN_ASSERTION));
    // This field lies at offset 152, past the 136 bytes of a version 5 record, so reading it is
    // valid only if the whole version 6 length was allocated. The content supplies no response
    // JSON, and the count is expected to be 0.
    EXPECT_EQ(assertion->cbAuthenticationResponseJSON, 0u) << "the last version-6 field lies inside the record";
    EXPECT_EQ(assertion->dwUsedTransport, WEBAUTHN_CTAP_TRANSPORT_INTERNAL);
    // Release comes last because the checks above still read through the pointer. It is told the
    // kind of record as well as the address, and true means that the registry accepted the pair.
    EXPECT_TRUE(records.release(assertion, winplat::authenticator::RecordRegistry::Kind::assertion));
}

}  // namespace
