/*
 * Runs the two self-update commands on the Updater that App manages. update_check turns a found
 * release into a JSON object. update_install holds the install slot through check, download,
 * verify and install, in that order.
 */
#include "update/update.hpp"

#include "update/updater.hpp"

namespace vx::update {

Result<json::Out> update_check(App& app) {
  const Updater* updater = app.managed<Updater>();
  // No Updater means the build has self-update turned off.
  if (!updater) return fail(std::string(kDisabled));
  auto release = updater->check();
  if (!release) return fail(std::move(release.error()));
  // "No newer release" is a success carrying JSON null, not an error.
  if (!*release) return json::Out(nullptr);
  json::Out info = json::Out::object();
  info["version"] = (*release)->version;
  info["currentVersion"] = (*release)->current_version;
  info["notes"] = (*release)->notes ? json::Out((*release)->notes.value()) : json::Out(nullptr);
  return info;
}

TaskLane& update_check_lane() {
  // The lane is static, so every caller shares the same lane with its limit of two.
  static TaskLane lane(2);
  return lane;
}

Result<Null> update_install(App& app) {
  Updater* updater = app.managed<Updater>();
  if (!updater) return fail(std::string(kDisabled));
  // The slot lives until this function returns. Its destructor frees it on each error return
  // below, so a failed install can be tried again.
  auto slot = updater->begin_install();
  if (!slot) return fail(std::move(slot.error()));
  // The release is fetched anew inside the slot, so the one installed is the one the server offers
  // now.
  auto release = updater->check();
  if (!release) return fail(std::move(release.error()));
  if (!*release) return fail("No update is available.");
  auto package = updater->download(**release);
  if (!package) return fail(std::move(package.error()));
  // Nothing unverified is ever written or started.
  if (auto r = updater->verify(*package, **release); !r) return fail(std::move(r.error()));
  // On success install ends the process; it returns only errors.
  if (auto r = updater->install(*package); !r) return fail(std::move(r.error()));
  updater->restart();
}

}  // namespace vx::update
