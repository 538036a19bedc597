// kernel32 functions the module calls: text conversion, module handles and
// run-time loading, handles, and sleeping.
#pragma once

#include "winplat/base_types.h"

// A zero cchWideChar only asks for the size. A cbMultiByte of -1 reads up to the terminator and
// counts it, so "abc" gives 4; a result of 0 is failure.
WINPLAT_API int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr,
                                           int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar);
// With CP_UTF8 the last two arguments must be null, or the call fails.
WINPLAT_API int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr,
                                           int cchWideChar, LPSTR lpMultiByteStr, int cbMultiByte,
                                           LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);
// Takes no reference, so the handle must not go to FreeLibrary.
WINPLAT_API HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
WINPLAT_API HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
WINPLAT_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
WINPLAT_API BOOL WINAPI FreeLibrary(HMODULE hLibModule);
WINPLAT_API BOOL WINAPI CloseHandle(HANDLE hObject);
WINPLAT_API void WINAPI Sleep(DWORD dwMilliseconds);
