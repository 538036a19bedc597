// State shared by all component libraries of the virtual platform: the call
// log, queued faults, misuse reports and the reset registry.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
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

// A logged call: its fields given as a Map, or written with a FieldWriter
// and kept as tokens[begin, end) of the log's one token stream, or, when
// large, in the writer's own buffer (a copy of a megabyte of client data
// would cost more than all else the entry needs).
struct LogEntry {
    const std::string *function;
    Map fields;
    bool written = false;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::unique_ptr<std::uint8_t[]> own_tokens;
};

// Reads back the fields a FieldWriter wrote.
class TokenReader {
public:
    TokenReader(const std::uint8_t *begin, const std::uint8_t *end) : at_(begin), end_(end) {}

    Map fields() {
        Map map;
        while (at_ != end_) entry(map);
        return map;
    }

private:
    using Token = FieldWriter::Token;

    Token next() { return static_cast<Token>(*at_++); }
    Token peek() const { return static_cast<Token>(*at_); }

    template <typename T>
    T raw() {
        T value;
        std::memcpy(&value, at_, sizeof value);
        at_ += sizeof value;
        return value;
    }

    void entry(Map &map) {
        if (next() == Token::key) {
            const char *name = raw<const char *>();
            map.emplace_back(name, value());
            return;
        }
        const auto size = raw<std::size_t>();
        std::string name(reinterpret_cast<const char *>(at_), size);
        at_ += size;
        map.emplace_back(std::move(name), value());
    }

    Value value() {
        switch (next()) {
            case Token::none: return Value();
            case Token::boolean_false: return Value(false);
            case Token::boolean_true: return Value(true);
            case Token::integer: return Value(static_cast<long long>(raw<std::int64_t>()));
            case Token::text16: {
                // Copied out first: the units need not be aligned in the stream.
                std::vector<WCHAR> units(raw<std::size_t>());
                if (!units.empty()) std::memcpy(units.data(), at_, units.size() * sizeof(WCHAR));
                at_ += units.size() * sizeof(WCHAR);
                return Value(unicode::utf16_to_utf8(units.data(), units.size()));
            }
            case Token::text8: {
                const auto size = raw<std::size_t>();
                std::string text(reinterpret_cast<const char *>(at_), size);
                at_ += size;
                return Value(std::move(text));
            }
            case Token::bytes: {
                const auto size = raw<std::size_t>();
                Bytes bytes;
                bytes.data.assign(at_, at_ + size);
                at_ += size;
                return Value(std::move(bytes));
            }
            case Token::map: {
                Map map;
                while (peek() != Token::end) entry(map);
                ++at_;
                return Value(std::move(map));
            }
            case Token::list: {
                List list;
                while (peek() != Token::end) list.push_back(value());
                ++at_;
                return Value(std::move(list));
            }
            default: break;  // a key or an end where a value belongs: not what a FieldWriter writes
        }
        return Value();
    }

    const std::uint8_t *at_;
    const std::uint8_t *end_;
};

// A name looked up lately, by where its text lay: components name their
// functions by literals, so the same pointer comes back call after call. The
// text is compared all the same, since a pointer may come back with another
// name behind it. A FunctionName is never changed or freed once made, so a
// slot may be read without the lock (take_fault does).
using RecentName = std::atomic<const FunctionName *>;

struct Shared {
    std::mutex lock;
    std::unordered_multimap<std::size_t, FunctionName> function_names;  // by hash; as many as there are functions
    std::array<RecentName, 64> recent_names{};
    std::vector<LogEntry> calls;
    std::vector<std::uint8_t> tokens;  // the written entries' fields, one entry after another
    std::deque<Fault> faults;
    std::atomic<bool> faults_queued{false};  // !faults.empty(), readable without the lock
    std::vector<std::string> misuses;
    std::vector<void (*)()> resets;
    std::vector<void (*)(Map &)> censuses;
};

Shared &shared() {
    static Shared *instance = new Shared();  // never destroyed: components may log during exit
    return *instance;
}

RecentName &recent_slot(Shared &s, std::string_view function) {
    return s.recent_names[(reinterpret_cast<std::uintptr_t>(function.data()) >> 3) % s.recent_names.size()];
}

// The name if it was looked up lately; null otherwise. Needs no lock.
const FunctionName *recent_name(Shared &s, std::string_view function) {
    const FunctionName *name = recent_slot(s, function).load(std::memory_order_acquire);
    return name != nullptr && name->name == function ? name : nullptr;
}

