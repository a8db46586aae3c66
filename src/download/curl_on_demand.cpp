/*
 * Defines the libcurl functions inside the program itself, so that calls to them link without the
 * library and reach it through pointers looked up at run time. All of them share one library
 * object, and each keeps its own looked-up pointer in a function-local static. Functions with
 * fixed parameters are generated by two macros; the three variadic ones are written out, because a
 * C variadic call cannot simply be passed on and its argument must first be read with the right
 * type. loadCurl reports a failed load in words, while the forwarding functions report it only
 * through their return values.
 */
#include "download/curl_on_demand.h"

#include "download/on_demand_library.h"

#include <curl/curl.h>

#include <cstdarg>

// Every libcurl function the download code calls, defined here under libcurl's own name: each loads the
// library on its first call and forwards to the function of the same name. Without the library each
// answers as libcurl does when it cannot do the work, so callers meet an ordinary failure, never a crash.

namespace quorvel {
namespace {

OnDemandLibrary& curlLibrary() {
    // Never destroyed: libcurl stays loaded until the process ends, whoever still holds its handles then.
    static auto* const curl = new OnDemandLibrary(QStringLiteral(QUORVEL_CURL_LIBRARY));
    return *curl;
}

// Returned by the strerror functions in place of null, since callers such as curlText turn the
// result into a QString without checking it. Without the library, checkAddress gets null from
// curl_url and ends up returning this text.
constexpr const char* Unavailable = "libcurl could not be loaded";

// The option's number tells the type of its one argument, as libcurl itself reads it; easy and multi
// options are numbered alike.
template <typename Result, typename Handle, typename Option>
Result forwardOption(Result (*function)(Handle*, Option, ...), Handle* handle, Option option,
                     va_list arguments) {
    // The tests run upwards through the type bases, so each relies on the ones before it having
    // failed. CURLOPT_URL is 10002: not below 10000, but below 20000, so its argument is read as a
    // pointer. Reading it with another type would be undefined behaviour.
    if (option < CURLOPTTYPE_OBJECTPOINT)
        return function(handle, option, va_arg(arguments, long));
    if (option < CURLOPTTYPE_FUNCTIONPOINT)
        return function(handle, option, va_arg(arguments, void*));
    // Function pointers have a branch of their own because C++ does not guarantee that they pass
    // through void*.
    if (option < CURLOPTTYPE_OFF_T)
        return function(handle, option, va_arg(arguments, void (*)()));
    if (option < CURLOPTTYPE_BLOB)
        return function(handle, option, va_arg(arguments, curl_off_t));
    return function(handle, option, va_arg(arguments, void*));
}

} // namespace

QString loadCurl() {
    const QString error = curlLibrary().load();
    if (error.isEmpty())
        return {};
    // Both texts go into one arg call, so a percent sign in the file name is not taken for a
    // placeholder when the reason is filled in.
    return QStringLiteral("Nothing can be downloaded: the download library %1 could not be loaded.\r%2")
        .arg(curlLibrary().fileName(), error);
}

} // namespace quorvel

using quorvel::curlLibrary;
using quorvel::forwardOption;
using quorvel::Unavailable;

// params and args bring their own parentheses, which lets a whole list with its commas pass as one
// macro argument. failure is what the caller gets without the library, so it must be a value that
// callers of that function already treat as an error.
#define QUORVEL_FORWARD(Result, name, failure, params, args)                                                 \
    QUORVEL_FORWARD_ON_DEMAND(curlLibrary, Result, name, failure, params, args)
