// Served at /__harness.js on every host of the test site. Pages include it
// with <script src="/__harness.js"></script> and call report(obj) to tell the
// test what they saw.
(function () {
  // The reports go to the origin this script came from; for a page of an
  // opaque origin (a sandboxed frame, a data: URL) that is still a real host.
  const script = document.currentScript;
  const endpoint = new URL('/__report', script && script.src ? script.src : location.href).href;

  // Sends obj as JSON text. The text/plain content type keeps the request
  // "simple", so it needs no CORS preflight from another origin, and
  // keepalive lets a report sent while the page unloads still arrive.
  // Resolves to true when the site received it.
  window.report = function (obj) {
    let body;
    try {
      body = JSON.stringify(obj);
    } catch (e) {
      body = JSON.stringify({ harnessError: 'report() got a value JSON cannot write', detail: String(e) });
    }
    return fetch(endpoint, {
      method: 'POST',
      headers: { 'Content-Type': 'text/plain;charset=UTF-8' },
      body: body,
      keepalive: true,
      cache: 'no-store',
    }).then((response) => response.ok, () => false);
  };
})();
