// Basic Windows types, result codes and calling conventions, declared for
// hosts without the Windows SDK. Sizes follow 64-bit Windows (LLP64): DWORD
// and LONG are 32-bit, pointers and the *PARAM types are 64-bit, and WCHAR is
// one UTF-16 code unit whatever the host's wchar_t is.
#pragma once

#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK

using BYTE = std::uint8_t;
using PBYTE = BYTE *;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using PDWORD = DWORD *;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using UINT = unsigned int;
using BOOL = std::int32_t;
using PBOOL = BOOL *;
using HRESULT = std::int32_t;
using ATOM = WORD;
using CHAR = char;
using WCHAR = char16_t;
using LPCSTR = const CHAR *;
using LPSTR = CHAR *;
using LPCWSTR = const WCHAR *;
using PCWSTR = const WCHAR *;
using LPWSTR = WCHAR *;
using PWSTR = WCHAR *;
using LPBOOL = BOOL *;
using PVOID = void *;
using LPVOID = void *;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using INT_PTR = std::intptr_t;

// Opaque handle types: distinct pointer types, as the SDK declares them.
using HANDLE = void *;
struct HWND__;
using HWND = HWND__ *;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__ *;
using HMODULE = HINSTANCE;
struct HICON__;
using HICON = HICON__ *;
using HCURSOR = HICON;
struct HBRUSH__;
using HBRUSH = HBRUSH__ *;
struct HMENU__;
using HMENU = HMENU__ *;
using FARPROC = INT_PTR(WINAPI *)();

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using LPGUID = GUID *;
using REFGUID = const GUID &;

// Result codes (HRESULT). Negative means failure.
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT NTE_EXISTS = static_cast<HRESULT>(0x8009000Fu);
constexpr HRESULT NTE_NOT_FOUND = static_cast<HRESULT>(0x80090011u);
constexpr HRESULT NTE_INVALID_PARAMETER = static_cast<HRESULT>(0x80090027u);
constexpr HRESULT NTE_NOT_SUPPORTED = static_cast<HRESULT>(0x80090029u);
constexpr HRESULT NTE_USER_CANCELLED = static_cast<HRESULT>(0x80090036u);

constexpr DWORD ERROR_CANCELLED = 1223;
constexpr DWORD ERROR_TIMEOUT = 1460;
constexpr HRESULT HRESULT_FROM_WIN32(DWORD code) {
    return code == 0 ? 0 : static_cast<HRESULT>((code & 0x0000FFFFu) | 0x80070000u);
}

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

constexpr UINT CP_UTF8 = 65001;
