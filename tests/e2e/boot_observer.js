// Test flavour only: watches the boot page and reports what it shows through the "e2e"
// component, so a test can follow its states without touching it. It also answers the test's
// actions (click the retry button, fire "online") and checks, from this local page, the
// serving lookups, the local-file protocol and the command names that come back unchanged.
(function () {
  "use strict";
  if (location.origin !== "vexa://localhost") return;
  const HOSTED = "__VX_E2E_ORIGIN__";
  const vexa = window.__VEXA__;
  const report = (kind, data) =>
    vexa.core.invoke("plugin:e2e|report", { kind: kind, data: data }).catch(() => {});

  // ---- first paint ------------------------------------------------------------------------
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        if (e.name === "first-contentful-paint" || e.name === "first-paint") {
          report("first-paint", { name: e.name, epochMs: performance.timeOrigin + e.startTime });
        }
      }
    }).observe({ type: "paint", buffered: true });
  } catch (e) {
    report("first-paint", { name: "unsupported", epochMs: 0 });
  }
  // The window benchmark wants the first paint and nothing that could delay it.
  if (__VX_E2E_PAINT_ONLY__) return;

  // ---- states ------------------------------------------------------------------------------
  let last = "";
  function snapshot() {
    const status = document.getElementById("status");
    const retry = document.getElementById("retry");
    const pulse = document.getElementById("pulse");
    if (!status || !retry || !pulse) return;
    const state = {
      status: status.textContent,
      retryHidden: retry.hidden,
      retryDisabled: retry.disabled,
      retryFocused: document.activeElement === retry,
      pulseHidden: pulse.hidden,
    };
    const key = JSON.stringify(state);
    if (key === last) return;
    last = key;
    state.t = performance.now();
    report("boot-state", state);
  }
  new MutationObserver(snapshot).observe(document, {
    subtree: true,
    childList: true,
    characterData: true,
    attributes: true,
  });
  // Focus moves without a mutation.
  document.addEventListener("focusin", snapshot, true);

  // ---- checks from a local page -------------------------------------------------------------
  async function outcome(p) {
    try {
      return { ok: true, value: await p };
    } catch (e) {
      return { ok: false, value: String(e) };
    }
  }

  async function servingChecks() {
    const out = [];
    for (const address of [
      "vexa://localhost/",
      "vexa://localhost",
      "vexa://localhost/boot.js?x",
      "vexa://localhost/boot.js#part",
      "vexa://localhost/index",
      "vexa://localhost/dashboard",
      "vexa://localhost/dashboard/",
    ]) {
      try {
        const r = await fetch(address, { cache: "no-store" });
        const text = await r.text();
        out.push({
          address: address,
          status: r.status,
          type: r.headers.get("Content-Type"),
          csp: r.headers.get("Content-Security-Policy"),
          isPage: text.startsWith("<!doctype html>"),
          isScript: text.includes("const APP_ORIGIN"),
        });
      } catch (e) {
        out.push({ address: address, error: String(e) });
      }
    }
    return out;
  }

  async function nameChecks() {
    const out = {};
    for (const name of ["project_load ", "Project_load", "pr\u00f8ject_l\u0153d", "plugin:event|listen "]) {
      out[name] = await outcome(vexa.core.invoke(name, {}));
    }
    out.project_load = await outcome(vexa.core.invoke("project_load"));
    return out;
  }

  async function assetChecks(path) {
    const url = vexa.core.convertFileSrc(path);
    const whole = await fetch(url);
    const part = await fetch(url, { headers: { Range: "bytes=2-5" } });
    const missing = await fetch(vexa.core.convertFileSrc(path + ".missing"));
    return {
      url: url,
      whole: { status: whole.status, type: whole.headers.get("Content-Type"), text: await whole.text() },
      part: { status: part.status, range: part.headers.get("Content-Range"), text: await part.text() },
      missing: { status: missing.status },
    };
  }

  // ---- security checks from the boot origin -------------------------------------------------

  // The content-security policy: an inline script the page did not carry is not run, and the
  // page's header and body name the same nonces.
  async function policyChecks() {
    const violations = [];
    const seen = new Promise((resolve) => {
      document.addEventListener("securitypolicyviolation", (e) => {
        violations.push(e.effectiveDirective || e.violatedDirective);
        resolve();
      });
    });
    window.__vxInlineRan = false;
    const s = document.createElement("script");
    s.textContent = "window.__vxInlineRan = true;";
    document.body.appendChild(s);
    const ran = window.__vxInlineRan;
    await Promise.race([seen, new Promise((r) => setTimeout(r, 10000))]);
    const served = [];
    for (let i = 0; i < 2; ++i) {
      const r = await fetch("vexa://localhost/index.html", { cache: "no-store" });
      const header = r.headers.get("Content-Security-Policy") || "";
      const body = await r.text();
      served.push({
        header: [...header.matchAll(/'nonce-([^']+)'/g)].map((m) => m[1]),
        body: [...body.matchAll(/nonce="([^"]+)"/g)].map((m) => m[1]),
      });
    }
    return { inlineRan: ran, violations: violations, served: served };
  }

  // Each request bounded in time: one the protocol would let hang comes back as "timeout".
  async function assetMatrix(cases) {
    const out = {};
    for (const c of cases) {
      const abort = new AbortController();
      const timer = setTimeout(() => abort.abort(), 20000);
      try {
        const headers = c.range ? { Range: c.range } : {};
        const r = await fetch(vexa.core.convertFileSrc(c.path), { headers: headers, signal: abort.signal });
        const text = await r.text();
        out[c.name] = {
          status: r.status,
          range: r.headers.get("Content-Range"),
          responseType: r.type,
          type: r.headers.get("Content-Type"),
          text: text.slice(0, 64),
          length: text.length,
        };
      } catch (e) {
        out[c.name] = { error: abort.signal.aborted ? "timeout" : String(e) };
      } finally {
        clearTimeout(timer);
      }
    }
    return out;
  }

  async function securityChecks(cases) {
    const shell = vexa.shell;
    return {
      policy: await outcome(policyChecks()),
      assets: await outcome(assetMatrix(cases)),
      execute: await outcome(shell.Command.sidecar("binaries/ffmpeg", ["-version"]).execute()),
      notShipped: await outcome(shell.Command.create("/bin/sh", ["-c", "id"]).execute()),
      open: await outcome(shell.open("https://links.vexa.invalid/help")),
    };
  }

  // Calls whose arguments nest 100,000 levels deep (a 200 KB body), then a plain call: the
  // shell answers each with an error and keeps running. The body goes to the command transport
  // as it is, the way the page API hands over a call.
  const CHANNEL = "__VX_E2E_CHANNEL__";
  let lastPost = 0;
  async function nestedChecks() {
    const deep = "[".repeat(100000) + "]".repeat(100000);
    const post = (command) =>
      new Promise((resolve) => {
        const id = "observer-" + ++lastPost;
        window.addEventListener("message", function answered(e) {
          if (e.source !== window || !e.data || e.data[CHANNEL] !== "reply" || e.data.id !== id) return;
          window.removeEventListener("message", answered);
          resolve({ status: e.data.status, text: e.data.text });
        });
        window.postMessage({ [CHANNEL]: "call", id: id, cmd: command, body: deep }, "*");
      });
    return {
      emit: await outcome(post("plugin:event|emit")),
      own: await outcome(post("project_load")),
      after: await outcome(vexa.app.getName()),
    };
  }

  // ---- the test's actions, by long poll on the hosted test server ---------------------------
  async function actions() {
    for (;;) {
      let action;
      try {
        const r = await fetch(HOSTED + "/control/action?page=boot", { cache: "no-store" });
        action = await r.text();
      } catch (e) {
        return;  // no test server: nothing to wait for
      }
      const retry = document.getElementById("retry");
      if (action === "click-retry" && retry) retry.click();
      else if (action === "online") window.dispatchEvent(new Event("online"));
      else if (action === "close") vexa.core.invoke("plugin:e2e|close_window");
      else if (action.startsWith("navigate:")) location.href = action.slice(9);
      else if (action.startsWith("security:")) {
        report("security", await securityChecks(JSON.parse(action.slice(9))));
      } else if (action === "nested") {
        report("nested", await nestedChecks());
      } else if (action.startsWith("asset:")) {
        report("asset", await outcome(assetChecks(action.slice(6))));
      }
    }
  }

  document.addEventListener("DOMContentLoaded", async () => {
    snapshot();
    report("names", await nameChecks());
    report("serving", await servingChecks());
    actions();
  });
})();
