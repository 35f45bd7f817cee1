#pragma once
// A real HTTPS server on 127.0.0.1 playing the update host, and packages signed with the real
// minisign, for the update tests.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vx::test {

inline const std::filesystem::path update_keys_dir = VX_UPDATE_KEYS_DIR;
inline const std::filesystem::path test_ca = update_keys_dir / "ca.crt";

class UpdateServer {
 public:
  struct Answer {
    Answer() = default;
    Answer(int s, std::string b, std::string type = "application/json", std::string loc = {})
        : status(s), body(std::move(b)), content_type(std::move(type)), location(std::move(loc)) {}
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::string location;  // for a redirect
    // Nonzero: the body goes out two bytes at a time, one pair this often, with its length
    // announced or (`announce_length` false) chunked without one.
    std::chrono::milliseconds trickle{0};
    bool announce_length = true;
  };

  UpdateServer();  // listens on a free port at once
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // What the server answers for `path` from now on; anything else is 404.
  void answer(const std::string& path, Answer a);
  // The Accept header of the last request for `path`.
  std::string last_accept(const std::string& path) const;
  // How many requests for `path` have come in.
  int requests(const std::string& path) const;
  std::string url(std::string_view path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The base64 text of a minisign signature file over `bytes`, made with the key pair `key`
// ("trusted" or "stranger"); `legacy` makes an unhashed ("Ed") signature.
std::string sign(std::string_view bytes, std::string_view key = "trusted", bool legacy = false,
                 std::string_view trusted_comment = "vexa test release");
// The VX_UPDATER_PUBKEY form of a key pair's public key.
std::string pubkey_base64(std::string_view key = "trusted");

std::string to_base64(std::string_view bytes);
std::string from_base64(std::string_view text);

}  // namespace vx::test
