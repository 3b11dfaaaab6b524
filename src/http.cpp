/*
 * Runs GET requests on one shared curl multi handle, which the first start creates and later ones
 * reuse. http_start attaches an easy handle to it, and http_poll moves the transfers of every
 * attached request forward, so polling one request may settle another. on_data collects the answer
 * up to the cap, and finish turns curl's result and the HTTP status into done or failed. A settled
 * request keeps its body or error text until its owner calls http_free.
 */
#include "http.h"

#include <curl/curl.h>

#include <cstring>

#include "log.h"

struct http_request {
    CURL* easy = nullptr;
    std::string body;
    size_t max_body = 0;
    bool too_large = false;
    http_state state = HTTP_RUNNING;
    char error[CURL_ERROR_SIZE] = {};
};

namespace {

CURLM* multi = nullptr;

size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<http_request*>(user);
    const size_t n = size * count;
    // The body never exceeds the cap, so this subtraction cannot wrap. With a cap of 4096 and 4000
    // bytes held, 96 more fit and 97 end the transfer.
    if (n > r->max_body - r->body.size()) {
        r->too_large = true;
        return 0;  // ends the transfer as failed
    }
    r->body.append(data, n);
    return n;
}

void finish(http_request* r, CURLcode code) {
    long status = 0;
    curl_easy_getinfo(r->easy, CURLINFO_RESPONSE_CODE, &status);
    // Tested before the curl code, because the refused write also arrives here as a curl error,
    // whose text would hide the real reason.
    if (r->too_large) {
        snprintf(r->error, sizeof r->error, "answer larger than %zu bytes", r->max_body);
    } else if (code != CURLE_OK) {
        if (!r->error[0]) snprintf(r->error, sizeof r->error, "%s", curl_easy_strerror(code));
    } else if (status >= 300 || status < 100) {
        snprintf(r->error, sizeof r->error, "HTTP status %ld", status);
    }
    r->state = r->error[0] ? HTTP_FAILED : HTTP_DONE;
    if (r->state == HTTP_FAILED) {
        r->body.clear();
    } else if (r->body.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        r->body.erase(0, 3);
    }
    curl_multi_remove_handle(multi, r->easy);
}

}  // namespace

http_request* http_start(const char* url, size_t max_body) {
    if (!url || (strncmp(url, "http://", 7) && strncmp(url, "https://", 8))) {
        log_warn("Not an http:// or https:// address: %.64s", url ? url : "");
        return nullptr;
    }
    if (!multi) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        multi = curl_multi_init();
        if (!multi) return nullptr;
    }
    auto* r = new http_request;
    r->max_body = max_body;
    r->easy = curl_easy_init();
    if (!r->easy) {
        delete r;
        return nullptr;
    }
    CURL* e = r->easy;
    curl_easy_setopt(e, CURLOPT_URL, url);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 3L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, HTTP_CONNECT_TIMEOUT_MS);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, HTTP_TOTAL_TIMEOUT_MS);
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(max_body));
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, r);
    // curl may write into this buffer while the handle lives, so http_free cleans up the handle
    // before it deletes the request.
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, r->error);
    curl_easy_setopt(e, CURLOPT_PRIVATE, r);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Cratewar");
    if (curl_multi_add_handle(multi, e) != CURLM_OK) {
        curl_easy_cleanup(e);
        delete r;
        return nullptr;
    }
    return r;
}

http_state http_poll(http_request* r) {
    if (!r) return HTTP_FAILED;
    if (r->state != HTTP_RUNNING) return r->state;
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        http_request* done = nullptr;
        curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, (char**)&done);
        // The finished transfer need not be r, hence the private pointer. The result is read
        // before finish removes the handle, which ends the life of m.
        if (done) finish(done, m->data.result);
    }
    return r->state;
}

const std::string& http_body(const http_request* r) {
    static const std::string empty;
    return r && r->state == HTTP_DONE ? r->body : empty;
}

const char* http_error(const http_request* r) { return r && r->state == HTTP_FAILED ? r->error : ""; }

void http_free(http_request* r) {
    if (!r) return;
    if (r->state == HTTP_RUNNING) curl_multi_remove_handle(multi, r->easy);
    curl_easy_cleanup(r->easy);
    delete r;
}
