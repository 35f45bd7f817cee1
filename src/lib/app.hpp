#pragma once
// The running application as the command bodies see it. The framework implements it for the
// real window; tests implement it headless.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/write.hpp"
#include "base/result.hpp"

namespace vx {

struct FileFilter {
  std::string name;                     // "Media"
  std::vector<std::string> extensions;  // without dots
};

class App {
 public:
  virtual ~App() = default;

  // The per-user data folder (not created here); "unknown path" when it cannot be resolved.
  virtual Result<std::filesystem::path> app_data_dir() const = 0;
  // The folder of the executable: the sidecar and "fonts" lie there.
  virtual Result<std::filesystem::path> resource_dir() const = 0;
  virtual std::filesystem::path temp_dir() const = 0;

  // Sends an event to every listening page; from any thread. A failed emit is ignored.
  virtual void emit(std::string_view event, const json::Out& payload) = 0;

  // Native dialogs; none when the user cancels. Called from a worker thread: the
  // implementation runs the dialog on the main thread and waits for it.
  virtual std::optional<std::vector<std::filesystem::path>> show_open_dialog(
      const FileFilter& filter) = 0;
  virtual std::optional<std::filesystem::path> show_save_dialog(std::string_view default_name) = 0;
};

}  // namespace vx
