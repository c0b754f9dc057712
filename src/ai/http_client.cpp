/*
 * Wraps libcurl, one request per call. perform sets up a fresh easy handle, points the body,
 * header and progress callbacks at a Transfer record on its own stack, and turns the outcome into
 * Done. http_fetch collects the whole body, while http_stream splits it into lines for a handler.
 * The progress callback applies both the caller's stop check and the idle-read limit, which the
 * header and body callbacks reset. A stop by the sink or by the stop check is reported as stopped,
 * not as a failure.
 */
#include "ai/http_client.hpp"

#include "platform/curl_lib.hpp"


#include <memory>
#include <mutex>

namespace kelvo::ai {
namespace {

using Clock = std::chrono::steady_clock;

// curl's global setup runs once per process, on whichever thread asks first.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { platform::curl().global_init(CURL_GLOBAL_DEFAULT); });
}

// Receives the body bytes with the status of the response they belong to; false stops.
using BodySink = std::function<bool(long status, const char* data, size_t size)>;

// Holds the state shared by the callbacks of one transfer. The pointers borrow from perform's
// arguments and are used only during easy_perform. The three flags tell perform why curl aborted.
struct Transfer {
    CURL* curl = nullptr;
    const HttpLimits* limits = nullptr;
    const BodySink* sink = nullptr;
    const std::function<bool()>* stop = nullptr;
    Clock::time_point last_data = Clock::now();
    bool sink_stopped = false;
    bool stop_asked = false;
    bool read_timed_out = false;
};

// The response code is read for every chunk, so the sink can tell an error body from a normal one.
// Returning 0 instead of the chunk size makes curl abort with a write error, and sink_stopped
// marks that abort as a stop.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->last_data = Clock::now();
    long status = 0;
    platform::curl().easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (!(*t->sink)(status, data, size * count)) {
        t->sink_stopped = true;
        return 0;  // ends the transfer
    }
    return size * count;
}

// Header bytes count as data for the idle limit, so the limit measures silence, not time spent on
// the body alone.
size_t on_header(char*, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->last_data = Clock::now();
    return size * count;
}

// curl calls this about once a second even while no data flows, so both the stop check and the
// idle limit take effect during silence. A nonzero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->stop && *t->stop && (*t->stop)()) {
        t->stop_asked = true;
        return 1;
    }
    if (Clock::now() - t->last_data > t->limits->read) {
        t->read_timed_out = true;
        return 1;
    }
    return 0;
}

// A status of 0 means no response head arrived. failure is set only when the transfer failed
// without a stop.
struct Done {
    long status = 0;
    bool stopped = false;
    std::optional<std::string> failure;
};

