// The page API of the Vexa Studio shell: one global object, window.__VEXA__, through which page
// scripts call commands over the command bridge and listen to events. Injected at document
// start into every frame, before any page script, so it keeps its own references to the
// built-ins it relies on, and a page that later replaces built-ins, defines elements or rewrites
// its document cannot read, change, reroute or stall a call or an event on its way.
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__VEXA__")) return;

  // Filled in from the program's table of origins and schemes when the script is compiled in.
  const ASSET_SCHEME = "@asset_scheme@";
  const SCHEME_HOST = "@scheme_host@";
  // Calls go to the bridge through the frame's command transport, a script of the shell's in a
  // world of its own that no page script can reach; its events are named after this.
  const CHANNEL = "@bridge_channel@";

  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const keys = Object.keys;
  const hasOwn = Object.prototype.hasOwnProperty;
  const isArray = Array.isArray;
  const isView = ArrayBuffer.isView;
  const apply = Reflect.apply;
  const create = Object.create;
  const prototypeOf = Object.getPrototypeOf;
  const objectPrototype = Object.prototype;
  const getter = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).get;
  const bufferLength = getter(ArrayBuffer.prototype, "byteLength");
  const bufferSlice = ArrayBuffer.prototype.slice;
  const viewBuffer = getter(Object.getPrototypeOf(Uint8Array.prototype), "buffer");
  const viewOffset = getter(DataView.prototype, "byteOffset");
  const viewLength = getter(DataView.prototype, "byteLength");
  const typedOffset = getter(Object.getPrototypeOf(Uint8Array.prototype), "byteOffset");
  const typedLength = getter(Object.getPrototypeOf(Uint8Array.prototype), "byteLength");
  const dataViewBuffer = getter(DataView.prototype, "buffer");
  const blobSize = getter(Blob.prototype, "size");
  const addEventListener = EventTarget.prototype.addEventListener;
  const removeEventListener = EventTarget.prototype.removeEventListener;
  const dispatchEvent = EventTarget.prototype.dispatchEvent;
  const preventDefault = Event.prototype.preventDefault;
  const stopImmediatePropagation = Event.prototype.stopImmediatePropagation;
  const relatedTarget = getter(MouseEvent.prototype, "relatedTarget");
  const eventData = getter(MessageEvent.prototype, "data");
  const eventId = getter(MessageEvent.prototype, "lastEventId");
  const Event_ = Event;
  const MessageEvent_ = MessageEvent;
  const Uint32Array_ = Uint32Array;
  const String_ = String;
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

  // An object of the page API's own that no getter, setter or toJSON on Object.prototype sees.
  function bare(fields) {
    const out = create(null);
    const names = keys(fields);
    for (let i = 0; i < names.length; i++) out[names[i]] = fields[names[i]];
    return out;
  }

  // What a parsed JSON object holds itself, never what a page put on Object.prototype.
  function own(object, name) {
    return object !== null && typeof object === "object" && apply(hasOwn, object, [name]) ? object[name] : undefined;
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

  // Nothing, a primitive or an object straight from a literal (or without a prototype). Text
  // made of anything else, a Blob whose prototype was swapped included, is only text.
  function plain(value) {
    if (value === null || typeof value !== "object") return true;
    const proto = prototypeOf(value);
    return proto === objectPrototype || proto === null;
  }

  // The bytes a view shows, in a buffer of their own: the engine copies a view's whole buffer on
  // its way to the transport.
  function viewBytes(value) {
    const typed = branded(typedLength, value);
    const buffer = apply(typed ? viewBuffer : dataViewBuffer, value, []);
    const offset = apply(typed ? typedOffset : viewOffset, value, []);
    const length = apply(typed ? typedLength : viewLength, value, []);
    return apply(bufferSlice, buffer, [offset, offset + length]);
  }

  // The frame's command transport, once it has handed over its rendezvous (see below), and the
  // calls on their way, by number: tables without prototypes, which nothing a page puts on
  // Map.prototype or Object.prototype reads or changes.
  let transport = null;
  const pending = create(null);
  let lastCall = 0;

  // Calls one command. Resolves with its JSON result, rejects with its error text.
  function invoke(cmd, args, options) {
    return new Promise_((resolve, reject) => {
      if (typeof cmd !== "string") throw new TypeError_("the command name must be a string");
      if (mocks.invoke) {
        resolve(mocks.invoke(cmd, args === undefined ? {} : args, options));
        return;
      }
      if (!transport) throw new TypeError_("this page has no command transport: `" + cmd + "` was not sent");
      let body;
      // Nearly every call passes a plain object or nothing, which is neither bytes nor a Blob:
      // it skips the brand checks, whose thrown and caught errors cost a fifth of a small call.
      if (plain(args)) body = stringify(args === undefined ? {} : args);
      else if (branded(bufferLength, args)) body = args;
      else if (isView(args)) body = viewBytes(args);
      // Handed on as it is, for the transport to refuse.
      else if (branded(blobSize, args)) body = args;
      else body = stringify(args === undefined ? {} : args);
      let label = "[" + ++lastCall + "," + stringify(cmd);
      const given = options && options.headers;
      if (given) {
        const headers = create(null);
        const names = keys(given);
        for (let i = 0; i < names.length; i++) headers[names[i]] = String_(given[names[i]]);
        label += "," + stringify(headers);
      }
      const id = lastCall;
      pending[id] = function (outcome, text) {
        if (outcome === "failed") return reject(new TypeError_(text));
        if (outcome === "error") return reject(text);
        let value;
        try {
          value = text === "" ? null : parse(text);
        } catch (e) {
          return reject(e);
        }
        resolve(value);
      };
      // At the rendezvous, which only the transport listens to: the body as the data, the call's
      // number and name in the id.
      const init = create(null);
      init.data = body;
      init.lastEventId = label + "]";
      try {
        apply(dispatchEvent, transport, [new MessageEvent_(CHANNEL + "-call", init)]);
      } catch (e) {
        delete pending[id];
        throw e;
      }
    });
  }

  function answered(outcome) {
    return function (event) {
      const id = +apply(eventId, event, []);
      const settle = pending[id];
      if (settle === undefined) return;
      delete pending[id];
      settle(outcome, apply(eventData, event, []));
    };
  }

  // The transport offers its rendezvous on this window, at document start, before any page
  // script runs: taken once, then never again, so no later offer can reroute the calls.
  function offered(event) {
    if (transport || !branded(relatedTarget, event)) return;
    const target = apply(relatedTarget, event, []);
    if (!target) return;
    transport = target;
    apply(preventDefault, event, []);
    apply(stopImmediatePropagation, event, []);
    apply(removeEventListener, window, [CHANNEL + "-transport", offered, true]);
    for (const outcome of ["ok", "error", "failed"]) {
      apply(addEventListener, transport, [CHANNEL + "-" + outcome, answered(outcome)]);
    }
  }

  // The address under which the local-file protocol serves `path`.
  function convertFileSrc(filePath, protocol) {
    return (protocol || ASSET_SCHEME) + "://" + SCHEME_HOST + "/" + encode(filePath);
  }

  // Event handlers by id, in a table without a prototype like the calls.
  const callbacks = create(null);

  function newId() {
    const a = new Uint32Array_(1);
    do {
      getRandomValues(a);
    } while (a[0] === 0 || callbacks[a[0]] !== undefined);
    return a[0];
  }

  // Registers a function under a numeric id, as the event module hands ids to the shell.
  function transformCallback(callback, once) {
    const id = newId();
    callbacks[id] = function (data) {
      if (once) delete callbacks[id];
      return callback && callback(data);
    };
    return id;
  }

  function unregisterCallback(id) {
    delete callbacks[id];
  }

  function runCallback(id, data) {
    const cb = typeof id === "number" ? callbacks[id] : undefined;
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
    if (target === undefined || target === null) return bare({ kind: "Any" });
    if (typeof target === "string") return bare({ kind: "AnyLabel", label: target });
    return target;
  }

  async function unlisten(event, eventId, handlerId) {
    unregisterCallback(handlerId);
    await invoke("plugin:event|unlisten", bare({ event: event, eventId: eventId }));
  }

  // Resolves with a function that stops listening. The handler receives {event, id, payload}.
  async function listen(event, handler, options) {
    const handlerId = transformCallback(handler);
    let eventId;
    try {
      eventId = await invoke(
        "plugin:event|listen",
        bare({ event: event, target: eventTarget(options && options.target), handler: handlerId }),
      );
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
    return invoke("plugin:event|emit", bare({ event: event, payload: payload === undefined ? null : payload }));
  }

  function emitTo(target, event, payload) {
    return invoke(
      "plugin:event|emit_to",
      bare({ target: eventTarget(target), event: event, payload: payload === undefined ? null : payload }),
    );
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
    const listeners = own(m, "listeners");
    if (!isArray(listeners)) return;
    for (let i = 0; i < listeners.length; i++) {
      const pair = listeners[i];
      if (!isArray(pair)) continue;
      runCallback(pair[1], { event: own(m, "event"), id: pair[0], payload: own(m, "payload") });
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

  // Only now, with the page API in place: the transport's offer is taken whether its script ran
  // before this one (it answers the ask) or runs after it (it offers on its own).
  apply(addEventListener, window, [CHANNEL + "-transport", offered, true]);
  apply(dispatchEvent, window, [new Event_(CHANNEL + "-ask")]);
})();
