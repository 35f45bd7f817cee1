#include "framework/page_api.hpp"

namespace vx::framework {

config::PageScriptTexts page_script_texts() {
  return {page::core_js, page::dialog_js, page::shell_js, page::updater_js};
}

}  // namespace vx::framework
