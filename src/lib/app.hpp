#pragma once
// The running application as the command bodies see it. The framework implements it for the
// real window; tests implement it headless.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "json/write.hpp"
#include "base/result.hpp"
#include "platform/dialogs.hpp"

namespace vx {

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

  // The native file dialogs, for bodies on worker threads (each call waits for the user).
  virtual platform::FileDialogs& dialogs() = 0;

  // A component's state registered with the application (the update component); null when
  // none of that type is.
  template <class T>
  T* managed() const {
    return static_cast<T*>(managed_state(std::type_index(typeid(T))));
  }

 protected:
  virtual void* managed_state(std::type_index) const { return nullptr; }
};

}  // namespace vx
