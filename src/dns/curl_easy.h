#pragma once

#include <memory>
#include <string>

#include <curl/curl.h>

#include "base/error.h"

namespace ovelund::dns {

struct CurlEasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

struct CurlListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListCleanup>;

// A new easy handle; the library is set up first, once per process, whichever
// thread comes first.
Result<CurlEasy> newCurlEasy();

// Adds a copy of the line at the end of the list.
Status appendLine(CurlList& list, const std::string& line);

}  // namespace ovelund::dns
