/*
 * Sends one JSON body as a blocking libcurl POST and hands back either the HTTP status or an error
 * text. initWebPosts sets up libcurl's process-wide state and comes first; each postJson call then
 * builds its own handle and header list, which their owners free on return.
 */
#include "platform/web_post.h"

#include <curl/curl.h>
#include <memory>

namespace platform {

namespace {

// The answer's body is not wanted; it is read and dropped.
size_t dropBody(char*, size_t size, size_t count, void*) { return size * count; }

using CurlHandle = std::unique_ptr<CURL, void (*)(CURL*)>;
using HeaderList = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;

}  // namespace

bool initWebPosts() { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }

WebPostResult postJson(const WebPost& post) {
    WebPostResult result;
    CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        result.error = "no libcurl handle";
        return result;
    }
    HeaderList headers(curl_slist_append(nullptr, "Content-Type: application/json"), curl_slist_free_all);
    for (const std::string& header : post.headers) {
        curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
        if (grown) {
            // Appending to a non-empty list returns the same head, so the owner lets go first;
            // reset alone would free the list just grown.
            headers.release();
            headers.reset(grown);
        }
    }
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, post.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(post.timeoutMs));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    // libcurl keeps this pointer without copying, so the body must outlive the transfer; the
    // explicit size below lets it hold NUL bytes.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, post.body.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(post.body.size()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, dropBody);
    char reason[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, reason);
    if (const CURLcode code = curl_easy_perform(handle); code != CURLE_OK) {
        result.error = reason[0] ? reason : curl_easy_strerror(code);
        return result;
    }
    // An answer such as 404 also arrives here, with its status set and error empty.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
    return result;
}

}  // namespace platform
