// The virtual platform's control surface: what tests (and users scripting
// the platform in their own tests) can see and steer. Platform functions are
// reached by their platform names; this header is only for the controls.
//
// Shared by every component library through libwinplat_core:
// - a log of the most recent platform calls with the request fields each
//   received, up to a limit;
// - one-shot faults: the next call of a named function fails;
// - misuse reports (a record freed twice, a foreign pointer);
// - reset(), which returns every component to its defaults.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "winplat/base_types.h"

#ifdef _WIN32
// Exported by the virtual platform's DLLs (built with WINPLAT_STAND_IN).
#    ifdef WINPLAT_STAND_IN
#        define WINPLAT_CONTROL __declspec(dllexport)
#    else
#        define WINPLAT_CONTROL
#    endif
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

class FieldWriter;
// Declared before the class names it its friend: the export belongs to the
// first declaration.
WINPLAT_CONTROL void record_call(std::string_view function, FieldWriter fields);

// A log entry's fields written as the platform reads its arguments, kept in
// the log's compact form: a hot call pays for copying what it received, and
// the fields become Values (a tree of strings, vectors and maps) only when the
// log is read. calls() gives them exactly as the same Values given to
// record_call would be.
//
// In a map (the entry's fields, or one begun by begin_map()) each key() is
// followed by one value; in a list (begin_list()) come values alone; end()
// closes the innermost map or list. Keys are string literals: the log keeps
// the pointer, and no component is unloaded while the log can be read.
class FieldWriter {
public:
    enum class Token : std::uint8_t {
        none, boolean_false, boolean_true, integer, text16, text8, bytes, map, list, end, key, key_copy
    };

    // An entry of up to INLINE_BYTES is written in the writer itself; a larger
    // one expected is given its room at once.
    static constexpr std::size_t INLINE_BYTES = 192;
    explicit FieldWriter(std::size_t expected_bytes = 0) {
        if (expected_bytes > INLINE_BYTES) {
            heap_.reset(new std::uint8_t[expected_bytes]);
            buffer_ = heap_.get();
            capacity_ = expected_bytes;
        }
    }
    FieldWriter(FieldWriter &&other) noexcept : heap_(std::move(other.heap_)), size_(other.size_) {
        if (heap_ != nullptr) {
            buffer_ = heap_.get();
            capacity_ = other.capacity_;
        } else if (size_ != 0) {
            std::memcpy(inline_, other.inline_, size_);
        }
        other.buffer_ = other.inline_;
        other.size_ = 0;
        other.capacity_ = INLINE_BYTES;
    }
    FieldWriter(const FieldWriter &) = delete;
    FieldWriter &operator=(const FieldWriter &) = delete;
    FieldWriter &operator=(FieldWriter &&) = delete;

    FieldWriter &key(const char *literal) { return put(Token::key, &literal, sizeof literal); }
    // A key that is not a literal, copied.
    FieldWriter &key_copy(std::string_view name) {
        return put_counted(Token::key_copy, name.size(), name.data(), name.size());
    }
    FieldWriter &none() { return put(Token::none); }
    FieldWriter &boolean(bool value) { return put(value ? Token::boolean_true : Token::boolean_false); }
    FieldWriter &integer(std::int64_t value) { return put(Token::integer, &value, sizeof value); }
    // Handles are logged as integers so tests can pair opens and closes.
    FieldWriter &handle(const void *handle) {
        return integer(static_cast<long long>(reinterpret_cast<std::uintptr_t>(handle)));
    }
    // A pointer the log shows but does not follow: None when null, else its address.
    FieldWriter &pointer(const void *pointer) { return pointer == nullptr ? none() : handle(pointer); }
    // UTF-16 text up to its terminator as the platform received it (None when
    // null), made UTF-8 when read; or n units of it.
    FieldWriter &text(const WCHAR *terminated) {
        if (terminated == nullptr) return none();
        std::size_t units = 0;
        while (terminated[units] != 0) ++units;
        return text(terminated, units);
    }
    FieldWriter &text(const WCHAR *units, std::size_t count) {
        return put_counted(Token::text16, count, units, count * sizeof(WCHAR));
    }
    FieldWriter &text_utf8(std::string_view text) {
        return put_counted(Token::text8, text.size(), text.data(), text.size());
    }
    // The bytes, empty when there is no array or no length.
    FieldWriter &bytes(const void *data, std::size_t size) {
        if (data == nullptr) size = 0;
        return put_counted(Token::bytes, size, data, size);
    }
    FieldWriter &begin_map() { return put(Token::map); }
    FieldWriter &begin_list() { return put(Token::list); }
    FieldWriter &end() { return put(Token::end); }
    WINPLAT_CONTROL FieldWriter &value(const Value &value);

