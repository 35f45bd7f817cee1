// What the window commands report and change: windows, monitors, the cursor.
#include "framework/gtk/gtk_backend.hpp"

namespace vx::framework::gtk {

namespace {

// Converts GDK's logical geometry into device pixels by multiplying by the monitor's scale factor.
// For example, a width of 1920 at scale 2 becomes 3840. Widening to 64 bits before multiplying
// keeps the product from overflowing int.
MonitorFacts monitor_facts(GdkMonitor* monitor) {
  MonitorFacts m;
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle g, w;
  gdk_monitor_get_geometry(monitor, &g);
  gdk_monitor_get_workarea(monitor, &w);
  // The name stays at its default when GDK reports no model.
  if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
  m.scale_factor = scale;
  m.size = {std::int64_t{g.width} * scale, std::int64_t{g.height} * scale};
  m.position = {std::int64_t{g.x} * scale, std::int64_t{g.y} * scale};
  m.work_size = {std::int64_t{w.width} * scale, std::int64_t{w.height} * scale};
  m.work_position = {std::int64_t{w.x} * scale, std::int64_t{w.y} * scale};
  return m;
}

}  // namespace

std::vector<std::string> GtkBackend::window_labels() const {
  std::vector<std::string> out;
  for (const auto& w : windows_) out.push_back(w.label);
  return out;
}

// Returns empty for an unknown label. Sizes and positions are reported in device pixels, using the
// window widget's scale factor.
std::optional<WindowFacts> GtkBackend::window_facts(std::string_view label) const {
  const Window* w = find(label);
  if (!w) return std::nullopt;
  WindowFacts f;
  GtkWidget* widget = GTK_WIDGET(w->window);
  const int scale = gtk_widget_get_scale_factor(widget);
  f.scale_factor = scale;
  if (const char* t = gtk_window_get_title(w->window)) f.title = t;
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(w->window, &width, &height);
  gtk_window_get_position(w->window, &x, &y);
  f.inner_size = {std::int64_t{width} * scale, std::int64_t{height} * scale};
  f.inner_position = {std::int64_t{x} * scale, std::int64_t{y} * scale};
  // Until the window has a GdkWindow, the outer size and position fall back to the inner ones.
  f.outer_size = f.inner_size;
  f.outer_position = f.inner_position;
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
    GdkRectangle frame;
    // Once the window has a GdkWindow, the frame extents include the decorations, so the outer
    // values cover the whole frame.
    gdk_window_get_frame_extents(gdk, &frame);
    f.outer_size = {std::int64_t{frame.width} * scale, std::int64_t{frame.height} * scale};
    f.outer_position = {std::int64_t{frame.x} * scale, std::int64_t{frame.y} * scale};
    const GdkWindowState state = gdk_window_get_state(gdk);
    f.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
    f.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
    f.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
    f.always_on_top = state & GDK_WINDOW_STATE_ABOVE;
  }
  f.focused = gtk_window_is_active(w->window);
  f.decorated = gtk_window_get_decorated(w->window);
  f.resizable = gtk_window_get_resizable(w->window);
  // GTK offers no separate maximize switch here, so maximizable mirrors resizable.
  f.maximizable = f.resizable;
  f.visible = gtk_widget_get_visible(widget);
  f.closable = gtk_window_get_deletable(w->window);
  f.enabled = gtk_widget_is_sensitive(widget);
  gboolean dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
               "gtk-theme-name", &theme, nullptr);
  // The theme counts as dark if the prefer-dark setting is on or the theme name ends in "-dark",
  // as in "Adwaita-dark". The name string is freed just after.
  const bool dark_theme = dark || (theme && g_str_has_suffix(theme, "-dark"));
  f.theme = dark_theme ? "dark" : "light";
  g_free(theme);
  return f;
}

std::optional<PixelSize> GtkBackend::webview_size(std::string_view label) const {
  const Window* w = find(label);
  if (!w) return std::nullopt;
  GtkWidget* v = GTK_WIDGET(w->view);
  const int scale = gtk_widget_get_scale_factor(v);
  // The allocated size is in logical units, so it is scaled to device pixels like the window's
  // sizes.
  return PixelSize{std::int64_t{gtk_widget_get_allocated_width(v)} * scale,
                   std::int64_t{gtk_widget_get_allocated_height(v)} * scale};
}

std::vector<MonitorFacts> GtkBackend::monitors() const {
  std::vector<MonitorFacts> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  // The primary monitor is listed first, and the loop skips it, so it appears only once. Without a
  // display the list is empty.
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (primary) out.push_back(monitor_facts(primary));
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    if (m && m != primary) out.push_back(monitor_facts(m));
  }
  return out;
}

std::optional<MonitorFacts> GtkBackend::monitor_of(std::string_view label) const {
  const Window* w = find(label);
  GdkDisplay* display = gdk_display_get_default();
  // Returns empty when the label is unknown, there is no display, the window has no GdkWindow yet,
  // or GDK finds no monitor for it.
  if (!w || !display) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
  if (!gdk) return std::nullopt;
  GdkMonitor* m = gdk_display_get_monitor_at_window(display, gdk);
  if (!m) return std::nullopt;
  return monitor_facts(m);
}

std::optional<PixelPosition> GtkBackend::cursor_position() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int x = 0, y = 0;
  // The position is returned as GDK reports it, with no scale factor applied.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return PixelPosition{x, y};
}

bool GtkBackend::toggle_maximize(std::string_view label) {
  const Window* w = find(label);
  if (!w) return false;
  // Flips between the two states based on the current one. The return value tells only whether the
  // label was found.
  if (gtk_window_is_maximized(w->window)) gtk_window_unmaximize(w->window);
  else gtk_window_maximize(w->window);
  return true;
}

bool GtkBackend::close_window(std::string_view label) {
  const Window* w = find(label);
  if (!w) return false;
  // Asks GTK to close the window as the close button would, so the result is true once the request
  // is made, not once the window is gone.
  gtk_window_close(w->window);
  return true;
}

bool GtkBackend::resize_window(std::string_view label, PixelSize size) {
  const Window* w = find(label);
  if (!w) return false;
  // Width and height are narrowed to gint and passed to GTK unchanged.
  gtk_window_resize(w->window, static_cast<gint>(size.width), static_cast<gint>(size.height));
  return true;
}

}  // namespace vx::framework::gtk
