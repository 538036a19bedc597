// kernel32's process functions the owner window needs: the executable's module
// handle and sleeping.
#include <chrono>
#include <thread>

#include "winplat/control.h"
#include "winplat/kernel32.h"

namespace {

// Stands for the executable: any fixed non-null value does, as callers only
// hand it back to the window system.
HMODULE const executable_module = reinterpret_cast<HMODULE>(std::uintptr_t{0x00400000});

}  // namespace

// Only the executable (a null name) is known; other modules are not loaded.
WINPLAT_API HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    winplat::Map fields{{"lpModuleName", lpModuleName == nullptr ? winplat::Value() : winplat::Value(lpModuleName)}};
    HMODULE result = nullptr;
    if (!winplat::take_fault("GetModuleHandleA") && lpModuleName == nullptr) result = executable_module;
    fields.emplace_back("result", winplat::handle_value(result));
    winplat::record_call("GetModuleHandleA", std::move(fields));
    return result;
}

WINPLAT_API void WINAPI Sleep(DWORD dwMilliseconds) {
    winplat::record_call("Sleep", {{"dwMilliseconds", dwMilliseconds}});
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}
