// The virtual platform's control surface: what tests (and users scripting
// the platform in their own tests) can see and steer. Platform functions are
// reached by their platform names; this header is only for the controls.
//
// Shared by every component library through libwinplat_core:
// - a log of platform calls with the request fields each received;
// - one-shot faults: the next call of a named function fails;
// - misuse reports (a record freed twice, a foreign pointer);
// - reset(), which returns every component to its defaults.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "winplat/base_types.h"

#ifdef _WIN32
// The DLLs export all their functions (the build says so).
#    define WINPLAT_CONTROL
#else
#    define WINPLAT_CONTROL __attribute__((visibility("default")))
#endif

namespace winplat {

struct Value;
using List = std::vector<Value>;
using Map = std::vector<std::pair<std::string, Value>>;

struct Bytes {
    std::vector<std::uint8_t> data;
};

// A request field as the platform saw it: None, bool, int, text (UTF-8),
// bytes, a list or an ordered map of fields.
struct Value {
    std::variant<std::monostate, bool, std::int64_t, std::string, Bytes, List, Map> v;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v(b) {}
    Value(int i) : v(static_cast<std::int64_t>(i)) {}
    Value(unsigned i) : v(static_cast<std::int64_t>(i)) {}
    Value(long i) : v(static_cast<std::int64_t>(i)) {}
    Value(unsigned long i) : v(static_cast<std::int64_t>(i)) {}
    Value(long long i) : v(static_cast<std::int64_t>(i)) {}
    Value(unsigned long long i) : v(static_cast<std::int64_t>(i)) {}
    Value(std::string s) : v(std::move(s)) {}
    Value(const char *s) : v(std::string(s)) {}
    Value(Bytes b) : v(std::move(b)) {}
    Value(List l) : v(std::move(l)) {}
    Value(Map m) : v(std::move(m)) {}
};

struct CallRecord {
    std::string function;
    Map fields;
};

// UTF-16 text as the platform received it, for the log: null gives None.
WINPLAT_CONTROL Value text_value(const WCHAR *text);
WINPLAT_CONTROL Value bytes_value(const void *data, std::size_t size);
// Handles are logged as integers so tests can pair opens and closes.
WINPLAT_CONTROL Value handle_value(const void *handle);

WINPLAT_CONTROL void record_call(std::string function, Map fields = {});
WINPLAT_CONTROL std::vector<CallRecord> calls();
WINPLAT_CONTROL void clear_calls();

// The platform functions the stand-in provides, with the library that
// exports each and whether it has a failure result that fail_next() can give.
struct PlatformFunction {
    const char *name;
    const char *library;
    bool can_fail;
};
WINPLAT_CONTROL const std::vector<PlatformFunction> &platform_functions();
WINPLAT_CONTROL const PlatformFunction *find_platform_function(std::string_view name);
// Each throws std::invalid_argument, naming the known functions, for a name
// that is not one of them (or, the second, one that cannot fail).
WINPLAT_CONTROL void require_platform_function(std::string_view name);
WINPLAT_CONTROL void require_failing_function(std::string_view name);

// The next call of `function` fails with `code` (functions that return a
// handle or a count fail with null or 0). Faults are one-shot and queue up.
// A function that is unknown or cannot fail throws std::invalid_argument.
WINPLAT_CONTROL void fail_next(std::string function, HRESULT code);
WINPLAT_CONTROL std::optional<HRESULT> take_fault(std::string_view function);
WINPLAT_CONTROL void clear_faults();

WINPLAT_CONTROL void report_misuse(std::string what);
WINPLAT_CONTROL std::vector<std::string> misuses();

// Each component registers how it returns to its defaults; reset() runs
// them all after clearing the log, the faults and the misuse reports.
WINPLAT_CONTROL void register_reset(void (*reset_component)());
WINPLAT_CONTROL void reset();

// Each component registers a census of what it has handed out and not yet
// had back (records, handles, keys, loaded libraries), one entry per kind;
// outstanding() gathers them all, so a test can show nothing is left over.
WINPLAT_CONTROL void register_census(void (*count_outstanding)(Map &counts));
WINPLAT_CONTROL Map outstanding();

}  // namespace winplat
