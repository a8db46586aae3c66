#include "curl_faults.h"

#include <curl/curl.h>

#include <atomic>

namespace quorvel::test {
namespace {
// The linker's wrap reaches every caller in the executable, the grabber's worker thread included: the
// one piece of state a test cannot hand in.
std::atomic<CurlFault> activeFault{CurlFault::None};
} // namespace

ScopedCurlFault::ScopedCurlFault(CurlFault fault) {
    activeFault = fault;
}

ScopedCurlFault::~ScopedCurlFault() {
    activeFault = CurlFault::None;
}

} // namespace quorvel::test

extern "C" {
curl_slist* __real_curl_slist_append(curl_slist* list, const char* text);
CURLMcode __real_curl_multi_add_handle(CURLM* multi, CURL* easy);

curl_slist* __wrap_curl_slist_append(curl_slist* list, const char* text) {
    if (quorvel::test::activeFault == quorvel::test::CurlFault::HeaderList)
        return nullptr;
    return __real_curl_slist_append(list, text);
}

CURLMcode __wrap_curl_multi_add_handle(CURLM* multi, CURL* easy) {
    if (quorvel::test::activeFault == quorvel::test::CurlFault::MultiAdd)
        return CURLM_OUT_OF_MEMORY;
    return __real_curl_multi_add_handle(multi, easy);
}
}
