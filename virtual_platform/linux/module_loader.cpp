// Run-time loading (kernel32). The one library that can be loaded by name is
// winhttp.dll: libwinhttp.so from this library's own directory. As on Windows,
// GetProcAddress finds only what the loaded library itself exports.
//
// winhttp is unloaded again after each use, so what it hands out is kept in
// the shared handle table and counted here, beside the loaded libraries.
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
    std::map<void *, int> loaded;  // dlopen handle -> loads not yet freed
};

State &state() {
    static State *instance = new State();
    return *instance;
}

void reset_component() {
    std::map<void *, int> loaded;
    {
        State &s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        s.winhttp_available = true;
        s.missing_entry_points.clear();
        loaded.swap(s.loaded);
    }
    winplat::handle_table::close_all("winhttp:");
    for (const auto &[library, loads] : loaded) {
        for (int i = 0; i < loads; ++i) dlclose(library);
    }
}

void count_outstanding(winplat::Map &counts) {
    int loads = 0;
    {
        State &s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        for (const auto &entry : s.loaded) loads += entry.second;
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
    winplat::Map fields{{"lpLibFileName", winplat::text_value(lpLibFileName)}};
    auto finish = [&](void *library) {
        fields.emplace_back("result", winplat::handle_value(library));
        winplat::record_call("LoadLibraryW", std::move(fields));
        return static_cast<HMODULE>(library);
    };
    if (winplat::take_fault("LoadLibraryW") || lpLibFileName == nullptr || !is_winhttp(lpLibFileName)) {
        return finish(nullptr);
    }
    State &s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.winhttp_available) return finish(nullptr);
    }
    const std::filesystem::path path = winhttp_path();
    void *library = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return finish(nullptr);
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.loaded[library];
    return finish(library);
}

WINPLAT_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    // Values below 0x10000 are export ordinals, which no library here has.
    const bool by_ordinal = reinterpret_cast<std::uintptr_t>(lpProcName) < 0x10000;
    winplat::Map fields{{"hModule", winplat::handle_value(hModule)},
                        {"lpProcName", by_ordinal ? winplat::Value(static_cast<long long>(
                                                        reinterpret_cast<std::uintptr_t>(lpProcName)))
                                                  : winplat::Value(std::string(lpProcName))}};
    auto finish = [&](void *entry_point) {
        fields.emplace_back("result", winplat::handle_value(entry_point));
        winplat::record_call("GetProcAddress", std::move(fields));
        return reinterpret_cast<FARPROC>(entry_point);
    };
    if (winplat::take_fault("GetProcAddress")) return finish(nullptr);
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.loaded.count(hModule) == 0) {
        winplat::report_misuse("GetProcAddress: module not loaded with LoadLibraryW, or already freed");
        return finish(nullptr);
    }
    if (by_ordinal || std::count(s.missing_entry_points.begin(), s.missing_entry_points.end(), lpProcName) != 0) {
        return finish(nullptr);
    }
    return finish(own_export(hModule, lpProcName));
}

WINPLAT_API BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    winplat::record_call("FreeLibrary", {{"hLibModule", winplat::handle_value(hLibModule)}});
    if (winplat::take_fault("FreeLibrary")) return FALSE;
    State &s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.loaded.find(hLibModule);
        if (it == s.loaded.end()) {
            winplat::report_misuse("FreeLibrary: module not loaded with LoadLibraryW, or already freed");
            return FALSE;
        }
        if (--it->second == 0) s.loaded.erase(it);
    }
    dlclose(hLibModule);
    return TRUE;
}
