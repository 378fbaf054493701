#include "s3/CurlCalls.h"

#include "platform/LibraryOnDemand.h"

namespace {

CurlCalls Load()
{
    // The OpenSSL build of libcurl: the pinned certificate is checked in OpenSSL's handshake.
    static const LibraryOnDemand library("libcurl.so.4");
    CurlCalls calls{};
    calls.global_init = library.Function<decltype(calls.global_init)>("curl_global_init");
    calls.easy_init = library.Function<decltype(calls.easy_init)>("curl_easy_init");
    calls.easy_setopt = library.Function<decltype(calls.easy_setopt)>("curl_easy_setopt");
    calls.easy_perform = library.Function<decltype(calls.easy_perform)>("curl_easy_perform");
    calls.easy_getinfo = library.Function<decltype(calls.easy_getinfo)>("curl_easy_getinfo");
    calls.easy_cleanup = library.Function<decltype(calls.easy_cleanup)>("curl_easy_cleanup");
    calls.easy_strerror = library.Function<decltype(calls.easy_strerror)>("curl_easy_strerror");
    calls.slist_append = library.Function<decltype(calls.slist_append)>("curl_slist_append");
    calls.slist_free_all = library.Function<decltype(calls.slist_free_all)>("curl_slist_free_all");
    calls.global_init(CURL_GLOBAL_DEFAULT);
    return calls;
}

}  // namespace

const CurlCalls& Curl()
{
    // A static initialised by a call that throws is tried again by the next call.
    static const CurlCalls calls = Load();
    return calls;
}
