"""What Wine 8 lacks, worked around for the Windows CPython that runs the tests
under Wine (scripts/windows-unpack-python.py puts this file into its Lib/). On
Windows it does nothing.

- kernel32's CopyFile2, which shutil.copy2 calls when _winapi offers it:
  without it shutil copies as it did before Python 3.12;
- propsys' VariantToString, without which _wmi's queries abort the process:
  without _wmi, platform falls back to sys.getwindowsversion() and the
  environment, as it does wherever WMI is missing."""

import ctypes
import sys


def _under_wine() -> bool:
    return hasattr(ctypes.windll.ntdll, "wine_get_version")


if _under_wine():
    import _winapi

    del _winapi.CopyFile2
    sys.modules["_wmi"] = None
