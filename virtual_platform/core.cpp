// State shared by all component libraries of the virtual platform: the call
// log, queued faults, misuse reports and the reset registry.
#include <algorithm>
#include <deque>
#include <functional>
#include <unordered_map>

#include "unicode.h"
#include "winplat/control.h"

namespace winplat {
namespace {

struct Fault {
    std::string function;
    HRESULT code;
};

// A logged call, its function named by an interned text: most names are
// longer than a string keeps inline, and every entry would allocate one.
struct LogEntry {
    const std::string *function;
    Map fields;
};

struct Shared {
    std::mutex lock;
    std::unordered_multimap<std::size_t, std::string> function_names;  // by hash; as many as there are functions
    std::vector<LogEntry> calls;
    std::deque<Fault> faults;
    std::vector<std::string> misuses;
    std::vector<void (*)()> resets;
    std::vector<void (*)(Map &)> censuses;
};

Shared &shared() {
    static Shared *instance = new Shared();  // never destroyed: components may log during exit
    return *instance;
}

// The one copy of a function name. Needs the lock.
const std::string &interned(Shared &s, std::string_view name) {
    const std::size_t hash = std::hash<std::string_view>{}(name);
    const auto same_hash = s.function_names.equal_range(hash);
    for (auto it = same_hash.first; it != same_hash.second; ++it) {
        if (it->second == name) return it->second;
    }
    return s.function_names.emplace(hash, std::string(name))->second;
}

}  // namespace

Value text_value(const WCHAR *text) {
    if (text == nullptr) return Value();
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    return Value(unicode::utf16_to_utf8(text, n));
}

Value bytes_value(const void *data, std::size_t size) {
    Bytes bytes;
    if (data != nullptr && size != 0) {
        const auto *begin = static_cast<const std::uint8_t *>(data);
        bytes.data.assign(begin, begin + size);
    }
    return Value(std::move(bytes));
}

Value handle_value(const void *handle) {
    return Value(static_cast<long long>(reinterpret_cast<std::uintptr_t>(handle)));
}

void record_call(std::string_view function, Map fields) {
    Shared &s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    s.calls.push_back(LogEntry{&interned(s, function), std::move(fields)});
}

std::vector<CallRecord> calls() {
    Shared &s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    std::vector<CallRecord> out;
    out.reserve(s.calls.size());
    for (const LogEntry &call : s.calls) out.push_back(CallRecord{*call.function, call.fields});
    return out;
}

void clear_calls() {
    Shared &s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    s.calls.clear();
}

void fail_next(std::string function, HRESULT code) {
    Shared &s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    s.faults.push_back(Fault{std::move(function), code});
}

std::optional<HRESULT> take_fault(std::string_view function) {
    Shared &s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = std::find_if(s.faults.begin(), s.faults.end(),
                           [&](const Fault &f) { return f.function == function; });
    if (it == s.faults.end()) return std::nullopt;
    HRESULT code = it->code;
    s.faults.erase(it);
    return code;
}

void clear_faults() {
    Shared &s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    s.faults.clear();
}

void report_misuse(std::string what) {
    Shared &s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    s.misuses.push_back(std::move(what));
}

std::vector<std::string> misuses() {
    Shared &s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.misuses;
}

void register_reset(void (*reset_component)()) {
    Shared &s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    s.resets.push_back(reset_component);
}

void reset() {
    std::vector<void (*)()> resets;
    {
        Shared &s = shared();
        std::lock_guard<std::mutex> guard(s.lock);
        s.calls.clear();
        s.faults.clear();
        s.misuses.clear();
        resets = s.resets;
    }
    for (auto *reset_component : resets) reset_component();
}

void register_census(void (*count_outstanding)(Map &counts)) {
    Shared &s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    s.censuses.push_back(count_outstanding);
}

Map outstanding() {
    std::vector<void (*)(Map &)> censuses;
    {
        Shared &s = shared();
        std::lock_guard<std::mutex> guard(s.lock);
        censuses = s.censuses;
    }
    Map counts;
    for (auto *census : censuses) census(counts);
    return counts;
}

}  // namespace winplat
