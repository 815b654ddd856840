#pragma once

#include <memory>
#include <string>

#include <curl/curl.h>
#include <curl/multi.h>

#include "base/error.h"

namespace ovelund::session {

struct CurlEasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

struct CurlListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListCleanup>;

struct CurlMultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiCleanup>;

// A new easy handle; the library is set up first, once per process, whichever
// thread comes first.
Result<CurlEasy> newCurlEasy();

// A new multi handle, the library set up first as for newCurlEasy.
Result<CurlMulti> newCurlMulti();

// Adds a copy of the line at the end of the list.
Status appendLine(CurlList& list, const std::string& line);

}  // namespace ovelund::session
