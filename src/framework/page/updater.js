// The update component's page API: window.__VEXA__.updater.
(function () {
  "use strict";
  const vexa = window.__VEXA__;
  if (!vexa || Object.prototype.hasOwnProperty.call(vexa, "updater")) return;
  const invoke = vexa.core.invoke;
  Object.defineProperty(vexa, "updater", {
    value: Object.freeze({
      check: (options) => invoke("plugin:updater|check", options || {}),
      downloadAndInstall: (rid) => invoke("plugin:updater|download_and_install", { rid: rid }),
    }),
    writable: false,
    configurable: false,
    enumerable: true,
  });
})();