    const std::uint8_t *data() const { return buffer_; }
    std::size_t size() const { return size_; }

private:
    // A large entry keeps its own buffer instead of being copied into the log's stream.
    friend void record_call(std::string_view function, FieldWriter fields);

    // A plain buffer rather than a vector: a request writes dozens of small
    // pieces, each a copy into room made ahead once per token; most entries
    // need no heap.
    std::uint8_t *room(std::size_t size) {
        if (size > capacity_ - size_) grow(size);
        std::uint8_t *at = buffer_ + size_;
        size_ += size;
        return at;
    }
    // A token and its fixed-size payload.
    FieldWriter &put(Token token, const void *payload = nullptr, std::size_t size = 0) {
        std::uint8_t *at = room(1 + size);
        *at = static_cast<std::uint8_t>(token);
        if (size != 0) std::memcpy(at + 1, payload, size);
        return *this;
    }
    // A token, a count, and the data it counts.
    FieldWriter &put_counted(Token token, std::size_t count, const void *data, std::size_t size) {
        std::uint8_t *at = room(1 + sizeof count + size);
        *at = static_cast<std::uint8_t>(token);
        std::memcpy(at + 1, &count, sizeof count);
        if (size != 0) std::memcpy(at + 1 + sizeof count, data, size);
        return *this;
    }
    void grow(std::size_t more) {
        const std::size_t capacity = std::max(2 * capacity_, size_ + more);
        std::unique_ptr<std::uint8_t[]> heap(new std::uint8_t[capacity]);
        if (size_ != 0) std::memcpy(heap.get(), buffer_, size_);
        heap_ = std::move(heap);
        buffer_ = heap_.get();
        capacity_ = capacity;
    }
    // The buffer on the heap, made a log entry's own when the entry is large.
    std::unique_ptr<std::uint8_t[]> take_heap() {
        if (heap_ == nullptr) grow(0);
        return std::move(heap_);
    }

    std::uint8_t inline_[INLINE_BYTES];
    std::unique_ptr<std::uint8_t[]> heap_;
    std::uint8_t *buffer_ = inline_;
    std::size_t size_ = 0;
    std::size_t capacity_ = INLINE_BYTES;
};

// UTF-16 text as the platform received it, for the log: null gives None.
WINPLAT_CONTROL Value text_value(const WCHAR *text);
WINPLAT_CONTROL Value bytes_value(const void *data, std::size_t size);
// Handles are logged as integers so tests can pair opens and closes.
WINPLAT_CONTROL Value handle_value(const void *handle);

WINPLAT_CONTROL void record_call(std::string_view function, Map fields = {});
WINPLAT_CONTROL void record_call(std::string_view function, FieldWriter fields);
// The most recent calls kept, oldest first.
WINPLAT_CONTROL std::vector<CallRecord> calls();
// Empties the log and zeroes the count of dropped calls.
WINPLAT_CONTROL void clear_calls();

// The log keeps the most recent calls up to a limit, so that a process that
// never resets does not grow; calls beyond it drop the oldest, and are
// counted. A test sees all its own calls under the default; 0 keeps none.
// reset() restores the default.
constexpr std::size_t DEFAULT_CALL_LOG_LIMIT = 10000;
// Drops the oldest calls beyond a lower limit at once.
WINPLAT_CONTROL void set_call_log_limit(std::size_t limit);
WINPLAT_CONTROL std::size_t call_log_limit();
// Calls dropped from the log since it was last emptied (clear_calls, reset).
WINPLAT_CONTROL std::uint64_t dropped_calls();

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

// What the shared machinery holds, so that tests can show it stays bounded:
// the call log's chunks (spare included), and the functions whose "faults
// queued" flag is up (a call of such a function takes the lock).
struct CoreFootprint {
    std::size_t log_chunks;
    std::size_t functions_flagged_for_faults;
};
WINPLAT_CONTROL CoreFootprint core_footprint();

}  // namespace winplat
