// WinHTTP entry points, as resolved at run time with GetProcAddress. The
// module never links winhttp: it only uses these pointer types.
#pragma once

#include "winplat/win_types.h"

using HINTERNET = LPVOID;
using INTERNET_PORT = WORD;

constexpr DWORD WINHTTP_ACCESS_TYPE_DEFAULT_PROXY = 0;
constexpr LPCWSTR WINHTTP_NO_PROXY_NAME = nullptr;
constexpr LPCWSTR WINHTTP_NO_PROXY_BYPASS = nullptr;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;

using WinHttpOpen_t = HINTERNET(WINAPI *)(LPCWSTR pszAgentW, DWORD dwAccessType, LPCWSTR pszProxyW,
                                          LPCWSTR pszProxyBypassW, DWORD dwFlags);
using WinHttpConnect_t = HINTERNET(WINAPI *)(HINTERNET hSession, LPCWSTR pswzServerName,
                                             INTERNET_PORT nServerPort, DWORD dwReserved);
using WinHttpCloseHandle_t = BOOL(WINAPI *)(HINTERNET hInternet);
