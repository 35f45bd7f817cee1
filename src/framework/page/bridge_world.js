// The command transport of the Vexa Studio shell. Runs in a script world of its own in every
// frame, where no page script can reach: it alone holds this run's seal and posts calls to the
// bridge. Its fetch is the frame's, so the bridge still sees the Origin of the frame that calls.
//
// The page API of the frame reaches it through a rendezvous: an event target made here, at
// document start, and handed to the page API alone before any page script of the frame runs.
// It is no node and on no window, so no page script finds it, no listener of the page's hears
// what is dispatched at it, and neither document.open() nor a later definition or prototype
// change can touch it.
(function () {
  "use strict";

  // Filled in by the program when the script is compiled in.
  const BRIDGE_ORIGIN = "@bridge_origin@";
  const SEAL_HEADER = "@bridge_seal_header@";
  const SEAL = "@bridge_seal@";
  const CHANNEL = "@bridge_channel@";

  // Nothing in this world is reachable from the page, so the built-ins here are our own.
  const self = window;

  // The engine runs this again when document.open() writes a new document into the window; the
  // rendezvous made the first time lives on, and the page API holds it, but the window's
  // listeners are gone.
  const again = Object.prototype.hasOwnProperty.call(self, "vexaTransport");
  if (!again) Object.defineProperty(self, "vexaTransport", { value: true });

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

  async function call(cmd, body, extra) {
    if (typeof cmd !== "string") return { ok: false, status: 0, text: "the command name must be a string" };
    if (typeof body !== "string" && !isBytes(body)) return { ok: false, status: 0, text: refusal(cmd, body) };
    const headers = new Headers();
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

  function failure(error) {
    return { ok: false, status: 0, failed: true, text: String(error && error.message) };
  }

  // ---- the page API's calls, at the rendezvous --------------------------------------------

  // Made once per window, and kept by the page API for the window's life.
  function meet() {
    const rendezvous = new EventTarget();

    // A call: its body as the event's data (a text is shared between the worlds, not copied;
    // bytes are copied once by the engine), its number, name and headers as a JSON array in its
    // id. The answer comes back the same way, in an event named after its outcome.
    rendezvous.addEventListener(CHANNEL + "-call", function (event) {
      let id, cmd, headers, body;
      try {
        [id, cmd, headers] = JSON.parse(event.lastEventId);
      } catch (e) {
        return;
      }
      try {
        body = event.data;
      } catch (e) {
        body = undefined;
      }
      const answer = (reply) => {
        const outcome = reply.failed ? "failed" : reply.ok ? "ok" : "error";
        rendezvous.dispatchEvent(
          new MessageEvent(CHANNEL + "-" + outcome, { data: reply.text, lastEventId: String(id) }),
        );
      };
      call(cmd, body, headers).then(answer, (error) => answer(failure(error)));
    });

    // The handshake, whichever world's script runs first: the transport offers the rendezvous
    // on the window, and again when the page API asks for it, until the page API has taken it
    // (it cancels the offer). Both run before any page script, so no page script sees the offer.
    function offer() {
      const event = new MouseEvent(CHANNEL + "-transport", { relatedTarget: rendezvous, cancelable: true });
      return !self.dispatchEvent(event);
    }
    if (!offer()) {
      self.addEventListener(
        CHANNEL + "-ask",
        function asked(event) {
          event.stopImmediatePropagation();
          if (offer()) self.removeEventListener(CHANNEL + "-ask", asked, true);
        },
        true,
      );
    }
  }
  if (!again) meet();

  // ---- a page's own calls, as messages on its window --------------------------------------

  // Capturing, and in a new document added before any page script runs: it is the first to see
  // a message, and a call it takes goes no further, so a page's own message handlers never see
  // these calls. Only the frame's own window may call: another frame's message is left alone.
  self.addEventListener(
    "message",
    function (event) {
      const message = event.data;
      if (event.source !== self || !message || typeof message !== "object" || message[CHANNEL] !== "call") return;
      event.stopImmediatePropagation();
      const id = message.id;
      call(message.cmd, message.body, message.headers).then(
        (reply) => post(id, reply),
        (error) => post(id, failure(error)),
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
