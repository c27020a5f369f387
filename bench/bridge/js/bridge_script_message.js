// The page side of the script-message transport, added as a user script at
// document start in every frame and called with the launch key. The message
// handler is taken before any page script runs; pages can still post to it
// themselves, which is why every message carries the key.
//
// A script message reaches the program as a JSCValue made from the posted
// value, and an ArrayBuffer or Uint8Array does not survive that: the program
// gets an empty object, or one with a property per byte. Bytes therefore
// travel as base64 text both ways.
(function (key) {
    'use strict';
    // Everything used later is taken now, before any page script can replace it.
    const { ArrayBuffer, Uint8Array, Object, String, atob, btoa } = globalThis;
    const { stringify, parse } = JSON;
    const isView = ArrayBuffer.isView;
    const handler = window.webkit.messageHandlers.orrery;
    const post = handler.postMessage.bind(handler);
    const toBase64 = Uint8Array.prototype.toBase64;
    const fromBase64 = Uint8Array.fromBase64;

    function encode(bytes) {
        if (toBase64) return toBase64.call(bytes);
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) {
            text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        }
        return btoa(text);
    }

    function decode(text) {
        if (fromBase64) return fromBase64(text).buffer;
        const binary = atob(text);
        const bytes = new Uint8Array(binary.length);
        for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
        return bytes.buffer;
    }

    function invoke(identifier, args = {}) {
        const message = { key, identifier: String(identifier) };
        if (args instanceof ArrayBuffer) {
            message.base64 = encode(new Uint8Array(args));
        } else if (isView(args)) {
            message.base64 = encode(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
        } else {
            message.json = stringify(args);
        }
        // The reply is a JSON text, or { base64 } when the result is bytes;
        // an error text rejects the promise.
        return post(message).then((reply) =>
            typeof reply === 'string' ? parse(reply) : decode(reply.base64));
    }

    Object.defineProperty(window, '__ORRERY__', {
        value: Object.freeze({ invoke }),
        writable: false,
        enumerable: false,
        configurable: false,
    });
})
