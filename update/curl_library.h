#pragma once

#include <curl/curl.h>

#include "base/error.h"

namespace lv::update {

// The parts of libcurl the HTTP client calls. libcurl is loaded on the first
// request, not with the program: with the TLS, SSH, LDAP and Kerberos
// libraries it brings, loading it takes about 14 ms, which every start-up
// would otherwise pay before the window's first frame.
struct CurlLibrary {
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
    CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
    CURLcode (*easy_perform)(CURL* handle);
    void (*easy_cleanup)(CURL* handle);
    const char* (*easy_strerror)(CURLcode code);
    curl_slist* (*slist_append)(curl_slist* list, const char* text);
    void (*slist_free_all)(curl_slist* list);
};

// libcurl, loaded and initialised on the first call, from any thread; later
// calls return the same library, or the same error.
Result<const CurlLibrary*> curl_library();

}  // namespace lv::update
