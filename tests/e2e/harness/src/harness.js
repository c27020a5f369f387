// Served at /__harness.js on every host of the test site. Pages include it
// with <script src="/__harness.js"></script> and call report(obj) to tell the
// test what they saw; rectOf(element) and requested(path) help them with the
// test's clicks and waits.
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

  // The box of an element (or of the element with that id) for a click by
  // the test: its getBoundingClientRect in CSS pixels, with the viewport's
  // size and the device pixel ratio, which the test needs to find it on the
  // screen (SandboxTest::on_screen).
  window.rectOf = function (element) {
    if (typeof element === 'string') element = document.getElementById(element);
    const r = element.getBoundingClientRect();
    return {
      x: r.left, y: r.top, width: r.width, height: r.height,
      viewportWidth: window.innerWidth, viewportHeight: window.innerHeight,
      scale: window.devicePixelRatio,
    };
  };

  // Resolves once the site has received a request for `path` (on any host),
  // asking it every 50 ms: a page waits on this rather than on a timer.
  window.requested = function (path) {
    const url = new URL('/__requests?path=' + encodeURIComponent(path), endpoint).href;
    return new Promise((resolve) => {
      (function ask() {
        fetch(url, { cache: 'no-store' })
          .then((response) => response.json())
          .then((seen) => (seen.count > 0 ? resolve() : setTimeout(ask, 50)),
                () => setTimeout(ask, 50));
      })();
    });
  };
})();
