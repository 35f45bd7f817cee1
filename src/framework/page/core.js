// The page API of the Vexa Studio shell: one global object, window.__VEXA__, through which page
// scripts call commands over the command bridge and listen to events. Injected at document
// start into every frame, before any page script, so it keeps its own references to the
// built-ins it relies on and a page that later replaces postMessage or JSON cannot bend it.
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__VEXA__")) return;

  // Filled in from the program's table of origins and schemes when the script is compiled in.
  const ASSET_SCHEME = "@asset_scheme@";
  const SCHEME_HOST = "@scheme_host@";
  // Calls go to the bridge through the frame's command transport, a script of the shell's in a
  // world of its own that no page script can reach: messages on this window, in this shape.
  const CHANNEL = "@bridge_channel@";

  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const isView = ArrayBuffer.isView;
  const apply = Reflect.apply;
  const create = Object.create;
  const bufferLength = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, "byteLength").get;
  const bufferSlice = ArrayBuffer.prototype.slice;
  const viewBuffer = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Uint8Array.prototype), "buffer").get;
  const viewOffset = Object.getOwnPropertyDescriptor(DataView.prototype, "byteOffset").get;
  const viewLength = Object.getOwnPropertyDescriptor(DataView.prototype, "byteLength").get;
  const typedOffset = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Uint8Array.prototype), "byteOffset").get;
  const typedLength = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Uint8Array.prototype), "byteLength").get;
  const dataViewBuffer = Object.getOwnPropertyDescriptor(DataView.prototype, "buffer").get;
  const blobSize = Object.getOwnPropertyDescriptor(Blob.prototype, "size").get;
  const postMessage = window.postMessage.bind(window);
  const addEventListener = EventTarget.prototype.addEventListener;
  const stopImmediatePropagation = Event.prototype.stopImmediatePropagation;
  const eventData = Object.getOwnPropertyDescriptor(MessageEvent.prototype, "data").get;
  const eventSource = Object.getOwnPropertyDescriptor(MessageEvent.prototype, "source").get;
  // A string call travels as a text node: both worlds see the same characters, not a copy.
  const doc = document;
  const createElement = Document.prototype.createElement;
  const createTextNode = Document.prototype.createTextNode;
  const appendChild = Node.prototype.appendChild;
  const setAttribute = Element.prototype.setAttribute;
  const getAttribute = Element.prototype.getAttribute;
  const textData = Object.getOwnPropertyDescriptor(CharacterData.prototype, "data").get;
  const dispatchEvent = EventTarget.prototype.dispatchEvent;
  const MouseEvent_ = MouseEvent;
  const TypeError_ = TypeError;
  const Promise_ = Promise;
  const getRandomValues = crypto.getRandomValues.bind(crypto);
  const consoleError = console.error.bind(console);

  function fixed(target, name, value, enumerable) {
    defineProperty(target, name, {
      value: value,
      writable: false,
      configurable: false,
      enumerable: enumerable !== false,
    });
  }

  function deepFreeze(value) {
    if (value && typeof value === "object") {
      for (const key of Object.keys(value)) deepFreeze(value[key]);
      freeze(value);
    }
    return value;
  }

  // ---- core ------------------------------------------------------------------------------

  const mocks = { invoke: null };

  // Brand checks, true of a real ArrayBuffer or Blob whatever the page has done to the globals
  // or to instanceof.
  function branded(getter, value) {
    try {
      apply(getter, value, []);
      return true;
    } catch (e) {
      return false;
    }
  }

  // A copy of the bytes of a buffer or view in a buffer of their own, which is handed over to
  // the transport rather than copied again, and leaves the caller's bytes as they are.
  function ownBytes(value) {
    if (branded(bufferLength, value)) return apply(bufferSlice, value, [0]);
    const typed = branded(typedLength, value);
    const buffer = apply(typed ? viewBuffer : dataViewBuffer, value, []);
    const offset = apply(typed ? typedOffset : viewOffset, value, []);
    const length = apply(typed ? typedLength : viewLength, value, []);
    return apply(bufferSlice, buffer, [offset, offset + length]);
  }

  // Calls on their way, by the id their reply comes back with.
  const pending = new Map();
  let lastCall = 0;

  // Only this window's own replies, that is the transport's: another frame's messages, and the
  // page's own, are left to the page.
  apply(addEventListener, window, [
    "message",
    function (event) {
      if (apply(eventSource, event, []) !== window) return;
      const reply = apply(eventData, event, []);
      if (!reply || typeof reply !== "object" || reply[CHANNEL] !== "reply") return;
      const settle = pending.get(reply.id);
      if (!settle) return;
      apply(stopImmediatePropagation, event, []);
      pending.delete(reply.id);
      settle(reply);
    },
    true,
  ]);

  // Calls one command. Resolves with its JSON result, rejects with its error text.
  async function invoke(cmd, args, options) {
    if (typeof cmd !== "string") throw new TypeError_("the command name must be a string");
    if (mocks.invoke) return mocks.invoke(cmd, args === undefined ? {} : args, options);
    let body;
    let bytes = false;
    if (branded(bufferLength, args) || isView(args)) {
      body = ownBytes(args);
      bytes = true;
    } else if (branded(blobSize, args)) {
      // Handed on as it is, for the transport to refuse.
      body = args;
    } else {
      body = stringify(args === undefined ? {} : args);
    }
    let headers;
    if (options && options.headers) {
      headers = create(null);
      for (const [k, v] of Object.entries(options.headers)) headers[k] = String(v);
    }
    const reply = await (typeof body === "string" ? callWithText(cmd, body, headers) : callWithMessage(cmd, body, bytes, headers));
    if (reply.failed) throw new TypeError_(reply.text);
    if (reply.ok) return reply.text === "" ? null : parse(reply.text);
    throw reply.text;
  }

  // The call's element carries its name and a text node its body; the transport, which alone
  // listens for the call event on this window and lets no other listener see it, answers by
  // putting the reply's text in that node and firing the reply event at the element. Both
  // events are dispatched at once, and the text is never copied between the worlds.
  function callWithText(cmd, body, headers) {
    const carrier = apply(createElement, doc, [CHANNEL]);
    const text = apply(createTextNode, doc, [body]);
    apply(appendChild, carrier, [text]);
    apply(setAttribute, carrier, ["cmd", cmd]);
    if (headers) apply(setAttribute, carrier, ["headers", stringify(headers)]);
    return new Promise_((settle) => {
      const once = create(null);
      once.once = true;
      apply(addEventListener, carrier, [
        CHANNEL + "-reply",
        function () {
          const reply = create(null);
          reply.ok = apply(getAttribute, carrier, ["ok"]) === "true";
          reply.failed = apply(getAttribute, carrier, ["failed"]) === "true";
          reply.text = apply(textData, text, []);
          settle(reply);
        },
        once,
      ]);
      const init = create(null);
      init.relatedTarget = carrier;
      apply(dispatchEvent, window, [new MouseEvent_(CHANNEL + "-call", init)]);
    });
  }

  // Bytes, and what the transport is to refuse, go as a message on this window.
  function callWithMessage(cmd, body, bytes, headers) {
    const message = { [CHANNEL]: "call", id: ++lastCall, cmd: cmd, body: body, headers: headers };
    return new Promise_((settle) => {
      pending.set(message.id, settle);
      try {
        postMessage(message, "*", bytes ? [body] : []);
      } catch (e) {
        pending.delete(message.id);
        throw e;
      }
    });
  }

  // The address under which the local-file protocol serves `path`.
  function convertFileSrc(filePath, protocol) {
    return (protocol || ASSET_SCHEME) + "://" + SCHEME_HOST + "/" + encode(filePath);
  }

  const callbacks = new Map();

  function newId() {
    const a = new Uint32Array(1);
    do {
      getRandomValues(a);
    } while (a[0] === 0 || callbacks.has(a[0]));
    return a[0];
  }

  // Registers a function under a numeric id, as the event module hands ids to the shell.
  function transformCallback(callback, once) {
    const id = newId();
    callbacks.set(id, function (data) {
      if (once) callbacks.delete(id);
      return callback && callback(data);
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, data) {
    const cb = callbacks.get(id);
    if (!cb) return;
    try {
      cb(data);
    } catch (e) {
      consoleError(e);
    }
  }

  const core = freeze({
    invoke: invoke,
    convertFileSrc: convertFileSrc,
    transformCallback: transformCallback,
    isVexa: function () {
      return true;
    },
  });

  // ---- event -----------------------------------------------------------------------------

  const WindowEvents = freeze({
    WINDOW_RESIZED: "vexa://resize",
    WINDOW_MOVED: "vexa://move",
    WINDOW_CLOSE_REQUESTED: "vexa://close-requested",
    WINDOW_DESTROYED: "vexa://destroyed",
    WINDOW_FOCUS: "vexa://focus",
    WINDOW_BLUR: "vexa://blur",
    DRAG_DROP: "vexa://drag-drop",
  });

  function eventTarget(target) {
    if (target === undefined || target === null) return { kind: "Any" };
    if (typeof target === "string") return { kind: "AnyLabel", label: target };
    return target;
  }

  async function unlisten(event, eventId, handlerId) {
    unregisterCallback(handlerId);
    await invoke("plugin:event|unlisten", { event: event, eventId: eventId });
  }

  // Resolves with a function that stops listening. The handler receives {event, id, payload}.
  async function listen(event, handler, options) {
    const handlerId = transformCallback(handler);
    let eventId;
    try {
      eventId = await invoke("plugin:event|listen", {
        event: event,
        target: eventTarget(options && options.target),
        handler: handlerId,
      });
    } catch (e) {
      unregisterCallback(handlerId);
      throw e;
    }
    return function () {
      return unlisten(event, eventId, handlerId);
    };
  }

  async function once(event, handler, options) {
    let stop = null;
    let fired = false;
    stop = await listen(
      event,
      function (e) {
        if (fired) return;
        fired = true;
        if (stop) stop();
        handler(e);
      },
      options,
    );
    return stop;
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: event, payload: payload === undefined ? null : payload });
  }

  function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to", {
      target: eventTarget(target),
      event: event,
      payload: payload === undefined ? null : payload,
    });
  }

  const event = freeze({
    listen: listen,
    once: once,
    emit: emit,
    emitTo: emitTo,
    WindowEvent: WindowEvents,
  });

  // The shell delivers events by calling this with one JSON text; nothing in it is script.
  function deliver(message) {
    let m;
    try {
      m = parse(message);
    } catch (e) {
      return;
    }
    for (const pair of m.listeners || []) {
      runCallback(pair[1], { event: m.event, id: pair[0], payload: m.payload });
    }
  }

  // ---- dpi -------------------------------------------------------------------------------

  class LogicalSize {
    constructor(width, height) {
      this.type = "Logical";
      this.width = width;
      this.height = height;
    }
    toPhysical(scaleFactor) {
      return new PhysicalSize(this.width * scaleFactor, this.height * scaleFactor);
    }
  }
  class PhysicalSize {
    constructor(width, height) {
      this.type = "Physical";
      this.width = width;
      this.height = height;
    }
    toLogical(scaleFactor) {
      return new LogicalSize(this.width / scaleFactor, this.height / scaleFactor);
    }
  }
  class LogicalPosition {
    constructor(x, y) {
      this.type = "Logical";
      this.x = x;
      this.y = y;
    }
    toPhysical(scaleFactor) {
      return new PhysicalPosition(this.x * scaleFactor, this.y * scaleFactor);
    }
  }
  class PhysicalPosition {
    constructor(x, y) {
      this.type = "Physical";
      this.x = x;
      this.y = y;
    }
    toLogical(scaleFactor) {
      return new LogicalPosition(this.x / scaleFactor, this.y / scaleFactor);
    }
  }
  const dpi = freeze({ LogicalSize, PhysicalSize, LogicalPosition, PhysicalPosition });

  function size(v) {
    return v ? new PhysicalSize(v.width, v.height) : v;
  }
  function position(v) {
    return v ? new PhysicalPosition(v.x, v.y) : v;
  }
  function monitor(m) {
    if (!m) return m;
    return {
      name: m.name,
      scaleFactor: m.scaleFactor,
      size: size(m.size),
      position: position(m.position),
      workArea: { position: position(m.workArea.position), size: size(m.workArea.size) },
    };
  }

  // ---- app -------------------------------------------------------------------------------

  const app = freeze({
    getName: () => invoke("plugin:app|name"),
    getVersion: () => invoke("plugin:app|version"),
    getIdentifier: () => invoke("plugin:app|identifier"),
    getBundleType: () => invoke("plugin:app|bundle_type"),
    getFrameworkVersion: () => invoke("plugin:app|framework_version"),
    supportsMultipleWindows: () => invoke("plugin:app|supports_multiple_windows"),
  });

  // ---- path ------------------------------------------------------------------------------

  const BaseDirectory = freeze({
    Audio: 1, Cache: 2, Config: 3, Data: 4, LocalData: 5, Document: 6, Download: 7,
    Picture: 8, Public: 9, Video: 10, Resource: 11, Temp: 12, AppConfig: 13, AppData: 14,
    AppLocalData: 15, AppCache: 16, AppLog: 17, Desktop: 18, Executable: 19, Font: 20,
    Home: 21, Runtime: 22, Template: 23,
  });
  function dir(directory) {
    return () => invoke("plugin:path|resolve_directory", { directory: directory });
  }
  const path = freeze({
    BaseDirectory: BaseDirectory,
    sep: () => "/",
    delimiter: () => ":",
    appDataDir: dir(BaseDirectory.AppData),
    appLocalDataDir: dir(BaseDirectory.AppLocalData),
    resourceDir: dir(BaseDirectory.Resource),
    tempDir: dir(BaseDirectory.Temp),
    resolveResource: (p) =>
      invoke("plugin:path|resolve_directory", { directory: BaseDirectory.Resource, path: p }),
    basename: (p, ext) => invoke("plugin:path|basename", { path: p, ext: ext === undefined ? null : ext }),
    dirname: (p) => invoke("plugin:path|dirname", { path: p }),
    extname: (p) => invoke("plugin:path|extname", { path: p }),
    isAbsolute: (p) => invoke("plugin:path|is_absolute", { path: p }),
    join: (...paths) => invoke("plugin:path|join", { paths: paths }),
    normalize: (p) => invoke("plugin:path|normalize", { path: p }),
    resolve: (...paths) => invoke("plugin:path|resolve", { paths: paths }),
  });

  // ---- window, webview, webviewWindow ----------------------------------------------------

  function windowCommand(label, name) {
    return () => invoke("plugin:window|" + name, { label: label });
  }

  class Window {
    constructor(label) {
      this.label = label;
      const q = (n) => windowCommand(label, n);
      this.title = q("title");
      this.scaleFactor = q("scale_factor");
      this.theme = q("theme");
      this.isMaximized = q("is_maximized");
      this.isMinimized = q("is_minimized");
      this.isFullscreen = q("is_fullscreen");
      this.isFocused = q("is_focused");
      this.isDecorated = q("is_decorated");
      this.isResizable = q("is_resizable");
      this.isMaximizable = q("is_maximizable");
      this.isMinimizable = q("is_minimizable");
      this.isClosable = q("is_closable");
      this.isVisible = q("is_visible");
      this.isEnabled = q("is_enabled");
      this.isAlwaysOnTop = q("is_always_on_top");
      this.toggleMaximize = q("internal_toggle_maximize");
      this.innerSize = () => windowCommand(label, "inner_size")().then(size);
      this.outerSize = () => windowCommand(label, "outer_size")().then(size);
      this.innerPosition = () => windowCommand(label, "inner_position")().then(position);
      this.outerPosition = () => windowCommand(label, "outer_position")().then(position);
      this.currentMonitor = () => windowCommand(label, "current_monitor")().then(monitor);
      this.listen = (e, h) => listen(e, h, { target: { kind: "Window", label: label } });
      this.once = (e, h) => once(e, h, { target: { kind: "Window", label: label } });
      this.emit = emit;
      this.emitTo = emitTo;
      freeze(this);
    }
  }

  const window_ = freeze({
    Window: Window,
    getCurrentWindow: () => new Window("main"),
    getAllWindows: () =>
      invoke("plugin:window|get_all_windows").then((labels) => labels.map((l) => new Window(l))),
    primaryMonitor: () => invoke("plugin:window|primary_monitor").then(monitor),
    availableMonitors: () =>
      invoke("plugin:window|available_monitors").then((ms) => ms.map(monitor)),
    monitorFromPoint: (x, y) => invoke("plugin:window|monitor_from_point", { x: x, y: y }).then(monitor),
    cursorPosition: () => invoke("plugin:window|cursor_position").then(position),
  });

  class Webview {
    constructor(label, windowLabel) {
      this.label = label;
      this.window = new Window(windowLabel || label);
      this.size = () => invoke("plugin:webview|webview_size", { label: label }).then(size);
      this.position = () => invoke("plugin:webview|webview_position", { label: label }).then(position);
      this.listen = (e, h) => listen(e, h, { target: { kind: "Webview", label: label } });
      this.emit = emit;
      this.emitTo = emitTo;
      freeze(this);
    }
  }

  const webview = freeze({
    Webview: Webview,
    getCurrentWebview: () => new Webview("main", "main"),
    getAllWebviews: () =>
      invoke("plugin:webview|get_all_webviews").then((all) =>
        all.map((w) => new Webview(w.label, w.windowLabel)),
      ),
  });

  const webviewWindow = freeze({
    getCurrentWebviewWindow: () => new Window("main"),
    getAllWebviewWindows: window_.getAllWindows,
  });

  // ---- image, menu, tray: wrappers over commands the shell answers itself ----------------

  class Image {
    constructor(rid) {
      this.rid = rid;
      freeze(this);
    }
    static async new(rgba, width, height) {
      return new Image(await invoke("plugin:image|new", { rgba: rgba, width: width, height: height }));
    }
    static async fromBytes(bytes) {
      return new Image(await invoke("plugin:image|from_bytes", { bytes: bytes }));
    }
    static async fromPath(p) {
      return new Image(await invoke("plugin:image|from_path", { path: p }));
    }
    rgba() {
      return invoke("plugin:image|rgba", { rid: this.rid });
    }
    size() {
      return invoke("plugin:image|size", { rid: this.rid });
    }
  }
  const image = freeze({ Image: Image });

  const menu = freeze({
    Menu: freeze({
      new: (options) => invoke("plugin:menu|new", { kind: "Menu", options: options || {} }),
      default: () => invoke("plugin:menu|create_default"),
    }),
  });

  const tray = freeze({
    TrayIcon: freeze({
      new: (options) => invoke("plugin:tray|new", { options: options || {} }),
      getById: (id) => invoke("plugin:tray|get_by_id", { id: id }),
      removeById: (id) => invoke("plugin:tray|remove_by_id", { id: id }),
    }),
  });

  // ---- mocks: for a page's own tests -----------------------------------------------------

  const mocksModule = freeze({
    mockIPC: (handler) => {
      mocks.invoke = handler;
    },
    clearMocks: () => {
      mocks.invoke = null;
    },
  });

  // ---- the global object ----------------------------------------------------------------

  const api = {};
  fixed(api, "app", app);
  fixed(api, "core", core);
  fixed(api, "dpi", dpi);
  fixed(api, "event", event);
  fixed(api, "image", image);
  fixed(api, "menu", menu);
  fixed(api, "mocks", mocksModule);
  fixed(api, "path", path);
  fixed(api, "tray", tray);
  fixed(api, "webview", webview);
  fixed(api, "webviewWindow", webviewWindow);
  fixed(api, "window", window_);
  fixed(window, "__VEXA__", api);
  // Each frame makes its own calls, through its own transport: no isolating frame in between.
  fixed(window, "__VEXA_PATTERN__", deepFreeze({ pattern: "brownfield" }), false);
  // The shell's way in: events arrive here as one JSON text.
  fixed(window, "__VEXA_IPC__", freeze({ deliver: deliver }), false);
})();
