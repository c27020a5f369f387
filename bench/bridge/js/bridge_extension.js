// The page side of the web-process extension transport. The extension
// evaluates this function expression in every frame's main world when the
// frame's window object is cleared, before any page script runs, and calls it
// with its native send function and the launch key. Neither is stored
// anywhere a page script can reach: they live only in this closure.
(function (send, key) {
    'use strict';
    // Everything used later is taken now, before any page script can replace it.
    const { Promise, ArrayBuffer, Uint8Array, Error, Object, String } = globalThis;
    const { stringify, parse } = JSON;
    const isView = ArrayBuffer.isView;

    function invoke(identifier, args = {}) {
        return new Promise((resolve, reject) => {
            // No argument is ever undefined or null: the native side would
            // wrap it in an object, and for those two that throws, slowly.
            let json = '';
            let bytes = false;
            if (args instanceof ArrayBuffer) {
                bytes = new Uint8Array(args);
            } else if (isView(args)) {
                bytes = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
            } else {
                json = stringify(args);
            }
            // The native side answers through this callback: a JSON text, or
            // an ArrayBuffer when the result is bytes, or an error text.
            send(key, String(identifier), json, bytes, (ok, text, data) => {
                if (!ok) {
                    reject(new Error(text));
                } else {
                    resolve(data instanceof ArrayBuffer ? data : parse(text));
                }
                return true;  // not undefined, for the same reason
            });
        });
    }

    Object.defineProperty(window, '__ORRERY__', {
        value: Object.freeze({ invoke }),
        writable: false,
        enumerable: false,
        configurable: false,
    });
})
