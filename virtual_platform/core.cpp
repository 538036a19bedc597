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
#include <tuple>
#include <unordered_map>

#include "unicode.h"
#include "winplat/control.h"

namespace winplat {
namespace {

// A function name that has been logged or asked for a fault, kept once:
// most names are longer than a string keeps inline, and every log entry
// would allocate one. Whether the function table knows it is looked up once.
// Its faults queue here, so that a call finds its own in one step however
// many are queued for other functions.
struct FunctionName {
    FunctionName(std::string_view function, bool in_table) : name(function), known(in_table) {}

    const std::string name;
    const bool known;
    std::deque<HRESULT> faults;              // oldest first; behind the lock
    std::atomic<bool> faults_queued{false};  // !faults.empty(), readable without the lock
};

// The written entries' fields lie in chunks, one entry after another; a chunk
// is used again once every entry in it has been dropped, so a log that keeps
// its most recent calls keeps a few chunks, not a stream that grows.
struct TokenChunk {
    static constexpr std::size_t SIZE = std::size_t{64} << 10;
    std::unique_ptr<std::uint8_t[]> data{new std::uint8_t[SIZE]};
    std::size_t used = 0;
    std::size_t entries = 0;  // entries whose fields lie here
};

// A logged call: its fields given as a Map, or written with a FieldWriter
// and kept as `size` bytes at `tokens`, in a chunk or, when large, in the
// writer's own buffer (a copy of a megabyte of client data would cost more
// than all else the entry needs).
struct LogEntry {
    const std::string *function = nullptr;
    Map fields;
    bool written = false;
    const std::uint8_t *tokens = nullptr;
    std::size_t size = 0;
    TokenChunk *chunk = nullptr;  // where the tokens lie, unless they are the entry's own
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
// name behind it. A FunctionName's name is never changed nor the name freed
// once made, so a slot may be read without the lock (take_fault does).
using RecentName = std::atomic<FunctionName *>;

struct Shared {
    std::mutex lock;
    std::unordered_multimap<std::size_t, FunctionName> function_names;  // by hash; as many as there are functions
    std::array<RecentName, 64> recent_names{};
    std::deque<LogEntry> calls;  // the most recent, oldest first
    std::deque<std::unique_ptr<TokenChunk>> chunks;  // oldest first; entries are written into the last
    std::unique_ptr<TokenChunk> spare_chunk;
    std::size_t call_limit = DEFAULT_CALL_LOG_LIMIT;
    std::uint64_t dropped_calls = 0;  // since the log was last emptied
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
FunctionName *recent_name(Shared &s, std::string_view function) {
    FunctionName *name = recent_slot(s, function).load(std::memory_order_acquire);
    return name != nullptr && name->name == function ? name : nullptr;
}

// Needs the lock.
FunctionName &interned(Shared &s, std::string_view function) {
    if (FunctionName *recent = recent_name(s, function)) return *recent;
    const std::size_t hash = std::hash<std::string_view>{}(function);
    const auto same_hash = s.function_names.equal_range(hash);
    auto it = same_hash.first;
    while (it != same_hash.second && it->second.name != function) ++it;
    if (it == same_hash.second) {
        const bool known = find_platform_function(function) != nullptr;
        it = s.function_names.emplace(std::piecewise_construct, std::forward_as_tuple(hash),
                                      std::forward_as_tuple(function, known));
    }
    recent_slot(s, function).store(&it->second, std::memory_order_release);
    return it->second;
}

// Needs the lock; after every change of a queue.
void note_faults(FunctionName &name) {
    name.faults_queued.store(!name.faults.empty(), std::memory_order_release);
}

// Needs the lock.
void clear_all_faults(Shared &s) {
    for (auto &[hash, name] : s.function_names) {
        name.faults.clear();
        note_faults(name);
    }
}

// Needs the lock. A chunk no entry uses is kept for the next ones, or freed.
void release_chunk(Shared &s, std::unique_ptr<TokenChunk> chunk) {
    if (s.spare_chunk == nullptr) {
        chunk->used = 0;
        s.spare_chunk = std::move(chunk);
    }
}

// Needs the lock.
void drop_oldest_call(Shared &s) {
    TokenChunk *chunk = s.calls.front().chunk;
    s.calls.pop_front();
    ++s.dropped_calls;
    // Entries go in the order they came, so a chunk left empty is the oldest;
    // the one being written into stays.
    if (chunk != nullptr && --chunk->entries == 0 && chunk == s.chunks.front().get() &&
        chunk != s.chunks.back().get()) {
        release_chunk(s, std::move(s.chunks.front()));
        s.chunks.pop_front();
    }
}

// Needs the lock. Room for `size` bytes of fields in the chunk written into.
TokenChunk &chunk_with_room(Shared &s, std::size_t size) {
    if (!s.chunks.empty()) {
        TokenChunk &last = *s.chunks.back();
        if (last.entries == 0) last.used = 0;  // every entry in it was dropped
        if (TokenChunk::SIZE - last.used >= size) return last;
    }
    s.chunks.push_back(s.spare_chunk != nullptr ? std::move(s.spare_chunk) : std::make_unique<TokenChunk>());
    return *s.chunks.back();
}

// Needs the lock. Makes room for one more entry; false when the log keeps none.
bool room_for_call(Shared &s) {
    if (s.call_limit == 0) {
        ++s.dropped_calls;
        return false;
    }
    while (s.calls.size() >= s.call_limit) drop_oldest_call(s);
    return true;
}

// Needs the lock. One chunk stays for the next entries.
void empty_log(Shared &s) {
    s.calls.clear();
    s.dropped_calls = 0;
    while (!s.chunks.empty()) {
        release_chunk(s, std::move(s.chunks.back()));
        s.chunks.pop_back();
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
        if (room_for_call(s)) {
            LogEntry entry;
            entry.function = &name.name;
            entry.fields = std::move(fields);
            s.calls.push_back(std::move(entry));
        }
    }
    if (!known) report_unknown(function);
}

void record_call(std::string_view function, FieldWriter fields) {
    constexpr std::size_t kept_apart = TokenChunk::SIZE;
    Shared &s = shared();
    bool known = false;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        const FunctionName &name = interned(s, function);
        known = name.known;
        if (room_for_call(s)) {
            LogEntry entry;
            entry.function = &name.name;
            entry.written = true;
            entry.size = fields.size();
            if (fields.size() > kept_apart) {
                entry.own_tokens = fields.take_heap();
                entry.tokens = entry.own_tokens.get();
            } else {
                TokenChunk &chunk = chunk_with_room(s, fields.size());
                entry.tokens = chunk.data.get() + chunk.used;
                if (fields.size() != 0) std::memcpy(chunk.data.get() + chunk.used, fields.data(), fields.size());
                chunk.used += fields.size();
                ++chunk.entries;
                entry.chunk = &chunk;
            }
            s.calls.push_back(std::move(entry));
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
        out.push_back(CallRecord{*call.function, TokenReader(call.tokens, call.tokens + call.size).fields()});
    }
    return out;
}

void clear_calls() {
    Shared &s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    empty_log(s);
}

void set_call_log_limit(std::size_t limit) {
    Shared &s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    s.call_limit = limit;
    while (s.calls.size() > limit) drop_oldest_call(s);
}

std::size_t call_log_limit() {
    Shared &s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.call_limit;
}

std::uint64_t dropped_calls() {
    Shared &s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.dropped_calls;
}

void fail_next(std::string function, HRESULT code) {
    require_failing_function(function);
    Shared &s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    FunctionName &name = interned(s, function);
    name.faults.push_back(code);
    note_faults(name);
}

std::optional<HRESULT> take_fault(std::string_view function) {
    Shared &s = shared();
    // The usual case, no fault queued for this function and its name seen
    // lately, takes no lock: every platform call asks, and the lock would be
    // most of its cost.
    if (const FunctionName *name = recent_name(s, function)) {
        if (!name->faults_queued.load(std::memory_order_acquire)) {
            if (!name->known) report_unknown(function);
            return std::nullopt;
        }
    }
    std::optional<HRESULT> code;
    bool known = false;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        FunctionName &name = interned(s, function);
        known = name.known;
        if (!name.faults.empty()) {
            code = name.faults.front();
            name.faults.pop_front();
            note_faults(name);
        }
    }
    if (!known) report_unknown(function);
    return code;
}

void clear_faults() {
    Shared &s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    clear_all_faults(s);
}

CoreFootprint core_footprint() {
    Shared &s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    CoreFootprint footprint{s.chunks.size() + (s.spare_chunk != nullptr ? 1 : 0), 0};
    for (const auto &[hash, name] : s.function_names) {
        if (name.faults_queued.load(std::memory_order_acquire)) ++footprint.functions_flagged_for_faults;
    }
    return footprint;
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
        s.call_limit = DEFAULT_CALL_LOG_LIMIT;
        clear_all_faults(s);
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
