// Run-time loading (kernel32). The one library that can be loaded by name is
// winhttp.dll: libwinhttp.so from this library's own directory. As on Windows,
// GetProcAddress finds only what the loaded library itself exports.
//
// LoadLibraryW and FreeLibrary count the loads as Windows does, and a module
// freed as often as it was loaded is gone for GetProcAddress and FreeLibrary.
// libwinhttp.so itself is mapped on the first load and stays: the status
// report loads and frees winhttp every time, and a real dlopen and dlclose
// (mapping, relocation, unmapping) would be most of its cost. What winhttp
// hands out is kept in the shared handle table all the same, and counted
// here, beside the loads.
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "handle_table.h"
#include "winplat/control.h"
#include "winplat/kernel32.h"
#include "winplat/status_control.h"

namespace {

struct State {
    std::mutex lock;
    bool winhttp_available = true;
    std::vector<std::string> missing_entry_points;
    void *winhttp = nullptr;  // mapped on the first load, kept for the process
    int loads = 0;            // LoadLibraryW calls not yet matched by FreeLibrary
    std::map<std::string, void *, std::less<>> exports;  // GetProcAddress answers, by name
};

State &state() {
    static State *instance = new State();
    return *instance;
}

void reset_component() {
    {
        State &s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        s.winhttp_available = true;
        s.missing_entry_points.clear();
        s.loads = 0;
    }
    winplat::handle_table::close_all("winhttp:");
}

void count_outstanding(winplat::Map &counts) {
    int loads = 0;
    {
        State &s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        loads = s.loads;
    }
    counts.emplace_back("loaded_libraries", loads);
    counts.emplace_back("winhttp_handles", winplat::handle_table::count("winhttp:"));
}

const bool registered = [] {
    winplat::register_reset(&reset_component);
    winplat::register_census(&count_outstanding);
    return true;
}();

bool is_winhttp(LPCWSTR name) {
    constexpr std::u16string_view winhttp = u"winhttp.dll";
    std::size_t i = 0;
    for (; name[i] != 0; ++i) {
        if (i == winhttp.size()) return false;
        WCHAR c = name[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<WCHAR>(c - u'A' + u'a');
        if (c != winhttp[i]) return false;
    }
    return i == winhttp.size();
}

std::filesystem::path winhttp_path() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&LoadLibraryW), &info) == 0 || info.dli_fname == nullptr) return {};
    const std::filesystem::path directory = std::filesystem::path(info.dli_fname).parent_path();
    if (directory.empty()) return {};
    return directory / "libwinhttp.so";
}

// The library's own export named `name`, not one of its dependencies'.
void *own_export(void *library, const char *name) {
    void *symbol = dlsym(library, name);
    if (symbol == nullptr) return nullptr;
    link_map *library_map = nullptr;
    link_map *symbol_map = nullptr;
    Dl_info info{};
    if (dlinfo(library, RTLD_DI_LINKMAP, &library_map) != 0 ||
        dladdr1(symbol, &info, reinterpret_cast<void **>(&symbol_map), RTLD_DL_LINKMAP) == 0 ||
        symbol_map != library_map) {
        return nullptr;
    }
    return symbol;
}

}  // namespace

void winplat::status_control::set_winhttp(bool available, std::vector<std::string> missing_entry_points) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.winhttp_available = available;
    s.missing_entry_points = std::move(missing_entry_points);
}

WINPLAT_API HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
    winplat::Map fields;
    fields.reserve(2);
    fields.emplace_back("lpLibFileName", winplat::text_value(lpLibFileName));
    auto finish = [&](void *library) {
        fields.emplace_back("result", winplat::handle_value(library));
        winplat::record_call("LoadLibraryW", std::move(fields));
        return static_cast<HMODULE>(library);
    };
    if (winplat::take_fault("LoadLibraryW") || lpLibFileName == nullptr || !is_winhttp(lpLibFileName)) {
        return finish(nullptr);
    }
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.winhttp_available) return finish(nullptr);
    if (s.winhttp == nullptr) {
        const std::filesystem::path path = winhttp_path();
        s.winhttp = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (s.winhttp == nullptr) return finish(nullptr);
    }
    ++s.loads;
    return finish(s.winhttp);
}

WINPLAT_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    // Values below 0x10000 are export ordinals, which no library here has.
    const bool by_ordinal = reinterpret_cast<std::uintptr_t>(lpProcName) < 0x10000;
    winplat::Map fields;
    fields.reserve(3);
    fields.emplace_back("hModule", winplat::handle_value(hModule));
    fields.emplace_back("lpProcName", by_ordinal ? winplat::Value(static_cast<long long>(
                                                       reinterpret_cast<std::uintptr_t>(lpProcName)))
                                                 : winplat::Value(std::string(lpProcName)));
    auto finish = [&](void *entry_point) {
        fields.emplace_back("result", winplat::handle_value(entry_point));
        winplat::record_call("GetProcAddress", std::move(fields));
        return reinterpret_cast<FARPROC>(entry_point);
    };
    if (winplat::take_fault("GetProcAddress")) return finish(nullptr);
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.loads == 0 || hModule != s.winhttp) {
        winplat::report_misuse("GetProcAddress: module not loaded with LoadLibraryW, or already freed");
        return finish(nullptr);
    }
    if (by_ordinal || std::count(s.missing_entry_points.begin(), s.missing_entry_points.end(), lpProcName) != 0) {
        return finish(nullptr);
    }
    // The library stays mapped, so an answer once found holds.
    auto known = s.exports.find(std::string_view(lpProcName));
    if (known == s.exports.end()) known = s.exports.emplace(lpProcName, own_export(hModule, lpProcName)).first;
    return finish(known->second);
}

WINPLAT_API BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    winplat::record_call("FreeLibrary", {{"hLibModule", winplat::handle_value(hLibModule)}});
    if (winplat::take_fault("FreeLibrary")) return FALSE;
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.loads == 0 || hLibModule != s.winhttp) {
        winplat::report_misuse("FreeLibrary: module not loaded with LoadLibraryW, or already freed");
        return FALSE;
    }
    --s.loads;
    return TRUE;
}
