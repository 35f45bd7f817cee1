// The dialog component's page API: window.__VEXA__.dialog. The engine's own alert and confirm
// stay in place: they block and answer synchronously, which a command round trip cannot do.
(function () {
  "use strict";
  const vexa = window.__VEXA__;
  if (!vexa || Object.prototype.hasOwnProperty.call(vexa, "dialog")) return;
  const invoke = vexa.core.invoke;
  const dialog = Object.freeze({
    open: (options) => invoke("plugin:dialog|open", { options: options || {} }),
    save: (options) => invoke("plugin:dialog|save", { options: options || {} }),
    message: (message, options) =>
      invoke("plugin:dialog|message", { message: String(message), options: options || {} }),
    ask: (message, options) =>
      invoke("plugin:dialog|ask", { message: String(message), options: options || {} }),
    confirm: (message, options) =>
      invoke("plugin:dialog|confirm", { message: String(message), options: options || {} }),
  });
  Object.defineProperty(vexa, "dialog", {
    value: dialog,
    writable: false,
    configurable: false,
    enumerable: true,
  });
})();
