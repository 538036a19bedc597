"""The Windows system's own libraries, asked directly through ctypes: what the
module's report and owner window must agree with. Loaded on first use, so
that Linux can collect (and skip) the tests that import this."""

import ctypes
import functools
from ctypes import wintypes


@functools.cache
def _dll(name):
    return ctypes.WinDLL(name, use_last_error=True)


def _function(library, name, restype, *argtypes):
    function = getattr(_dll(library), name)
    function.restype, function.argtypes = restype, list(argtypes)
    return function


def under_wine():
    """Wine's ntdll tells its version; Windows' has no such export."""
    return hasattr(_dll("ntdll"), "wine_get_version")


def current_thread_id():
    return _function("kernel32", "GetCurrentThreadId", wintypes.DWORD)()


def current_process_id():
    return _function("kernel32", "GetCurrentProcessId", wintypes.DWORD)()


def window_facts(handle):
    """What user32 says about a window."""
    text = ctypes.create_unicode_buffer(256)
    _function("user32", "GetClassNameW", ctypes.c_int, wintypes.HWND, wintypes.LPWSTR, ctypes.c_int)(
        handle, text, len(text))
    class_name = text.value
    _function("user32", "GetWindowTextW", ctypes.c_int, wintypes.HWND, wintypes.LPWSTR, ctypes.c_int)(
        handle, text, len(text))
    process = wintypes.DWORD()
    thread = _function("user32", "GetWindowThreadProcessId", wintypes.DWORD, wintypes.HWND,
                       ctypes.POINTER(wintypes.DWORD))(handle, ctypes.byref(process))
    return {
        "exists": bool(_function("user32", "IsWindow", wintypes.BOOL, wintypes.HWND)(handle)),
        "class_name": class_name,
        "title": text.value,
        "visible": bool(_function("user32", "IsWindowVisible", wintypes.BOOL, wintypes.HWND)(handle)),
        "process": process.value,
        "thread": thread,
    }


def bluetooth_radio_present():
    """Whether the system's Bluetooth API finds a radio (the handles it gives are closed again)."""

    class FindRadioParams(ctypes.Structure):
        _fields_ = [("dwSize", wintypes.DWORD)]

    params = FindRadioParams(ctypes.sizeof(FindRadioParams))
    radio = wintypes.HANDLE()
    search = _function("bthprops.cpl", "BluetoothFindFirstRadio", wintypes.HANDLE,
                       ctypes.POINTER(FindRadioParams), ctypes.POINTER(wintypes.HANDLE))(
        ctypes.byref(params), ctypes.byref(radio))
    if not search:
        return False
    _function("kernel32", "CloseHandle", wintypes.BOOL, wintypes.HANDLE)(radio)
    _function("bthprops.cpl", "BluetoothFindRadioClose", wintypes.BOOL, wintypes.HANDLE)(search)
    return True


def winhttp_gives_handles(host, port):
    """Whether WinHTTP hands out a session and a connection handle for
    host:port. Neither sends anything: a connection handle is not a connection."""
    internet = ctypes.c_void_p
    open_session = _function("winhttp", "WinHttpOpen", internet, wintypes.LPCWSTR, wintypes.DWORD,
                             wintypes.LPCWSTR, wintypes.LPCWSTR, wintypes.DWORD)
    connect = _function("winhttp", "WinHttpConnect", internet, internet, wintypes.LPCWSTR, wintypes.WORD,
                        wintypes.DWORD)
    close = _function("winhttp", "WinHttpCloseHandle", wintypes.BOOL, internet)
    session = open_session("quillet/tests", 0, None, None, 0)
    if not session:
        return False
    connection = connect(session, host, port, 0)
    if connection:
        close(connection)
    close(session)
    return bool(connection)


def string_from_guid(stored):
    """ole32's text of a GUID given as its 16 stored bytes."""
    text = ctypes.create_unicode_buffer(40)
    guid = (ctypes.c_ubyte * 16).from_buffer_copy(stored)
    written = _function("ole32", "StringFromGUID2", ctypes.c_int, ctypes.c_void_p, wintypes.LPWSTR,
                        ctypes.c_int)(ctypes.byref(guid), text, len(text))
    assert written == 39, written  # 38 characters and the terminating zero
    return text.value
