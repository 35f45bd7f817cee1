#include "update/update_server.hpp"

#include <httplib.h>
#include <sodium.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/process.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vx::test {

struct UpdateServer::Impl {
  httplib::SSLServer server{(update_keys_dir / "server.crt").c_str(),
                            (update_keys_dir / "server.key").c_str()};
  int port = 0;
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::string, Answer> answers;
  std::map<std::string, std::string> accepts;
};

UpdateServer::UpdateServer() : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  if (!s.server.is_valid()) throw std::runtime_error("the test certificate could not be loaded");
  s.server.Get(".*", [&s](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(s.mutex);
    s.accepts[req.path] = req.get_header_value("Accept");
    const auto it = s.answers.find(req.path);
    if (it == s.answers.end()) {
      res.status = 404;
      return;
    }
    res.status = it->second.status;
    if (!it->second.location.empty()) res.set_header("Location", it->second.location);
    if (it->second.status != 204) res.set_content(it->second.body, it->second.content_type);
  });
  s.port = s.server.bind_to_any_port("127.0.0.1");
  if (s.port <= 0) throw std::runtime_error("the test server could not listen");
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  // Until the loop runs, stop() would not reach it.
  while (!s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

UpdateServer::~UpdateServer() {
  impl_->server.stop();
  impl_->thread.join();
}

void UpdateServer::answer(const std::string& path, Answer a) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers[path] = std::move(a);
}

std::string UpdateServer::last_accept(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->accepts.find(path);
  return it == impl_->accepts.end() ? std::string() : it->second;
}

std::string UpdateServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    throw std::runtime_error("not base64");
  out.resize(len);
  return out;
}

std::string sign(std::string_view bytes, std::string_view key, bool legacy,
                 std::string_view trusted_comment) {
  TempDir dir;
  const auto file = dir / "package", sig = dir / "package.minisig";
  {
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  platform::CommandLine cmd{VX_MINISIGN,
                            {"-S", "-s", (update_keys_dir / (std::string(key) + ".key")).native(),
                             "-m", file.native(), "-x", sig.native(), "-t",
                             std::string(trusted_comment)}};
  if (legacy) cmd.add_arg("-l");
  auto run = platform::run_child_to_completion(cmd);
  if (!run || run->code != 0) throw std::runtime_error("minisign could not sign");
  return to_base64(slurp(sig));
}

std::string pubkey_base64(std::string_view key) {
  return to_base64(slurp(update_keys_dir / (std::string(key) + ".pub")));
}

}  // namespace vx::test
