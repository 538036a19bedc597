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

// A function name that has been logged or asked for a fault, kept once:
// most names are longer than a string keeps inline, and every log entry
// would allocate one. Whether the function table knows it is looked up once.
struct FunctionName {
    std::string name;
    bool known;
};

struct LogEntry {
    const std::string *function;
    Map fields;
};

struct Shared {
    std::mutex lock;
    std::unordered_multimap<std::size_t, FunctionName> function_names;  // by hash; as many as there are functions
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

// Needs the lock.
const FunctionName &interned(Shared &s, std::string_view function) {
    const std::size_t hash = std::hash<std::string_view>{}(function);
    const auto same_hash = s.function_names.equal_range(hash);
    for (auto it = same_hash.first; it != same_hash.second; ++it) {
        if (it->second.name == function) return it->second;
    }
    const bool known = find_platform_function(function) != nullptr;
    return s.function_names.emplace(hash, FunctionName{std::string(function), known})->second;
}

// A component that logs or takes a fault under a name missing from the
// function table would make fail_next() refuse a real function.
void report_unknown(std::string_view function) {
    report_misuse("platform function missing from the function table: " + std::string(function));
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
    bool known = false;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        const FunctionName &name = interned(s, function);
        known = name.known;
        s.calls.push_back(LogEntry{&name.name, std::move(fields)});
    }
    if (!known) report_unknown(function);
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
    require_failing_function(function);
    Shared &s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    s.faults.push_back(Fault{std::move(function), code});
}

std::optional<HRESULT> take_fault(std::string_view function) {
    Shared &s = shared();
    std::optional<HRESULT> code;
    bool known = false;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        known = interned(s, function).known;
        auto it = std::find_if(s.faults.begin(), s.faults.end(),
                               [&](const Fault &f) { return f.function == function; });
        if (it != s.faults.end()) {
            code = it->code;
            s.faults.erase(it);
        }
    }
    if (!known) report_unknown(function);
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
