/*
 * Implements the update test server and its signing helpers. An httplib SSLServer, loaded with the
 * test certificate, answers every GET from a table keyed by path. It records each request's Accept
 * header and count under one mutex, which the test thread's answer, last_accept and requests also
 * take. The constructor binds a free loopback port, runs listen_after_bind on its own thread and
 * waits until the server is running. The destructor sets stopping, stops the server and joins the
 * thread; sign runs the minisign binary over a temporary file and returns the signature file
 * base64-wrapped.
 */
#include "update/update_server.hpp"

#include <httplib.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/process.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vx::test {

struct UpdateServer::Impl {
  // The certificate and key come from the test keys folder. If they cannot be loaded, is_valid is
  // false, and the constructor throws.
  httplib::SSLServer server{(update_keys_dir / "server.crt").c_str(),
                            (update_keys_dir / "server.key").c_str()};
  int port = 0;
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::string, Answer> answers;
  std::map<std::string, std::string> accepts;
  std::map<std::string, int> counts;
  // Read by trickle on server threads, so a body still being sent stops at its next call once
  // shutdown begins.
  std::atomic<bool> stopping{false};
  // Sends the body two bytes a pause, until it is out, the client has gone or the server stops.
  bool trickle(const std::string& body, std::size_t offset, std::chrono::milliseconds pause,
               httplib::DataSink& sink) {
    // Returning false ends the response early, so a shutdown does not wait out the rest of a slow
    // body.
    if (stopping) return false;
    if (offset >= body.size()) {
      sink.done();
      return true;
    }
    // At most two bytes per call. A 4000-byte body with a 100 ms pause takes 2000 calls, about 200
    // s.
    if (!sink.write(body.data() + offset, std::min<std::size_t>(2, body.size() - offset)))
      return false;
    std::this_thread::sleep_for(pause);
    return true;
  }
};

UpdateServer::UpdateServer() : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  if (!s.server.is_valid()) throw std::runtime_error("the test certificate could not be loaded");
  // One handler serves every path. The table is read under the lock, and the lock is released
  // before sending, so a trickling body never blocks answer or requests.
  s.server.Get(".*", [&s](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(s.mutex);
    // Recorded before the lookup, so a request that gets 404 is still counted and leaves its
    // Accept header.
    s.accepts[req.path] = req.get_header_value("Accept");
    ++s.counts[req.path];
    const auto it = s.answers.find(req.path);
    if (it == s.answers.end()) {
      res.status = 404;
      return;
    }
    // A copy, so a later answer for the same path cannot change a response that is already going
    // out.
    const Answer a = it->second;
    lock.unlock();
    res.status = a.status;
    if (!a.location.empty()) res.set_header("Location", a.location);
    if (a.trickle.count() == 0) {
      // A 204 gets no body.
      if (a.status != 204) res.set_content(a.body, a.content_type);
      return;
    }
    // With announce_length the total size is given to httplib, so a Content-Length is sent.
    // Otherwise the body goes out chunked, with no length.
    if (a.announce_length) {
      res.set_content_provider(
          a.body.size(), a.content_type,
          [&s, a](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            return s.trickle(a.body, offset, a.trickle, sink);
          });
    } else {
      res.set_chunked_content_provider(
          a.content_type,
          [&s, a](std::size_t offset, httplib::DataSink& sink) {
            return s.trickle(a.body, offset, a.trickle, sink);
          });
    }
  });
  // Binds before listening, so the port is known when the constructor returns and url can name it
  // at once.
  s.port = s.server.bind_to_any_port("127.0.0.1");
  if (s.port <= 0) throw std::runtime_error("the test server could not listen");
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  // Until the loop runs, stop() would not reach it.
  while (!s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

UpdateServer::~UpdateServer() {
  // Set before stop, so any trickle still running returns false instead of sleeping through its
  // body.
  impl_->stopping = true;
  impl_->server.stop();
  // Joined before Impl is freed, because the handler and the providers hold references to it.
  impl_->thread.join();
}

void UpdateServer::answer(const std::string& path, Answer a) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers[path] = std::move(a);
}

// An empty string for a path that was never requested.
std::string UpdateServer::last_accept(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->accepts.find(path);
  return it == impl_->accepts.end() ? std::string() : it->second;
}

// Zero for a path that was never requested. The count includes requests answered with 404.
int UpdateServer::requests(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->counts.find(path);
  return it == impl_->counts.end() ? 0 : it->second;
}

std::string UpdateServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

std::string to_base64(std::string_view bytes) {
  // The original base64 alphabet with padding.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string from_base64(std::string_view text) {
  // Decoded data is never longer than its base64 text, so text.size() bytes is always room enough.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  // With no ignore set and no end pointer, any character outside the alphabet, whitespace
  // included, fails the whole decode.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    throw std::runtime_error("not base64");
  out.resize(len);
  return out;
}

std::string sign(std::string_view bytes, std::string_view key, bool legacy,
                 std::string_view trusted_comment) {
  // A fresh folder for each call. It is removed when sign returns, after the signature file has
  // been read.
  TempDir dir;
  const auto file = dir / "package", sig = dir / "package.minisig";
  {
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // -S signs, -s names the secret key, -m the file, -x where the signature goes, and -t the
  // trusted comment.
  platform::CommandLine cmd{VX_MINISIGN,
                            {"-S", "-s", (update_keys_dir / (std::string(key) + ".key")).native(),
                             "-m", file.native(), "-x", sig.native(), "-t",
                             std::string(trusted_comment)}};
  // -l makes the legacy signature, which is not prehashed.
  if (legacy) cmd.add_arg("-l");
  auto run = platform::run_child_to_completion(cmd);
  // A failed start or a nonzero exit throws, so a test never goes on with an empty signature.
  if (!run || run->code != 0) throw std::runtime_error("minisign could not sign");
  return to_base64(slurp(sig));
}

std::string pubkey_base64(std::string_view key) {
  // The whole public key file as minisign wrote it, wrapped in base64.
  return to_base64(slurp(update_keys_dir / (std::string(key) + ".pub")));
}

}  // namespace vx::test
