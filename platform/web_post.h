// Webhooks: one JSON body POSTed to a URL with libcurl (HTTPS checked against the system's
// certificate authorities).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct WebPost {
    std::string url;
    std::string body;                  // sent as application/json
    std::vector<std::string> headers;  // "Name: value" each
    std::uint32_t timeoutMs = 10000;   // the whole request, connection included
};

struct WebPostResult {
    long status = 0;     // the HTTP status; 0 when no answer came
    std::string error;   // libcurl's reason when no answer came
};

// Prepares libcurl; once, before any thread posts.
bool initWebPosts();

// Sends the POST and waits for its answer (or the time-out). Redirects are not followed and
// only http and https are spoken.
WebPostResult postJson(const WebPost& post);

}  // namespace platform
