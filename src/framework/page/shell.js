// The child-process component's page API: window.__VEXA__.shell. New-window links are not this
// script's business: the shell itself hands a user's click on one to the desktop.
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
})();
