// The page side of the custom-scheme transport, added as a user script at
// document start in every frame and called with the launch key and the
// scheme's base address. Each call is a POST whose Origin header the engine
// sets from the calling document. The key travels in a request header, so it
// never appears in a URL (resource timing entries list URLs).
(function (key, base) {
    'use strict';
    // Everything used later is taken now, before any page script can replace it.
    const { ArrayBuffer, Uint8Array, Error, Object, String, encodeURIComponent } = globalThis;
    const { stringify } = JSON;
    const isView = ArrayBuffer.isView;
    const fetch = window.fetch.bind(window);

    async function invoke(identifier, args = {}) {
        let body;
        if (args instanceof ArrayBuffer) {
            body = args;
        } else if (isView(args)) {
            body = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        } else {
            body = stringify(args);
        }
        const response = await fetch(base + encodeURIComponent(String(identifier)), {
            method: 'POST',
            headers: { 'X-Orrery-Key': key },
            body,
        });
        if (!response.ok) {
            throw new Error(await response.text());
        }
        return response.headers.get('Content-Type') === 'application/octet-stream'
            ? response.arrayBuffer()
            : response.json();
    }

    Object.defineProperty(window, '__ORRERY__', {
        value: Object.freeze({ invoke }),
        writable: false,
        enumerable: false,
        configurable: false,
    });
})
