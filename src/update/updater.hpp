#pragma once
// The update component: asks the release endpoint, compares versions, downloads the package,
// verifies its minisign signature and hands it to the installer, which replaces the program
// once we have ended. Built once from the configured settings; safe to use from several
// command tasks at once.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/http.hpp"
#include "update/minisign.hpp"

namespace vx::update {

struct Options {
  std::vector<std::string> endpoints;  // https addresses of the release manifest
  std::string pubkey;                  // base64 of the minisign public-key file
  std::string current_version;
  // Whether a release's version is newer than `current_version`; an error if it is no version.
  std::function<Result<bool>(std::string_view version)> is_newer;
  std::vector<std::string> targets;        // platform names tried in "platforms", in order
  std::filesystem::path data_dir;          // the per-user data folder; installers go below it
  std::filesystem::path executable;        // the program the installer replaces
  std::optional<std::filesystem::path> trust_only_ca;  // test builds only
  std::function<void()> before_exit;       // the normal exit path's work (children stopped)
  // How long the requests may take: the release manifest `manifest_time_limit`; the package
  // `package_time_limit` plus its announced size (without one: the cap) at `package_min_rate`
  // bytes a second, so a slow link still updates and a trickling server is given up on.
  std::chrono::milliseconds manifest_time_limit = std::chrono::seconds(60);
  std::chrono::milliseconds package_time_limit = std::chrono::seconds(60);
  std::size_t package_min_rate = std::size_t{16} << 10;
};

struct Release {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // base64 of the .sig file
};

inline constexpr std::string_view kTooLarge = "update response too large";
inline constexpr std::size_t kManifestCap = std::size_t{1} << 20;
inline constexpr std::size_t kPackageCap = std::size_t{512} << 20;

class Updater {
 public:
  // Fails when the public key cannot be decoded.
  static Result<std::shared_ptr<Updater>> create(Options options);

  // None when there is no newer release.
  Result<std::optional<Release>> check() const;
  // The whole package, in memory.
  Result<std::string> download(const Release& release) const;
  Result<Null> verify(std::string_view package, const Release& release) const;
  // The requests that check() and download() send.
  platform::HttpRequest manifest_request(const std::string& endpoint) const;
  platform::HttpRequest package_request(const Release& release) const;
  // Saves the package, starts it as the installer and ends the process with status 0. Returns
  // only when the package could not be saved or started.
  Result<Null> install(std::string_view package) const;
  // Starts the program again and ends this process with status 0.
  [[noreturn]] void restart() const;

  // One install at a time: held from the check to the process end (or the error).
  class InstallSlot {
   public:
    explicit InstallSlot(std::atomic<bool>& busy) : busy_(&busy) {}
    InstallSlot(InstallSlot&& o) noexcept : busy_(std::exchange(o.busy_, nullptr)) {}
    InstallSlot(const InstallSlot&) = delete;
    InstallSlot& operator=(const InstallSlot&) = delete;
    InstallSlot& operator=(InstallSlot&&) = delete;
    ~InstallSlot() {
      if (busy_) busy_->store(false);
    }

   private:
    std::atomic<bool>* busy_;
  };
  // Errors: "an update is already being installed".
  Result<InstallSlot> begin_install();

  explicit Updater(Options options, PublicKey key);

 private:
  [[noreturn]] void end_process() const;
  platform::HttpRequest request(std::string url, std::string accept, std::size_t cap) const;

  Options options_;
  PublicKey key_;
  std::string user_agent_;
  std::atomic<bool> installing_{false};
};

// "404 Not Found"; "<unknown status code>" after the number when it has no standard phrase.
std::string status_text(long status);

}  // namespace vx::update
