#pragma once
// The native file dialogs on GTK: GtkFileChooserNative (the desktop portal's chooser where
// there is one), shown on the main thread without a nested loop, while the asking worker waits.
#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "framework/backend.hpp"
#include "platform/dialogs.hpp"

namespace vx::framework::gtk {

// `backend` runs the dialogs on its main thread; `parent` gives the window they belong to
// (may be null), asked on the main thread when each dialog opens.
std::unique_ptr<platform::FileDialogs> make_file_chooser(Backend& backend,
                                                         std::function<GtkWindow*()> parent);

}  // namespace vx::framework::gtk
