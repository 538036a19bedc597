// CloseHandle for the kernel objects other components hand out (the radio
// handle of the Bluetooth search), through the shared handle table.
#include "handle_table.h"
#include "winplat/control.h"
#include "winplat/kernel32.h"

WINPLAT_API BOOL WINAPI CloseHandle(HANDLE hObject) {
    winplat::record_call("CloseHandle", {{"hObject", winplat::handle_value(hObject)}});
    if (winplat::take_fault("CloseHandle")) return FALSE;
    if (!winplat::handle_table::close_kernel_object(hObject)) {
        winplat::report_misuse("CloseHandle: not an open kernel object handle");
        return FALSE;
    }
    return TRUE;
}
