// HTTP GET requests that never block a frame: libcurl's multi interface, advanced by
// http_poll once per frame. Only http:// and https:// (also on redirects, at most 3), the
// body capped at the caller's limit, a connect time-out and a total time-out. A request
// whose answer is not a status under 300, whose body outgrows the cap or that times out
// fails. Main thread only.
#pragma once
#include <cstddef>
#include <string>

struct http_request;

enum http_state { HTTP_RUNNING, HTTP_DONE, HTTP_FAILED };

constexpr long HTTP_CONNECT_TIMEOUT_MS = 4000;
constexpr long HTTP_TOTAL_TIMEOUT_MS = 15000;

// Starts a GET; null (logged) when the URL is not http:// or https:// or curl refuses it.
http_request* http_start(const char* url, size_t max_body);
// Advances every running request without waiting; then the state of this one.
http_state http_poll(http_request* r);
// The body once HTTP_DONE (empty before); a leading UTF-8 byte order mark is removed.
const std::string& http_body(const http_request* r);
// Why a request failed, for the player ("" while running or done).
const char* http_error(const http_request* r);
void http_free(http_request* r);
