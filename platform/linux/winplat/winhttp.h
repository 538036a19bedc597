// WinHTTP (winhttp.dll). The module never links it: it loads the library at
// run time and resolves these entry points with GetProcAddress.
#pragma once

#include "winplat/base_types.h"

using HINTERNET = LPVOID;
using INTERNET_PORT = WORD;

constexpr DWORD WINHTTP_ACCESS_TYPE_DEFAULT_PROXY = 0;
constexpr LPCWSTR WINHTTP_NO_PROXY_NAME = nullptr;
constexpr LPCWSTR WINHTTP_NO_PROXY_BYPASS = nullptr;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;

WINPLAT_API HINTERNET WINAPI WinHttpOpen(LPCWSTR pszAgentW, DWORD dwAccessType, LPCWSTR pszProxyW,
                                         LPCWSTR pszProxyBypassW, DWORD dwFlags);
WINPLAT_API HINTERNET WINAPI WinHttpConnect(HINTERNET hSession, LPCWSTR pswzServerName,
                                            INTERNET_PORT nServerPort, DWORD dwReserved);
WINPLAT_API BOOL WINAPI WinHttpCloseHandle(HINTERNET hInternet);
