#pragma once

// A URL parsed by libcurl's URL API, its parts read back one at a time. Any scheme parses:
// which ones may be spoken is the caller's check.

#include <curl/curl.h>

#include <optional>
#include <string>

namespace vantrel::web {

class CurlUrl
{
public:
    CurlUrl() : m_handle(curl_url()) {}
    ~CurlUrl() { curl_url_cleanup(m_handle); }
    CurlUrl(const CurlUrl&) = delete;
    CurlUrl& operator=(const CurlUrl&) = delete;

    // Only absolute URLs parse (a relative one resolves against what was set before); dot
    // segments are resolved as a browser does.
    CURLUcode set(const std::string& url, unsigned flags = CURLU_NON_SUPPORT_SCHEME)
    {
        if (!m_handle)
            return CURLUE_OUT_OF_MEMORY;
        return curl_url_set(m_handle, CURLUPART_URL, url.c_str(), flags);
    }
    std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const
    {
        char* text = nullptr;
        if (curl_url_get(m_handle, part, &text, flags) != CURLUE_OK)
            return std::nullopt;
        std::string out(text);
        curl_free(text);
        return out;
    }

private:
    CURLU* m_handle;
};

} // namespace vantrel::web
