/*
 * Keeps one process-wide table from handle values to the kind of object and who may close it.
 * open() issues a value, kind_of() and count() read the table, and an entry leaves through
 * close(), close_kernel_object() or close_all(). Each of these holds the table's one non-recursive
 * lock for its whole body, so none may call another.
 */
#include "handle_table.h"

#include <map>
#include <mutex>

namespace winplat::handle_table {
namespace {

struct Entry {
    std::string kind;
    Closer closer;
};

struct Table {
    std::mutex lock;
    std::map<std::uintptr_t, Entry> open;
    // Multiples of 4 like Windows handles, far below any heap address, so a
    // pointer passed by mistake is never taken for a handle.
    std::uintptr_t next = 0x4000;
};

Table &table() {
    static Table *instance = new Table();  // never destroyed: handles may be closed during exit
    return *instance;
}

// substr clamps to the text's length, so a text shorter than the prefix compares unequal; an empty
// prefix matches every kind.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::uintptr_t key(HANDLE handle) { return reinterpret_cast<std::uintptr_t>(handle); }

}  // namespace

HANDLE open(std::string kind, Closer closer) {
    Table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    const std::uintptr_t value = t.next;
    t.next += 4;
    t.open.emplace(value, Entry{std::move(kind), closer});
    return reinterpret_cast<HANDLE>(value);
}

std::optional<std::string> kind_of(HANDLE handle) {
    Table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.open.find(key(handle));
    if (it == t.open.end()) return std::nullopt;
    return it->second.kind;
}

// Goes by kind alone, so a component can also close its own close_handle entries here.
bool close(HANDLE handle, std::string_view kind_prefix) {
    Table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.open.find(key(handle));
    if (it == t.open.end() || !starts_with(it->second.kind, kind_prefix)) return false;
    t.open.erase(it);
    return true;
}

// Goes by the closer alone: an owner entry is refused and stays open.
bool close_kernel_object(HANDLE handle) {
    Table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.open.find(key(handle));
    if (it == t.open.end() || it->second.closer != Closer::close_handle) return false;
    t.open.erase(it);
    return true;
}

std::size_t count(std::string_view kind_prefix) {
    Table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    std::size_t n = 0;
    for (const auto &[value, entry] : t.open) n += starts_with(entry.kind, kind_prefix) ? 1 : 0;
    return n;
}

void close_all(std::string_view kind_prefix) {
    Table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    for (auto it = t.open.begin(); it != t.open.end();) {
        // erase returns the next iterator; advancing the erased one would be undefined.
        it = starts_with(it->second.kind, kind_prefix) ? t.open.erase(it) : std::next(it);
    }
}

}  // namespace winplat::handle_table
