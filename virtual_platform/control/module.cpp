// _webauthn_platform: the virtual platform's control surface for Python.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "control/bindings.h"
#include "winplat/control.h"

namespace py = pybind11;

namespace {

// Converts recursively: std::visit picks the overload for the alternative held, and lists and maps
// call back into this function for their items. An alternative added to Value needs an overload
// here, or it may fail to compile or convert implicitly to the wrong one.
py::object to_python(const winplat::Value &value) {
    struct Visitor {
        py::object operator()(std::monostate) const { return py::none(); }
        py::object operator()(bool b) const { return py::bool_(b); }
        py::object operator()(std::int64_t i) const { return py::int_(i); }
        py::object operator()(const std::string &s) const { return py::str(s); }
        // The size is passed along with the pointer, so zero bytes inside the data are kept and
        // don't end it early.
        py::object operator()(const winplat::Bytes &b) const {
            return py::bytes(reinterpret_cast<const char *>(b.data.data()), b.data.size());
        }
        py::object operator()(const winplat::List &l) const {
            py::list out;
            for (const auto &item : l) out.append(to_python(item));
            return out;
        }
        py::object operator()(const winplat::Map &m) const {
            py::dict out;
            // A Map is a sequence of pairs and may hold a name twice; in the dict the later value
            // then replaces the earlier one.
            for (const auto &[key, item] : m) out[py::str(key)] = to_python(item);
            return out;
        }
    };
    return std::visit(Visitor{}, value.v);
}

// An empty name means no filter. Any other name is checked against the function table first, so a
// misspelt one raises an error instead of returning an empty list that looks like "never called".
py::list calls(const std::string &function) {
    if (!function.empty()) winplat::require_platform_function(function);
    py::list out;
    // winplat::calls() returns a copy made under the log's lock, so the lock is already free while
    // the Python objects are built, and calls logged meanwhile don't disturb the loop.
    for (const auto &call : winplat::calls()) {
        if (!function.empty() && call.function != function) continue;
        py::dict record;
        record["function"] = call.function;
        record["fields"] = to_python(winplat::Value(call.fields));
        out.append(record);
    }
    return out;
}

}  // namespace

// Accepts -2^31 up to 2^32 - 1, covering the signed and the unsigned spelling. The cast to 32
// unsigned bits wraps negative numbers: -2147023673 becomes 2147943623, which is 0x800704C7, and
// the cast to HRESULT makes it -2147023673 again. Passing 0x800704C7 gives the same result.
HRESULT control::to_hresult(long long code) {
    if (code < -0x80000000LL || code > 0xFFFFFFFFLL) {
        throw py::value_error("a result code must fit in 32 bits");
    }
    return static_cast<HRESULT>(static_cast<std::uint32_t>(code));
}

PYBIND11_MODULE(_webauthn_platform, m) {
    m.doc() = "Control surface of the virtual platform behind _webauthn.";
    // The shared state is cleared under its lock, but the components' own resets run after the
    // lock is released, so they can call back into the log or the misuse list without deadlocking.
    m.def("reset", &winplat::reset,
          "Return every platform component to its defaults: no credentials, no faults, an empty call log "
          "with its default limit.");
    m.def("fail_next",
          [](std::string function, long long hresult) {
              winplat::require_failing_function(function);
              // The sign can be judged only after this conversion: the default 0x80004005 is
              // positive as a long long and becomes -2147467259 as an HRESULT. A code such as 0 or
              // 1 stays non-negative and is refused.
              const HRESULT code = control::to_hresult(hresult);
              // A "failure" that reports success would hand out no record where one is promised.
              if (code >= 0) throw py::value_error("hresult must be a failure code (negative as a 32-bit value)");
              winplat::fail_next(std::move(function), code);
          },
          py::arg("function"), py::arg("hresult") = 0x80004005LL,
          "Make the next call of the named platform function fail with the result code (a function that "
          "returns a handle or count returns null or 0). Faults queue up and are used once. A name that is "
          "no platform function, or one without a failure result (such as Sleep), raises ValueError "
          "naming the functions that can fail.");
    m.def("calls", &calls, py::arg("function") = "",
          "The most recent platform calls since the log was last emptied, up to call_log_limit(), oldest "
          "first, each as {'function': name, 'fields': "
          "{...}} with the request fields the platform received; optionally only those of one function "
          "(a name that is no platform function raises ValueError naming them).");
    m.def("platform_functions",
          []() {
              // A Python dict keeps insertion order, so the order of the function table survives.
              py::dict out;
              for (const auto &function : winplat::platform_functions()) {
                  py::dict entry;
                  entry["library"] = function.library;
                  entry["can_fail"] = function.can_fail;
                  out[py::str(function.name)] = entry;
              }
              return out;
          },
          "Every platform function the virtual platform provides, in the order of its libraries, as "
          "{name: {'library': 'webauthn.dll', 'can_fail': bool}}: the names calls() and fail_next() accept "
          "(fail_next() only those that can fail).");
    // Queued faults, recorded misuses and the log limit stay as they are; reset() is what clears
    // those too.
    m.def("clear_calls", &winplat::clear_calls, "Empty the call log and zero the count of dropped calls.");
    m.def("set_call_log_limit",
          [](long long limit) {
              // Must come before the cast: -1 as a std::size_t would be the largest possible
              // value, and the log would grow practically without limit.
              if (limit < 0) throw py::value_error("the call log limit must not be negative");
              winplat::set_call_log_limit(static_cast<std::size_t>(limit));
          },
          py::arg("limit"),
          "Keep at most this many of the most recent calls in the log (default 10000, restored by reset(); "
          "0 keeps none): a further call drops the oldest, and a lower limit drops "
              "the oldest beyond it at once. Dropped calls are counted (dropped_calls()). A negative limit "
              "raises ValueError.");
    m.def("call_log_limit", &winplat::call_log_limit, "How many of the most recent calls the log keeps.");
    m.def("dropped_calls", &winplat::dropped_calls,
          "How many calls the log dropped to stay within its limit since it was last emptied (clear_calls(), "
          "reset()): calls() begins after that many.");
    m.def("misuses", &winplat::misuses,
          "Misuse the platform detected since the last reset, such as a record released twice.");
    // The counts come back as a Map, so they are wrapped in a Value to go through the same
    // conversion as call fields.
    m.def("outstanding", []() { return to_python(winplat::Value(winplat::outstanding())); },
          "What the platform has handed out and not had back, by kind (records, handles, keys, "
          "loaded libraries): all zero when every caller released what it got.");
    // These calls add their functions to the same module object. The last two binders are defined
    // once for Linux and once for Windows, so a build must link just one definition of each.
    control::bind_webauthn(m);
    control::bind_key_credential_manager(m);
    control::bind_window_system(m);
    control::bind_radio_and_network(m);
}