// Needs the lock.
const FunctionName &interned(Shared &s, std::string_view function) {
    if (const FunctionName *recent = recent_name(s, function)) return *recent;
    const std::size_t hash = std::hash<std::string_view>{}(function);
    const auto same_hash = s.function_names.equal_range(hash);
    auto it = same_hash.first;
    while (it != same_hash.second && it->second.name != function) ++it;
    if (it == same_hash.second) {
        const bool known = find_platform_function(function) != nullptr;
        it = s.function_names.emplace(hash, FunctionName{std::string(function), known});
    }
    recent_slot(s, function).store(&it->second, std::memory_order_release);
    return it->second;
}

// Needs the lock; after every change of the queue.
void note_faults(Shared &s) { s.faults_queued.store(!s.faults.empty(), std::memory_order_release); }

// Needs the lock. The token stream keeps its room for the next entries,
// unless a large request made it large.
void empty_log(Shared &s) {
    s.calls.clear();
    constexpr std::size_t kept_capacity = std::size_t{1} << 20;
    if (s.tokens.capacity() > kept_capacity) {
        std::vector<std::uint8_t>().swap(s.tokens);
    } else {
        s.tokens.clear();
    }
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

FieldWriter &FieldWriter::value(const Value &value) {
    struct Writer {
        FieldWriter &out;
        void operator()(std::monostate) const { out.none(); }
        void operator()(bool b) const { out.boolean(b); }
        void operator()(std::int64_t i) const { out.integer(i); }
        void operator()(const std::string &s) const { out.text_utf8(s); }
        void operator()(const Bytes &b) const { out.bytes(b.data.data(), b.data.size()); }
        void operator()(const List &list) const {
            out.begin_list();
            for (const Value &item : list) out.value(item);
            out.end();
        }
        void operator()(const Map &map) const {
            out.begin_map();
            for (const auto &[name, item] : map) out.key_copy(name).value(item);
            out.end();
        }
    };
    std::visit(Writer{*this}, value.v);
    return *this;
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
        s.calls.push_back(LogEntry{&name.name, std::move(fields), false, 0, 0, nullptr});
    }
    if (!known) report_unknown(function);
}

void record_call(std::string_view function, FieldWriter fields) {
    constexpr std::size_t kept_apart = std::size_t{64} << 10;
    Shared &s = shared();
    bool known = false;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        const FunctionName &name = interned(s, function);
        known = name.known;
        if (fields.size() > kept_apart) {
            s.calls.push_back(LogEntry{&name.name, {}, true, 0, fields.size(), fields.take_heap()});
        } else {
            const std::size_t begin = s.tokens.size();
            s.tokens.insert(s.tokens.end(), fields.data(), fields.data() + fields.size());
            s.calls.push_back(LogEntry{&name.name, {}, true, begin, s.tokens.size(), nullptr});
        }
    }
    if (!known) report_unknown(function);
}

std::vector<CallRecord> calls() {
    Shared &s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    std::vector<CallRecord> out;
    out.reserve(s.calls.size());
    for (const LogEntry &call : s.calls) {
        if (!call.written) {
            out.push_back(CallRecord{*call.function, call.fields});
            continue;
        }
        const std::uint8_t *tokens = call.own_tokens ? call.own_tokens.get() : s.tokens.data();
        out.push_back(CallRecord{*call.function, TokenReader(tokens + call.begin, tokens + call.end).fields()});
    }
    return out;
}

void clear_calls() {
    Shared &s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    empty_log(s);
}

void fail_next(std::string function, HRESULT code) {
    require_failing_function(function);
    Shared &s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    s.faults.push_back(Fault{std::move(function), code});
    note_faults(s);
}

std::optional<HRESULT> take_fault(std::string_view function) {
    Shared &s = shared();
    // The usual case, no fault queued and a name seen lately, takes no lock:
    // every platform call asks, and the lock would be most of its cost.
    if (!s.faults_queued.load(std::memory_order_acquire)) {
        if (const FunctionName *name = recent_name(s, function)) {
            if (!name->known) report_unknown(function);
            return std::nullopt;
        }
    }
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
            note_faults(s);
        }
    }
    if (!known) report_unknown(function);
    return code;
}

void clear_faults() {
    Shared &s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    s.faults.clear();
    note_faults(s);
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
        empty_log(s);
        s.faults.clear();
        note_faults(s);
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
    counts.reserve(4 * censuses.size());  // a census has a few kinds; no regrowing as they come
    for (auto *census : censuses) census(counts);
    return counts;
}

}  // namespace winplat
