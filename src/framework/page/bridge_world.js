// The command transport of the Vexa Studio shell. Runs in a script world of its own in every
// frame, where no page script can reach: it alone holds this run's seal and posts calls to the
// bridge. The page API of the frame hands it each call as a message on the frame's own window
// and gets the reply back the same way. Its fetch is the frame's, so the bridge still sees the
// Origin of the frame that calls.
(function () {
  "use strict";

  // Filled in by the program when the script is compiled in.
  const BRIDGE_ORIGIN = "@bridge_origin@";
  const SEAL_HEADER = "@bridge_seal_header@";
  const SEAL = "@bridge_seal@";
  const CHANNEL = "@bridge_channel@";

  // Nothing in this world is reachable from the page, so the built-ins here are our own.
  const self = window;

  function isBytes(body) {
    return body instanceof ArrayBuffer || ArrayBuffer.isView(body);
  }

  // The web view cannot hand the shell a Blob body (asking for one ends the program), so only a
  // JSON text or bytes ever goes out under the seal.
  function refusal(cmd, body) {
    if (body instanceof Blob) {
      return (
        "the arguments of command `" + cmd + "` are a Blob, which the bridge does not take: " +
        "pass JSON arguments, or the Blob's bytes (await blob.arrayBuffer())"
      );
    }
    return (
      "the arguments of command `" + cmd + "` are neither JSON text nor bytes (an ArrayBuffer " +
      "or a typed array)"
    );
  }

  async function call(message) {
    const cmd = message.cmd;
    const body = message.body;
    if (typeof cmd !== "string") return { ok: false, status: 0, text: "the command name must be a string" };
    if (typeof body !== "string" && !isBytes(body)) return { ok: false, status: 0, text: refusal(cmd, body) };
    const headers = new Headers();
    const extra = message.headers;
    if (extra && typeof extra === "object") {
      for (const [k, v] of Object.entries(extra)) headers.set(k, String(v));
    }
    headers.set("Content-Type", typeof body === "string" ? "application/json" : "application/octet-stream");
    headers.set(SEAL_HEADER, SEAL);
    const response = await fetch(BRIDGE_ORIGIN + "/" + encodeURIComponent(cmd), {
      method: "POST",
      body: body,
      headers: headers,
      cache: "no-store",
    });
    return { ok: response.ok, status: response.status, text: await response.text() };
  }

  // Capturing, and added before any page script runs: it is the first to see a message, and a
  // call it takes goes no further, so a page's own message handlers never see the transport's
  // calls. Only the frame's own window may call: another frame's message is left alone.
  self.addEventListener(
    "message",
    function (event) {
      const message = event.data;
      if (event.source !== self || !message || typeof message !== "object" || message[CHANNEL] !== "call") return;
      event.stopImmediatePropagation();
      const id = message.id;
      call(message).then(
        (reply) => post(id, reply),
        (error) => post(id, { ok: false, status: 0, failed: true, text: String(error && error.message) }),
      );
    },
    true,
  );

  // A string call: its element and text node come from the page API of this frame (see
  // core.js); the reply goes back into them. Only this window's own scripts can fire an event
  // at it, and a cross-origin frame cannot.
  self.addEventListener(
    CHANNEL + "-call",
    function (event) {
      event.stopImmediatePropagation();
      const carrier = event.relatedTarget;
      if (!(carrier instanceof Element) || carrier.localName !== CHANNEL) return;
      const text = carrier.firstChild;
      if (!(text instanceof Text)) return;
      let headers;
      try {
        headers = JSON.parse(carrier.getAttribute("headers") || "null");
      } catch (e) {
        headers = null;
      }
      const message = { cmd: carrier.getAttribute("cmd"), body: text.data, headers: headers };
      const answer = (reply) => {
        text.data = reply.text;
        carrier.setAttribute("ok", reply.ok ? "true" : "false");
        if (reply.failed) carrier.setAttribute("failed", "true");
        carrier.dispatchEvent(new Event(CHANNEL + "-reply"));
      };
      call(message).then(answer, (error) =>
        answer({ ok: false, failed: true, text: String(error && error.message) }),
      );
    },
    true,
  );

  function post(id, reply) {
    reply[CHANNEL] = "reply";
    reply.id = id;
    self.postMessage(reply, "*");
  }
})();
