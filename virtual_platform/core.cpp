// State shared by all component libraries of the virtual platform: the call
// log, queued faults, misuse reports and the reset registry.
#include <algorithm>
#include <deque>

#include "unicode.h"
#include "winplat/control.h"

namespace winplat {
namespace {

struct Fault {
    std::string function;
    HRESULT code;
};

struct Shared {
    std::mutex lock;
    std::vector<CallRecord> calls;
    std::deque<Fault> faults;
    std::vector<std::string> misuses;
    std::vector<void (*)()> resets;
    std::vector<void (*)(Map &)> censuses;
};

Shared &shared() {
    static Shared *instance = new Shared();  // never destroyed: components may log during exit
    return *instance;
}

// A component that logs or takes a fault under a name missing from the
// function table would make fail_next() refuse a real function.
void check_known(std::string_view function) {
    if (find_platform_function(function) == nullptr) {
        report_misuse("platform function missing from the function table: " + std::string(function));
    }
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

void record_call(std::string function, Map fields) {
    check_known(function);
    Shared &s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    s.calls.push_back(CallRecord{std::move(function), std::move(fields)});
}

std::vector<CallRecord> calls() {
    Shared &s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.calls;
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
    check_known(function);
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