// For functions without a result: without the library the call does nothing. The type and the
// looked-up name both come from name, so they cannot drift apart.
#define QUORVEL_FORWARD_VOID(name, params, args)                                                             \
    void name params {                                                                                       \
        static auto* const function = curlLibrary().function<decltype(::name)>(#name);                       \
        if (function)                                                                                        \
            function args;                                                                                   \
    }

extern "C" {

QUORVEL_FORWARD(CURLcode, curl_global_init, CURLE_FAILED_INIT, (long flags), (flags))
QUORVEL_FORWARD(CURL*, curl_easy_init, nullptr, (), ())
QUORVEL_FORWARD_VOID(curl_easy_cleanup, (CURL * easy), (easy))
QUORVEL_FORWARD_VOID(curl_easy_reset, (CURL * easy), (easy))
QUORVEL_FORWARD(const char*, curl_easy_strerror, Unavailable, (CURLcode code), (code))
QUORVEL_FORWARD_VOID(curl_free, (void* pointer), (pointer))
QUORVEL_FORWARD(curl_slist*, curl_slist_append, nullptr, (curl_slist * list, const char* text), (list, text))
QUORVEL_FORWARD_VOID(curl_slist_free_all, (curl_slist * list), (list))
QUORVEL_FORWARD(CURLM*, curl_multi_init, nullptr, (), ())
QUORVEL_FORWARD(CURLMcode, curl_multi_cleanup, CURLM_BAD_HANDLE, (CURLM * multi), (multi))
QUORVEL_FORWARD(CURLMcode, curl_multi_add_handle, CURLM_BAD_HANDLE, (CURLM * multi, CURL* easy),
                (multi, easy))
QUORVEL_FORWARD(CURLMcode, curl_multi_remove_handle, CURLM_BAD_HANDLE, (CURLM * multi, CURL* easy),
                (multi, easy))
QUORVEL_FORWARD(CURLMcode, curl_multi_perform, CURLM_BAD_HANDLE, (CURLM * multi, int* running),
                (multi, running))
QUORVEL_FORWARD(CURLMcode, curl_multi_poll, CURLM_BAD_HANDLE,
                (CURLM * multi, curl_waitfd* extra, unsigned int count, int timeout, int* ready),
                (multi, extra, count, timeout, ready))
QUORVEL_FORWARD(CURLMcode, curl_multi_wakeup, CURLM_BAD_HANDLE, (CURLM * multi), (multi))
QUORVEL_FORWARD(CURLMcode, curl_multi_socket_action, CURLM_BAD_HANDLE,
                (CURLM * multi, curl_socket_t socket, int mask, int* running), (multi, socket, mask, running))
QUORVEL_FORWARD(CURLMsg*, curl_multi_info_read, nullptr, (CURLM * multi, int* queued), (multi, queued))
QUORVEL_FORWARD(const char*, curl_multi_strerror, Unavailable, (CURLMcode code), (code))
QUORVEL_FORWARD(CURLU*, curl_url, nullptr, (), ())
QUORVEL_FORWARD_VOID(curl_url_cleanup, (CURLU * url), (url))
QUORVEL_FORWARD(CURLUcode, curl_url_get, CURLUE_OUT_OF_MEMORY,
                (CURLU * url, CURLUPart part, char** text, unsigned int flags), (url, part, text, flags))
QUORVEL_FORWARD(CURLUcode, curl_url_set, CURLUE_OUT_OF_MEMORY,
                (CURLU * url, CURLUPart part, const char* text, unsigned int flags), (url, part, text, flags))
QUORVEL_FORWARD(const char*, curl_url_strerror, Unavailable, (CURLUcode code), (code))

CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
    static auto* const function = curlLibrary().function<decltype(::curl_easy_setopt)>("curl_easy_setopt");
    // Leaves before va_start, so no va_end is owed on this path.
    if (!function)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, option);
    // forwardOption consumes the list, so afterwards it may only be ended, not read again.
    const CURLcode result = forwardOption(function, easy, option, arguments);
    va_end(arguments);
    return result;
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
    static auto* const function = curlLibrary().function<decltype(::curl_multi_setopt)>("curl_multi_setopt");
    if (!function)
        return CURLM_BAD_HANDLE;
    va_list arguments;
    va_start(arguments, option);
    const CURLMcode result = forwardOption(function, multi, option, arguments);
    va_end(arguments);
    return result;
}

// Every piece of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...) {
    // The static is initialised once, even with several threads calling; a null found then stays
    // null for the rest of the process.
    static auto* const function = curlLibrary().function<decltype(::curl_easy_getinfo)>("curl_easy_getinfo");
    if (!function)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, info);
    // A long*, a char** and a curl_off_t* all travel as this one void*; libcurl picks the type to
    // write from info.
    void* target = va_arg(arguments, void*);
    va_end(arguments);
    return function(easy, info, target);
}

} // extern "C"
