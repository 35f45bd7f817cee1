// The child-process component's page API: window.__VEXA__.shell. A click on a link that would
// open a new window for a web, mail or phone address is not followed in the window: the address
// goes to the component's "open" command instead.
(function () {
  "use strict";
  const vexa = window.__VEXA__;
  if (!vexa || Object.prototype.hasOwnProperty.call(vexa, "shell")) return;
  const invoke = vexa.core.invoke;

  function open(target, openWith) {
    return invoke("plugin:shell|open", { path: String(target), with: openWith === undefined ? null : openWith });
  }

  class Command {
    constructor(program, args, options) {
      this.program = program;
      this.args = typeof args === "string" ? [args] : args || [];
      this.options = options || {};
    }
    static sidecar(program, args, options) {
      return new Command(program, args, Object.assign({}, options, { sidecar: true }));
    }
    static create(program, args, options) {
      return new Command(program, args, options);
    }
    execute() {
      return invoke("plugin:shell|execute", {
        program: this.program,
        args: this.args,
        options: this.options,
      });
    }
  }

  Object.defineProperty(vexa, "shell", {
    value: Object.freeze({ open: open, Command: Command }),
    writable: false,
    configurable: false,
    enumerable: true,
  });

  const outside = /^(https?:\/\/|mailto:|tel:)/i;
  window.addEventListener(
    "click",
    function (e) {
      if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
      const a = e.target && e.target.closest ? e.target.closest("a") : null;
      if (!a || a.target !== "_blank" || !outside.test(a.href)) return;
      e.preventDefault();
      open(a.href).catch(function () {});
    },
    true,
  );
})();
