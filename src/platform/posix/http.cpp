// The HTTPS client on libcurl (OpenSSL flavour): its default trust store is the system's, and
// it reads https_proxy / no_proxy itself.
//
// libcurl is loaded with the first request, not with the program: it brings a dozen libraries
// (two TLS stacks, LDAP, SASL, SSH, RTMP) whose loading and set-up would otherwise stand
// between the start and the window's first paint, for a client that an update check needs.
#include "platform/http.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace vx::platform {

namespace {

constexpr long kMaxRedirects = 10;
constexpr long kConnectTimeoutSec = 30;
// A transfer slower than 1 byte/s for a minute has stalled.
constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedSec = 60;

struct Sink {
  std::string body;
  std::size_t cap = 0;
  bool over = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (sink->body.size() + n > sink->cap) {
    sink->over = true;
    return 0;  // makes curl stop with a write error
  }
  sink->body.append(data, n);
  return n;
}

// The ABI name of the libcurl the build compiled against (ABI 4 since 2006).
constexpr const char* curl_library = "libcurl.so.4";

// The entry points this client uses, resolved once.
struct Curl {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  std::string error;  // why the library is unusable; empty when it is ready
};

template <class F>
bool resolve(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(library, name));
  return out != nullptr;
}

Curl load_curl() {
  Curl c;
  // Never unloaded: its global state lives as long as the program.
  void* library = ::dlopen(curl_library, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = ::dlerror();
    c.error = std::string("the HTTP library cannot be loaded: ") + (why ? why : curl_library);
    return c;
  }
  const bool all = resolve(library, "curl_global_init", c.global_init) &&
                   resolve(library, "curl_easy_init", c.easy_init) &&
                   resolve(library, "curl_easy_setopt", c.easy_setopt) &&
                   resolve(library, "curl_easy_perform", c.easy_perform) &&
                   resolve(library, "curl_easy_getinfo", c.easy_getinfo) &&
                   resolve(library, "curl_easy_strerror", c.easy_strerror) &&
                   resolve(library, "curl_easy_cleanup", c.easy_cleanup) &&
                   resolve(library, "curl_slist_append", c.slist_append) &&
                   resolve(library, "curl_slist_free_all", c.slist_free_all);
  if (!all) {
    c.error = std::string("the HTTP library lacks an entry point: ") + curl_library;
    return c;
  }
  if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) c.error = "the HTTP library cannot start";
  return c;
}

// Loaded and set up on first use, once, whichever thread asks first.
const Curl& curl_api() {
  static const Curl api = load_curl();
  return api;
}

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The request's time limit, judged as the transfer goes: it grows once the response announces
// its length, which is known only after the headers.
struct Deadline {
  const HttpRequest* request = nullptr;
  CURL* curl = nullptr;
  Clock::time_point start;
  milliseconds passed{0};  // the limit that stopped the transfer

  milliseconds limit(curl_off_t received) const {
    curl_off_t length = -1;
    curl_api().easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::size_t> announced;
    if (length >= 0)
      announced = std::min(static_cast<std::size_t>(length), request->max_body_bytes);
    else if (received == 0)
      announced = 0;  // no headers yet, or no body yet: nothing to wait for beyond the base
    return http_time_limit(*request, announced);
  }
  milliseconds elapsed() const {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  }
};

int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* d = static_cast<Deadline*>(user);
  const milliseconds limit = d->limit(received);
  if (d->elapsed() < limit) return 0;
  d->passed = limit;
  return 1;  // makes curl stop with CURLE_ABORTED_BY_CALLBACK
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_api().easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_api().slist_free_all(l); }
};

}  // namespace

std::expected<HttpResponse, HttpError> http_get(const HttpRequest& request) {
  using Kind = HttpError::Kind;
  const Curl& api = curl_api();
  if (!api.error.empty()) return std::unexpected(HttpError{Kind::Transfer, api.error});
  const auto setopt = api.easy_setopt;
  std::unique_ptr<CURL, CurlDeleter> curl(api.easy_init());
  if (!curl) return std::unexpected(HttpError{Kind::Transfer, "could not start an HTTP request"});
  CURL* c = curl.get();

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    curl_slist* grown = api.slist_append(headers.get(), line.c_str());
    if (!grown) return std::unexpected(HttpError{Kind::Transfer, "out of memory"});
    static_cast<void>(headers.release());
    headers.reset(grown);
  }

  Sink sink;
  sink.cap = request.max_body_bytes;
  char errbuf[CURL_ERROR_SIZE] = {};

  setopt(c, CURLOPT_URL, request.url.c_str());
  setopt(c, CURLOPT_HTTPGET, 1L);
  setopt(c, CURLOPT_NOSIGNAL, 1L);
  setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSec);
  setopt(c, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
  setopt(c, CURLOPT_LOW_SPEED_TIME, kLowSpeedSec);
  setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  setopt(c, CURLOPT_WRITEFUNCTION, &collect);
  setopt(c, CURLOPT_WRITEDATA, &sink);
  if (headers) setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (!request.user_agent.empty()) setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (request.trust_only_ca) {
    setopt(c, CURLOPT_CAINFO, request.trust_only_ca->c_str());
    setopt(c, CURLOPT_CAPATH, nullptr);
  }
  Deadline deadline{&request, c, Clock::now()};
  // curl's own timeout holds the longest the request may take; the progress callback the
  // limit for the length the response announced.
  const milliseconds longest = http_time_limit(request, std::nullopt);
  if (longest > milliseconds::zero()) {
    setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(longest.count()));
    setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    setopt(c, CURLOPT_XFERINFODATA, &deadline);
    setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  const CURLcode rc = api.easy_perform(c);
  if (rc == CURLE_FILESIZE_EXCEEDED || (rc == CURLE_WRITE_ERROR && sink.over))
    return std::unexpected(HttpError{Kind::TooLarge, {}});
  if (rc == CURLE_ABORTED_BY_CALLBACK && deadline.passed > milliseconds::zero())
    return std::unexpected(HttpError{Kind::TimedOut, {}, deadline.passed});
  // The connect and low-speed limits time out too, but before the whole request's limit.
  if (rc == CURLE_OPERATION_TIMEDOUT && longest > milliseconds::zero() &&
      deadline.elapsed() + milliseconds(50) >= longest)
    return std::unexpected(HttpError{Kind::TimedOut, {}, longest});
  if (rc != CURLE_OK) {
    std::string text = errbuf[0] ? errbuf : api.easy_strerror(rc);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return std::unexpected(HttpError{Kind::Transfer, std::move(text)});
  }
  HttpResponse response;
  api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(sink.body);
  return response;
}

}  // namespace vx::platform
