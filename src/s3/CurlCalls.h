// CurlCalls: the libcurl functions the S3 client calls, from libcurl loaded at the first request,
// so that runs without an S3 target never load it and the libraries it brings.
#pragma once

#include <curl/curl.h>

struct CurlCalls {
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL* curl, CURLoption option, ...);
    CURLcode (*easy_perform)(CURL* curl);
    CURLcode (*easy_getinfo)(CURL* curl, CURLINFO info, ...);
    void (*easy_cleanup)(CURL* curl);
    const char* (*easy_strerror)(CURLcode code);
    curl_slist* (*slist_append)(curl_slist* list, const char* text);
    void (*slist_free_all)(curl_slist* list);
};

// libcurl's functions, loaded and globally initialised once; raises Error when libcurl cannot be
// loaded (and again on every later call).
const CurlCalls& Curl();