Done perform(const HttpRequest& request, const HttpLimits& limits, const BodySink& sink,
             const std::function<bool()>* stop) {
    global_init();
    // The unique_ptrs free the handle and the header list on every return path.
    std::unique_ptr<CURL, void (*)(CURL*)> curl(platform::curl().easy_init(), platform::curl().easy_cleanup);
    if (!curl) return {0, false, "cannot set up the HTTP client"};
    CURL* c = curl.get();
    Transfer t;
    t.curl = c;
    t.limits = &limits;
    t.sink = &sink;
    t.stop = stop;

    curl_slist* list = nullptr;
    for (const auto& h : request.headers) list = platform::curl().slist_append(list, h.c_str());
    if (request.body) {
        list = platform::curl().slist_append(list, "Content-Type: application/json");
        // a large body must not wait for a "100 Continue" the server may never send
        list = platform::curl().slist_append(list, "Expect:");
    }
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(list, platform::curl().slist_free_all);

    // curl writes its detailed message into this buffer, which must outlive easy_perform. It does,
    // as a local of this function.
    char error_text[CURL_ERROR_SIZE] = {0};
    platform::curl().easy_setopt(c, CURLOPT_URL, request.url.c_str());
    // NOSIGNAL keeps curl from using signals for its timeouts, which matters because transfers run
    // on worker threads.
    platform::curl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    platform::curl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A request may use http or https, but a redirect may only go to https, with at most 5 hops.
    platform::curl().easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    platform::curl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    platform::curl().easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    platform::curl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    platform::curl().easy_setopt(c, CURLOPT_BUFFERSIZE, 8192L);
    // The empty string asks for every encoding curl supports, and curl decodes the body before the
    // sink sees it.
    platform::curl().easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    platform::curl().easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    platform::curl().easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    platform::curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    platform::curl().easy_setopt(c, CURLOPT_WRITEDATA, &t);
    platform::curl().easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    platform::curl().easy_setopt(c, CURLOPT_HEADERDATA, &t);
    platform::curl().easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    platform::curl().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    platform::curl().easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    if (request.body) {
        platform::curl().easy_setopt(c, CURLOPT_POST, 1L);
        // curl keeps only this pointer, so the request body must stay alive until perform returns.
        platform::curl().easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
        platform::curl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }

    // Reset here so that setting up the handle does not count against the read limit.
    t.last_data = Clock::now();
    CURLcode code = platform::curl().easy_perform(c);
    Done d;
    platform::curl().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &d.status);
    if (code == CURLE_OK) return d;
    // CURLE_OK is returned as it is. An abort by the sink or the stop check becomes stopped with
    // no failure, whatever code curl gave.
    if (t.sink_stopped || t.stop_asked) {
        d.stopped = true;
        return d;
    }
    if (t.read_timed_out) {
        // The default read limit of 300000 ms gives "no data for 300 seconds". The division
        // truncates, so 1500 ms would read 1.
        d.failure = "timed out reading the response: no data for " +
                    std::to_string(limits.read.count() / 1000) + " seconds";
    } else {
        // Uses curl's detailed buffer text when it has any, and the generic text for the code
        // otherwise.
        d.failure = error_text[0] ? std::string(error_text) : std::string(platform::curl().easy_strerror(code));
    }
    return d;
}

}  // namespace

Result<HttpResponse> http_fetch(const HttpRequest& request, const HttpLimits& limits) {
    HttpResponse response;
    // Collects every chunk, whatever the status. There is no stop check and the sink never
    // refuses, so only a real transfer failure becomes an error.
    BodySink sink = [&](long, const char* data, size_t size) {
        response.body.append(data, size);
        return true;
    };
    auto done = perform(request, limits, sink, nullptr);
    if (done.failure) return err(*done.failure);
    response.status = done.status;
    return response;
}

StreamOutcome http_stream(const HttpRequest& request, const StreamHandlers& handlers, const HttpLimits& limits) {
    StreamOutcome outcome;
    std::string pending;
    auto emit_line = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return handlers.line(line);
    };
    // Bodies with status 400 or above go whole into error_body and are never split into lines.
    // Otherwise pending holds an unfinished line across chunks: "data: a\nda" emits "data: a" and
    // keeps "da", and the next chunk "ta: b\n" emits "data: b".
    BodySink sink = [&](long status, const char* data, size_t size) {
        if (status >= 400) {
            outcome.error_body.append(data, size);
            return true;
        }
        pending.append(data, size);
        size_t start = 0;
        for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            if (!emit_line(std::string_view(pending).substr(start, nl - start))) {
                outcome.stopped = true;
                return false;
            }
        }
        pending.erase(0, start);
        return true;
    };
    auto done = perform(request, limits, sink, handlers.stop ? &handlers.stop : nullptr);
    outcome.status = done.status;
    outcome.stopped = outcome.stopped || done.stopped;
    outcome.failure = done.failure;
    // A last line without a newline is emitted only after a clean finish below status 400, never
    // after a stop or a failure.
    if (!done.failure && !outcome.stopped && outcome.status < 400 && !pending.empty())
        if (!emit_line(pending)) outcome.stopped = true;
    return outcome;
}

}  // namespace kelvo::ai
