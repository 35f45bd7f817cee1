/*
 * Implements the update component. check walks the configured endpoints in order, reads the
 * manifest and asks is_newer. download and verify fetch the package into memory and check it
 * against the key decoded in create. install writes the package to a fresh private folder, starts
 * it detached and ends the process. All requests are built by request, so they share the user
 * agent, the CA setting and a size cap. begin_install guards an install with one atomic flag,
 * which the returned InstallSlot clears when destroyed.
 */
#include "update/updater.hpp"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>
#include <utility>

#include "platform/fs.hpp"
#include "platform/http.hpp"
#include "platform/process.hpp"
#include "update/manifest.hpp"

namespace vx::update {

namespace {

// Reported only when no endpoint left a more specific error.
constexpr std::string_view kNoValidRelease = "Could not fetch a valid release JSON from the remote";
constexpr std::string_view kInstallerName = "installer";

// The registered reason phrases. Codes the registry marks unused or leaves unassigned have none.
struct Phrase {
  long status;
  std::string_view text;
};
// status_text searches this table in order.
constexpr Phrase phrases[] = {
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
    {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
    {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
    {207, "Multi-Status"}, {208, "Already Reported"}, {226, "IM Used"},
    {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
    {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
    {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"},
    {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
    {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {421, "Misdirected Request"},
    {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
    {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
    {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
    {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
    {510, "Not Extended"}, {511, "Network Authentication Required"},
};

// Only 2xx counts as success; redirects and 1xx codes do not.
bool success(long status) { return status >= 200 && status <= 299; }

std::string seconds_text(std::chrono::milliseconds ms) {
  const auto n = ms.count();
  std::string s = std::to_string(n / 1000);
  if (n % 1000) {
    // Adding 1000 pads the remainder to three digits before the leading 1 is cut off. For example,
    // 1050 ms gives "1050", then "050", then "05", so the text is "1.05 seconds".
    std::string frac = std::to_string(1000 + n % 1000).substr(1);
    while (frac.back() == '0') frac.pop_back();
    s.append(".").append(frac);
  }
  // Only exactly 1000 ms is singular; 60000 ms gives "60 seconds".
  return s.append(n == 1000 ? " second" : " seconds");
}

// `what` names the thing that did not arrive in time ("the release manifest").
std::string transfer_error(const platform::HttpError& e, std::string_view what) {
  using Kind = platform::HttpError::Kind;
  // A body over the cap always gets this fixed text, whatever `what` is.
  if (e.kind == Kind::TooLarge) return std::string(kTooLarge);
  if (e.kind == Kind::TimedOut)
    return "the update server took longer than " + seconds_text(e.limit) + " to send " +
           std::string(what);
  // Any other transfer error passes through with the transport's own text.
  return e.text;
}

// A folder of its own for each installer, so two program instances never share one.
Result<std::filesystem::path> fresh_install_dir(const std::filesystem::path& data_dir) {
  const auto base = data_dir / "updates";
  if (auto r = platform::create_dir_all(base); !r) return fail(r.error().text);
  std::random_device rd;
  // Only a name clash leads to another try, up to 16 tries in all. Any other error ends the loop
  // at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Two random numbers are joined to make the name.
    auto dir = base / ("install-" + std::to_string(rd()) + std::to_string(rd()));
    auto made = platform::create_private_dir(dir);
    if (made) return dir;
    if (made.error().code != static_cast<int>(std::errc::file_exists))
      return fail(std::move(made.error().text));
  }
  return fail("no free folder name for the installer");
}

}  // namespace

// For example, 404 gives "404 Not Found", and 299 gives "299 <unknown status code>".
std::string status_text(long status) {
  std::string s = std::to_string(status) + " ";
  for (const auto& p : phrases)
    if (p.status == status) return s.append(p.text);
  return s.append("<unknown status code>");
}

// user_agent_ reads options_ after the options were moved into it. This works only because
// options_ is declared before user_agent_ in the class.
Updater::Updater(Options options, PublicKey key)
    : options_(std::move(options)),
      key_(key),
      user_agent_("vexa-studio-updater/" + options_.current_version) {}

Result<std::shared_ptr<Updater>> Updater::create(Options options) {
  // The key is decoded first, so a bad key is reported even when no endpoint is configured.
  auto key = decode_public_key(options.pubkey);
  if (!key) return fail(std::move(key.error()));
  if (options.endpoints.empty()) return fail("no update endpoint is configured");
  return std::make_shared<Updater>(std::move(options), *key);
}

Result<std::optional<Release>> Updater::check() const {
  std::optional<std::string> failure;
  for (const auto& endpoint : options_.endpoints) {
    auto response = platform::http_get(manifest_request(endpoint));
    if (!response) {
      failure = transfer_error(response.error(), "the release manifest");
      continue;
    }
    // 204 means "no update": the search ends at once, and later endpoints are not asked.
    if (response->status == 204) return std::nullopt;
    // Other non-2xx statuses skip this endpoint without recording an error. The final error then
    // comes from an earlier endpoint, or is kNoValidRelease.
    if (!success(response->status)) continue;
    // This program's entry first: a manifest without one is an error whatever its version.
    auto remote = read_manifest(response->body, options_.targets);
    if (!remote) {
      failure = std::move(remote.error());
      continue;
    }
    // A version error moves on to the next endpoint, keeping this error in case none succeeds.
    auto newer = options_.is_newer(remote->version);
    if (!newer) {
      failure = std::move(newer.error());
      continue;
    }
    // An equal or older version ends the search as "no update", without asking later endpoints.
    if (!*newer) return std::nullopt;
    return Release{std::move(remote->version), options_.current_version, std::move(remote->notes),
                   std::move(remote->url), std::move(remote->signature)};
  }
  // When every endpoint failed, only the last recorded error is returned.
  return fail(failure ? std::move(*failure) : std::string(kNoValidRelease));
}

platform::HttpRequest Updater::request(std::string url, std::string accept,
                                       std::size_t cap) const {
  platform::HttpRequest r;
  r.url = std::move(url);
  r.headers = {{"Accept", std::move(accept)}};
  r.user_agent = user_agent_;
  r.max_body_bytes = cap;
  r.trust_only_ca = options_.trust_only_ca;
  return r;
}

platform::HttpRequest Updater::manifest_request(const std::string& endpoint) const {
  // The manifest is capped at 1 MiB.
  platform::HttpRequest r = request(endpoint, "application/json", kManifestCap);
  r.time_limit = options_.manifest_time_limit;
  return r;
}

platform::HttpRequest Updater::package_request(const Release& release) const {
  platform::HttpRequest r = request(release.url, "application/octet-stream", kPackageCap);
  r.time_limit = options_.package_time_limit;
  // The package is capped at 512 MiB and must keep at least the minimum rate.
  r.min_bytes_per_second = options_.package_min_rate;
  return r;
}

Result<std::string> Updater::download(const Release& release) const {
  auto response = platform::http_get(package_request(release));
  if (!response) return fail(transfer_error(response.error(), "the update package"));
  if (!success(response->status))
    return fail("`Download request failed with status: " + status_text(response->status) + "`");
  return std::move(response->body);
}

Result<Null> Updater::verify(std::string_view package, const Release& release) const {
  // Views the package bytes in place; `package` must stay alive for the call.
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());
  return verify_signature(bytes, release.signature, key_);
}

Result<Null> Updater::install(std::string_view package) const {
  auto dir = fresh_install_dir(options_.data_dir);
  if (!dir) return fail(step_error("could not save the installer", dir.error()));
  const auto file = *dir / kInstallerName;
  // Removes the whole folder and ignores errors. It runs on every failure before the installer has
  // started.
  auto discard = [&dir] {
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);
  };
  if (auto r = platform::write_new_file(file, package); !r) {
    discard();
    return fail(step_error("could not save the installer", r.error().text));
  }
  std::error_code ec;
  // Replaces the mode with read, write and execute for the owner only. The execute bit is what
  // lets start_detached run the file.
  std::filesystem::permissions(file, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  if (ec) {
    discard();
    return fail(step_error("could not save the installer", platform::os_error_text(ec.value())));
  }
  // The installer is told which program to replace and which process id to wait for before it does
  // so.
  platform::CommandLine cmd{file, {"--replace", options_.executable.native(), "--wait-pid",
                                   std::to_string(platform::current_pid())}};
  if (auto r = platform::start_detached(cmd); !r) {
    discard();
    return fail(step_error("installer failed to start", r.error()));
  }
  // The installer waits for our pid and removes its folder when it is done.
  end_process();
}

void Updater::restart() const {
  // The program takes no arguments, so the same arguments are none.
  static_cast<void>(platform::start_detached(platform::CommandLine{options_.executable, {}}));
  end_process();
}

void Updater::end_process() const {
  // before_exit runs first because _Exit skips destructors and atexit handlers. The flushes keep
  // buffered output from being lost.
  if (options_.before_exit) options_.before_exit();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

Result<Updater::InstallSlot> Updater::begin_install() {
  bool expected = false;
  // Only the caller that flips the flag from false to true gets a slot. Every other caller is
  // refused until that slot is destroyed.
  if (!installing_.compare_exchange_strong(expected, true))
    return fail("an update is already being installed");
  return InstallSlot(installing_);
}

}  // namespace vx::update
