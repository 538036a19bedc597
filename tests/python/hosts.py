"""What answers behind _webauthn on this host, for tests that run on both.

On Linux every Windows library the module calls is our stand-in, and the call
log shows them all. On Windows only webauthn.dll and KeyCredMgr.dll are ours:
user32, kernel32, ole32, WinHTTP and Bluetooth are the system's own, which
_webauthn_platform neither logs nor controls."""

import sys

import pytest

ON_WINDOWS = sys.platform == "win32"
OWNER_WINDOW_CLASS = "WebAuthnPybindWindow"
OWNER_WINDOW_TITLE = "WebAuthn Helper"

_OURS_ON_WINDOWS = ("WebAuthN", "KeyCredentialManager")


def logged(functions):
    """The calls among `functions` (platform function names, in order) that
    the call log shows on this host."""
    return [name for name in functions if not ON_WINDOWS or name.startswith(_OURS_ON_WINDOWS)]


def linux_stand_in(component):
    """Marks a test (or a case) that needs our Linux stand-in of `component`:
    its controls, or its entries in the call log. Skipped on Windows."""
    return pytest.mark.linux_stand_ins(component)


def owner_windows_of_this_process():
    """[(handle, thread id)] of the windows of the owner window's class that
    this process has, as the Windows system's user32 lists them."""
    import ctypes
    from ctypes import wintypes

    user32 = ctypes.WinDLL("user32", use_last_error=True)
    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    user32.GetWindowThreadProcessId.argtypes = [wintypes.HWND, ctypes.POINTER(wintypes.DWORD)]
    user32.GetWindowThreadProcessId.restype = wintypes.DWORD
    user32.GetClassNameW.argtypes = [wintypes.HWND, wintypes.LPWSTR, ctypes.c_int]
    enum_proc = ctypes.WINFUNCTYPE(wintypes.BOOL, wintypes.HWND, wintypes.LPARAM)
    user32.EnumWindows.argtypes = [enum_proc, wintypes.LPARAM]
    this_process = kernel32.GetCurrentProcessId()

    found = []

    def visit(handle, _):
        process = wintypes.DWORD()
        thread = user32.GetWindowThreadProcessId(handle, ctypes.byref(process))
        name = ctypes.create_unicode_buffer(256)
        user32.GetClassNameW(handle, name, len(name))
        if process.value == this_process and name.value == OWNER_WINDOW_CLASS:
            found.append((handle, thread))
        return True

    # Top-level windows only: the owner window has no parent.
    user32.EnumWindows(enum_proc(visit), 0)
    return found
