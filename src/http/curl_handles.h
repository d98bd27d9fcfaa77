#pragma once

// Owning wrappers for the libcurl handles a request uses, so every path out of a request
// frees them.

#include <curl/curl.h>

#include <memory>

namespace velmora::http {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlMimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlStringDeleter {
    void operator()(char* text) const { curl_free(text); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlMime = std::unique_ptr<curl_mime, CurlMimeDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// An easy handle's place in a multi handle, given up before either handle goes.
class CurlMultiMembership {
  public:
    CurlMultiMembership(CURLM* multi, CURL* easy)
        : multi_(multi), easy_(curl_multi_add_handle(multi, easy) == CURLM_OK ? easy : nullptr) {}
    ~CurlMultiMembership() {
        if (easy_ != nullptr) {
            curl_multi_remove_handle(multi_, easy_);
        }
    }
    CurlMultiMembership(const CurlMultiMembership&) = delete;
    CurlMultiMembership& operator=(const CurlMultiMembership&) = delete;
    bool added() const { return easy_ != nullptr; }

  private:
    CURLM* multi_;
    CURL* easy_;
};

}  // namespace velmora::http
