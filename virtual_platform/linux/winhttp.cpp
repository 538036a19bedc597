// WinHTTP (winhttp.dll), only ever loaded at run time through LoadLibraryW.
// Sessions and connections are bookkeeping alone: nothing here touches the
// network. Handles live in the shared handle table, because this library is
// freed between uses (and would be unloaded on Windows) while the platform
// keeps counting what it handed out.
#include "handle_table.h"
#include "winplat/control.h"
#include "winplat/winhttp.h"

namespace {

namespace handle_table = winplat::handle_table;

// Both kinds begin with "winhttp:", the string WinHttpCloseHandle passes to handle_table::close,
// so the three texts have to be changed together.
constexpr const char *session_kind = "winhttp:session";
constexpr const char *connection_kind = "winhttp:connection";

constexpr DWORD WINHTTP_ACCESS_TYPE_NO_PROXY = 1;
constexpr DWORD WINHTTP_ACCESS_TYPE_NAMED_PROXY = 3;
constexpr DWORD WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY = 4;

// A closed list: a value outside these four makes WinHttpOpen return null.
bool known_access_type(DWORD type) {
    return type == WINHTTP_ACCESS_TYPE_DEFAULT_PROXY || type == WINHTTP_ACCESS_TYPE_NO_PROXY ||
           type == WINHTTP_ACCESS_TYPE_NAMED_PROXY || type == WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY;
}

}  // namespace

WINPLAT_API HINTERNET WINAPI WinHttpOpen(LPCWSTR pszAgentW, DWORD dwAccessType, LPCWSTR pszProxyW,
                                         LPCWSTR pszProxyBypassW, DWORD dwFlags) {
    winplat::Map fields{{"pszAgentW", winplat::text_value(pszAgentW)},
                        {"dwAccessType", dwAccessType},
                        {"pszProxyW", winplat::text_value(pszProxyW)},
                        {"pszProxyBypassW", winplat::text_value(pszProxyBypassW)},
                        {"dwFlags", dwFlags}};
    HINTERNET session = nullptr;
    // True when both sides agree: a named proxy type with a proxy string, or another type with
    // none. Type 3 with a null proxy gives true == false and is refused, as is type 1 with a proxy
    // string. Only null counts as absent, so an empty string passes as a name.
    const bool proxy_consistent = (dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) == (pszProxyW != nullptr);
    // The fault is asked for first, so a queued one is met whatever the arguments are. A refused
    // argument gives a null handle without a misuse report.
    if (!winplat::take_fault("WinHttpOpen") && known_access_type(dwAccessType) && proxy_consistent) {
        session = handle_table::open(session_kind);
    }
    fields.emplace_back("result", winplat::handle_value(session));
    winplat::record_call("WinHttpOpen", std::move(fields));
    return session;
}

WINPLAT_API HINTERNET WINAPI WinHttpConnect(HINTERNET hSession, LPCWSTR pswzServerName,
                                            INTERNET_PORT nServerPort, DWORD dwReserved) {
    winplat::Map fields{{"hSession", winplat::handle_value(hSession)},
                        {"pswzServerName", winplat::text_value(pswzServerName)},
                        {"nServerPort", nServerPort},
                        {"dwReserved", dwReserved}};
    HINTERNET connection = nullptr;
    if (!winplat::take_fault("WinHttpConnect")) {
        // A connection handle is refused here too, since its kind differs. With a fault injected
        // the handle is not looked at, so no misuse is reported.
        if (handle_table::kind_of(hSession) != session_kind) {
            winplat::report_misuse("WinHttpConnect: not an open session handle");
        } else if (pswzServerName != nullptr && pswzServerName[0] != 0 && dwReserved == 0) {
            // A null or empty server name, or a non-zero dwReserved, leaves the result null
            // without a misuse report. The port is logged but not checked.
            connection = handle_table::open(connection_kind);
        }
    }
    fields.emplace_back("result", winplat::handle_value(connection));
    winplat::record_call("WinHttpConnect", std::move(fields));
    return connection;
}

WINPLAT_API BOOL WINAPI WinHttpCloseHandle(HINTERNET hInternet) {
    // Logged before the close is tried and without a result field, so a faulted or refused close
    // still has its entry, ahead of any misuse report.
    winplat::record_call("WinHttpCloseHandle", {{"hInternet", winplat::handle_value(hInternet)}});
    if (winplat::take_fault("WinHttpCloseHandle")) return FALSE;
    if (!handle_table::close(hInternet, "winhttp:")) {
        winplat::report_misuse("WinHttpCloseHandle: not an open WinHTTP handle");
        return FALSE;
    }
    return TRUE;
}
