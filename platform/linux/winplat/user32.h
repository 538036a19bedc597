// The window-system functions (user32, with GetModuleHandleA and Sleep from
// kernel32) that the owner window uses, and the records they take.
#pragma once

#include "winplat/base_types.h"

using WNDPROC = LRESULT(CALLBACK *)(HWND, UINT, WPARAM, LPARAM);

// cbSize must hold sizeof(WNDCLASSEXW) before registration, or RegisterClassExW refuses the
// record.
struct WNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
};

struct POINT {
    LONG x;
    LONG y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG *;

constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
// Ends a message loop rather than reaching a window procedure: GetMessageA returns 0 for it.
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_NULL = 0x0000;

constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
constexpr DWORD WS_EX_APPWINDOW = 0x00040000u;

WINPLAT_API ATOM WINAPI RegisterClassExW(const WNDCLASSEXW *lpwcx);
WINPLAT_API HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName,
                                        DWORD dwStyle, int X, int Y, int nWidth, int nHeight,
                                        HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                                        LPVOID lpParam);
// Works only on the thread that created the window; another thread can post WM_CLOSE instead.
WINPLAT_API BOOL WINAPI DestroyWindow(HWND hWnd);
// Its answer to WM_CLOSE is to destroy the window, so WM_DESTROY follows.
WINPLAT_API LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Returns -1 on error, which a plain truth test takes for a message, so a loop must test for more
// than 0.
WINPLAT_API BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
WINPLAT_API BOOL WINAPI TranslateMessage(const MSG *lpMsg);
WINPLAT_API LRESULT WINAPI DispatchMessageA(const MSG *lpMsg);
WINPLAT_API BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Puts WM_QUIT in the calling thread's own queue, so it must run on the thread whose loop is to
// end.
WINPLAT_API void WINAPI PostQuitMessage(int nExitCode);
