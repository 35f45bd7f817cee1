// Probes the hosted studio and hands the window over to its dashboard, or explains that it
// cannot be reached and offers a retry. Calls no command and stores nothing.
"use strict";

// Written in by the build: scheme, host and port of the hosted studio, no trailing "/".
const APP_ORIGIN = "__VX_HOSTED_ORIGIN__";
// Never "/": that is the public landing page; the dashboard sends a signed-out user to its
// own sign-in, so one target suits everyone.
const TARGET = APP_ORIGIN + "/dashboard";
const PROBE = APP_ORIGIN + "/api/health";
const PROBE_TIMEOUT_MS = 8000;
const SLOW_NOTICE_MS = 2500;

const TEXT_STARTING = "Starting\u2026";
const TEXT_SLOW = "Still connecting \u2014 this can take a moment on a slow network.";
const TEXT_OPENING = "Opening your dashboard\u2026";
const TEXT_OFFLINE =
  "Can't reach Vexa Studio. Check your connection and try again \u2014 " +
  "your projects and media are on this computer and are untouched.";

const statusEl = document.getElementById("status");
const retryEl = document.getElementById("retry");
const pulseEl = document.getElementById("pulse");

function setStatus(text) {
  if (statusEl) statusEl.textContent = text;
}

// One probe. "no-cors" because the hosted origin sends no cross-origin headers: the answer is
// opaque, and any answer at all (a 404 or 500 too) means the studio can be reached.
async function reachable() {
  let timer;
  try {
    const controller = new AbortController();
    timer = setTimeout(() => controller.abort(), PROBE_TIMEOUT_MS);
    await fetch(PROBE, {
      method: "GET",
      mode: "no-cors",
      cache: "no-store",
      signal: controller.signal,
    });
    return true;
  } catch (_) {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

function showOffline() {
  if (pulseEl) pulseEl.hidden = true;
  setStatus(TEXT_OFFLINE);
  if (retryEl) {
    retryEl.hidden = false;
    retryEl.disabled = false;
    retryEl.focus();
  }
}

// One attempt. The retry button stays hidden and disabled throughout, so no second attempt
// can start while this one runs.
async function boot() {
  if (retryEl) {
    retryEl.hidden = true;
    retryEl.disabled = true;
  }
  if (pulseEl) pulseEl.hidden = false;
  setStatus(TEXT_STARTING);
  const slow = setTimeout(() => setStatus(TEXT_SLOW), SLOW_NOTICE_MS);
  const ok = await reachable();
  // Cancelled on every path, so a late slow-network text never overwrites the outcome.
  clearTimeout(slow);
  if (!ok) {
    showOffline();
    return;
  }
  setStatus(TEXT_OPENING);
  // replace, not assign: going back from the studio must never land on the boot page.
  window.location.replace(TARGET);
}

if (retryEl) retryEl.addEventListener("click", () => boot());
window.addEventListener("online", () => {
  if (retryEl && !retryEl.hidden) boot();
});
boot();
