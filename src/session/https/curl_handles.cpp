#include "session/https/curl_handles.h"

namespace ovelund::session {
namespace {

Status initialiseCurl()
{
    // Never undone: handles may be in use on any thread until the process ends.
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) return fail(std::string("can't set up libcurl: ") + curl_easy_strerror(code));
    return {};
}

}  // namespace

Result<CurlEasy> newCurlEasy()
{
    if (auto ready = initialiseCurl(); !ready) return std::unexpected(ready.error());
    CurlEasy easy(curl_easy_init());
    if (!easy) return fail("can't make a libcurl handle");
    return easy;
}

Result<CurlMulti> newCurlMulti()
{
    if (auto ready = initialiseCurl(); !ready) return std::unexpected(ready.error());
    CurlMulti multi(curl_multi_init());
    if (!multi) return fail("can't make a libcurl multi handle");
    return multi;
}

Status appendLine(CurlList& list, const std::string& line)
{
    curl_slist* longer = curl_slist_append(list.get(), line.c_str());
    if (longer == nullptr) return fail("out of memory for a libcurl list");
    // The list grows in place; only the first append makes its head.
    static_cast<void>(list.release());
    list.reset(longer);
    return {};
}

}  // namespace ovelund::session
