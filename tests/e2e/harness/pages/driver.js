// Test driver of the stand-in pages: reports what the page sees to the stand-in, and in the top
// frame fetches scripts that the test queues for this page and reports their outcome.
(() => {
  "use strict";
  const PAGE = Math.random().toString(36).slice(2);

  function flagInfo() {
    const d = Object.getOwnPropertyDescriptor(window, "__TEVRIN_NATIVE_AUTH__");
    if (!d) return { defined: false, type: typeof window.__TEVRIN_NATIVE_AUTH__ };
    try { window.__TEVRIN_NATIVE_AUTH__ = "changed"; } catch (_) {}
    let deleted = false;
    try { deleted = delete window.__TEVRIN_NATIVE_AUTH__; } catch (_) {}
    let redefined = false;
    try { Object.defineProperty(window, "__TEVRIN_NATIVE_AUTH__", { value: "changed" }); redefined = true; } catch (_) {}
    return {
      defined: true, value: d.value, writable: d.writable, configurable: d.configurable,
      enumerable: d.enumerable, after: window.__TEVRIN_NATIVE_AUTH__, deleted, redefined,
    };
  }

  function report(kind, data) {
    return fetch("/api/test/report", {
      method: "POST", keepalive: true, cache: "no-store",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ page: PAGE, kind, href: location.href, top: window.top === window, ...data }),
    }).catch(() => {});
  }
  window.tevrinReport = report;

  // Calls open_app like the start page does and tells what came back.
  window.tevrinCallOpenApp = async () => {
    const internals = window.__NATIVE_INTERNALS__;
    if (!internals || typeof internals.invoke !== "function") return { internals: typeof internals };
    try {
      return { answer: await internals.invoke("open_app", {}) };
    } catch (e) {
      return { error: String(e && e.message !== undefined ? e.message : e) };
    }
  };

  async function poll() {
    for (;;) {
      let script = null;
      try {
        const r = await fetch("/api/test/next?page=" + PAGE, { cache: "no-store" });
        if (r.status === 200) script = await r.text();
      } catch (_) {
        await new Promise((ok) => setTimeout(ok, 300));
      }
      if (script === null) continue;
      try {
        const value = await new Function("return (async () => {" + script + "\n})();")();
        await report("result", { value: value === undefined ? null : value });
      } catch (e) {
        await report("result", { error: String(e) });
      }
    }
  }

  report("loaded", { flag: flagInfo(), internals: typeof window.__NATIVE_INTERNALS__ });
  window.addEventListener("load", () => report("load", {}));
  if (window.top === window) poll();
})();
