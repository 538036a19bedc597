// Handles that one library hands out and another may close, or that must be
// counted while the library that made them is unloaded: CloseHandle (kernel32)
// closes the radio handles of bthprops, and winhttp is loaded and freed on
// every use while its open handles stay counted. Lives in libwinplat_core.
//
// A kind is a "component:object" name ("bluetooth:radio"); queries that take
// a prefix ("bluetooth:") cover every kind of one component. Handle values are
// never reused within a process, so a stale handle is never taken for a live
// one and closing twice is always detected.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "winplat/control.h"

namespace winplat::handle_table {

enum class Closer {
    owner,         // only its own component closes it
    close_handle,  // a kernel object: kernel32's CloseHandle closes it
};

WINPLAT_CONTROL HANDLE open(std::string kind, Closer closer = Closer::owner);

// The kind of an open handle; nothing for null, stale or foreign values.
WINPLAT_CONTROL std::optional<std::string> kind_of(HANDLE handle);

// Closes an open handle whose kind starts with `kind_prefix`; false (and
// nothing changes) for any other value.
WINPLAT_CONTROL bool close(HANDLE handle, std::string_view kind_prefix);
WINPLAT_CONTROL bool close_kernel_object(HANDLE handle);

WINPLAT_CONTROL std::size_t count(std::string_view kind_prefix);
WINPLAT_CONTROL void close_all(std::string_view kind_prefix);

}  // namespace winplat::handle_table
