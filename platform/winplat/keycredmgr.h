// The key credential manager (KeyCredMgr.dll): readiness, error states and
// the information record with the container identifier.
#pragma once

#include "winplat/base_types.h"

enum KeyCredentialManagerOperationType : int {
    KeyCredentialManagerProvisioning = 0,
    KeyCredentialManagerPinChange = 1,
    KeyCredentialManagerPinReset = 2,
};

// Single bits that can be set together, so test with &: policy and hardware failure at once read
// 0x30, which equals no enumerator.
enum KeyCredentialManagerOperationErrorStates : DWORD {
    KeyCredentialManagerOperationErrorStateNone = 0,
    KeyCredentialManagerOperationErrorStateDeviceJoinFailure = 0x1,
    KeyCredentialManagerOperationErrorStateTokenFailure = 0x2,
    KeyCredentialManagerOperationErrorStateCertificateFailure = 0x4,
    KeyCredentialManagerOperationErrorStateRemoteSessionFailure = 0x8,
    KeyCredentialManagerOperationErrorStatePolicyFailure = 0x10,
    KeyCredentialManagerOperationErrorStateHardwareFailure = 0x20,
    KeyCredentialManagerOperationErrorStatePinExistsFailure = 0x40,
};

struct KeyCredentialManagerInfo {
    GUID containerId;
};

// The HRESULT tells whether the query itself worked; readiness comes back in isReady, so a
// successful call can still report not ready.
WINPLAT_API HRESULT WINAPI KeyCredentialManagerGetOperationErrorStates(
    KeyCredentialManagerOperationType keyCredentialManagerOperationType, BOOL *isReady,
    KeyCredentialManagerOperationErrorStates *keyCredentialManagerOperationErrorStates);
// On success the platform allocates the record and the caller holds it until
// KeyCredentialManagerFreeInformation; copy containerId out before that.
WINPLAT_API HRESULT WINAPI KeyCredentialManagerGetInformation(KeyCredentialManagerInfo **keyCredentialManagerInfo);
WINPLAT_API void WINAPI KeyCredentialManagerFreeInformation(KeyCredentialManagerInfo *keyCredentialManagerInfo);
