// The page side of the command bridge. The web-process extension evaluates
// this function expression in every frame's main world as soon as the
// frame's window object is cleared, before any script of the page runs, and
// calls it with its native send function and the launch key. Neither is
// stored anywhere a page script can reach: they live only in this closure.
// It returns the function the extension delivers channel messages through.
(function (send, key) {
    'use strict';
    // Everything used later is taken now, before any page script can replace it.
    const { Promise, ArrayBuffer, Uint8Array, Map, Object, String, Array } = globalThis;
    const { stringify, parse } = JSON;
    const isView = ArrayBuffer.isView;
    const isArray = Array.isArray;
    const ownKeys = Object.keys;
    const freeze = Object.freeze;
    const defineProperty = Object.defineProperty;
    const enqueue = globalThis.queueMicrotask;
    const placeholder = '__orrery_bytes__';
    const fetchChannelData = 'orrery:fetch-channel-data';

    // A copy of `value` for JSON in which every ArrayBuffer and typed array
    // is a placeholder naming its place in `buffers`: the bytes travel as
    // bytes, not as arrays of numbers.
    function encode(value, buffers) {
        if (value === null || typeof value !== 'object') return value;
        if (value instanceof ArrayBuffer) {
            buffers.push(new Uint8Array(value));
            return { [placeholder]: buffers.length - 1 };
        }
        if (isView(value)) {
            buffers.push(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
            return { [placeholder]: buffers.length - 1 };
        }
        if (typeof value.toJSON === 'function') return value;
        if (isArray(value)) {
            const copy = [];
            for (let i = 0; i < value.length; i++) copy.push(encode(value[i], buffers));
            return copy;
        }
        const copy = {};
        const names = ownKeys(value);
        for (let i = 0; i < names.length; i++) copy[names[i]] = encode(value[names[i]], buffers);
        return copy;
    }

    function invoke(identifier, args = {}) {
        return new Promise((resolve, reject) => {
            const buffers = [];
            let json;
            try {
                json = stringify(encode(args, buffers));
            } catch (error) {
                reject(String(error));
                return;
            }
            // No argument to the native side is ever undefined or null: the
            // engine's bindings make those slowly.
            send(key, String(identifier), json === undefined ? '' : json,
                 buffers.length ? buffers : false, (ok, text, data) => {
                     if (!ok) {
                         reject(text);
                     } else if (data instanceof ArrayBuffer) {
                         resolve(data);
                     } else {
                         resolve(text === '' ? null : parse(text));
                     }
                     return true;
                 });
        });
    }

    // Callbacks that native code sends values to, by id (channels).
    const callbacks = new Map();
    let nextCallback = 1;

    function callback(fn) {
        const id = nextCallback++;
        callbacks.set(id, fn);
        return id;
    }

    function unregisterCallback(id) {
        callbacks.delete(id);
    }

    function call(channel, value) {
        const fn = callbacks.get(channel);
        if (!fn) return;
        try {
            fn(value);
        } catch (error) {
            // The page's own error: reported as the page reports errors.
            enqueue(() => { throw error; });
        }
    }

    // Values of one channel reach its callback in the order they were sent,
    // also when one of them had to be fetched first.
    const queued = new Map();

    function deliver(channel, text, fetch) {
        const before = queued.get(channel);
        if (!fetch && !before) {
            call(channel, parse(text));
            return true;
        }
        const value = fetch ? invoke(fetchChannelData, { token: text }) : parse(text);
        const done = (before || Promise.resolve())
            .then(() => value)
            .then((v) => call(channel, v), () => {});
        queued.set(channel, done);
        done.then(() => {
            if (queued.get(channel) === done) queued.delete(channel);
        });
        return true;
    }

    async function listen(event, handler, options) {
        const args = { event: String(event), handler: callback((e) => handler(e)) };
        if (options && options.target !== undefined) args.target = String(options.target);
        let eventId;
        try {
            eventId = await invoke('plugin:event|listen', args);
        } catch (error) {
            unregisterCallback(args.handler);
            throw error;
        }
        return () => {
            unregisterCallback(args.handler);
            return invoke('plugin:event|unlisten', { event: args.event, eventId });
        };
    }

    function emit(event, payload) {
        const args = { event: String(event) };
        if (payload !== undefined) args.payload = payload;
        return invoke('plugin:event|emit', args);
    }

    function emitTo(target, event, payload) {
        const args = { target: String(target), event: String(event) };
        if (payload !== undefined) args.payload = payload;
        return invoke('plugin:event|emit_to', args);
    }

    defineProperty(window, '__ORRERY__', {
        value: freeze({ invoke, listen, emit, emitTo, callback, unregisterCallback }),
        writable: false,
        enumerable: false,
        configurable: false,
    });
    return deliver;
})
