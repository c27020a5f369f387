// The page side of the command bridge, the same for every backend. The
// backend's transport (on WebKitGTK, the web-process extension) evaluates
// this function expression in every frame's main world as soon as the
// frame's window object is cleared, before any script of the page runs, and
// calls it with its native send function and the launch key. Neither is
// stored anywhere a page script can reach: they live only in this closure.
// It returns the function the extension delivers channel messages through.
(function (send, key) {
    'use strict';
    // Everything used later is taken now, before any page script can replace it.
    const { Promise, ArrayBuffer, Uint8Array, Map, Object, String, Array, Reflect } = globalThis;
    const { stringify, parse } = JSON;
    const isView = ArrayBuffer.isView;
    const isArray = Array.isArray;
    const ownKeys = Object.keys;
    const freeze = Object.freeze;
    const defineProperty = Object.defineProperty;
    const describeProperty = Object.getOwnPropertyDescriptor;
    const apply = Reflect.apply;
    // charCodeAt as a plain function of (text, index): Reflect.apply would
    // make an arguments array per character, garbage on every call.
    const codeAt = Function.prototype.call.bind(String.prototype.charCodeAt);
    const slice = String.prototype.slice;
    const indexOf = String.prototype.indexOf;
    const isWellFormed = String.prototype.isWellFormed;
    const enqueue = globalThis.queueMicrotask;
    // The console's warn, as the engine made it: a page that replaces or
    // removes console.warn later neither hides nor sees the bridge's warnings.
    const console = globalThis.console;
    const warn = console && typeof console.warn === 'function' ? console.warn : null;
    // Names shared with the native side, filled in from shared_names.cmake.
    const placeholder = '@ORRERY_BRIDGE_BYTES_PLACEHOLDER@';
    const fetchChannelData = '@ORRERY_BRIDGE_FETCH_CHANNEL_DATA@';

    // document.domain: two documents of sibling hosts (or of two ports of one
    // host) that both set it may script each other, and so would share this
    // bridge across origins. Its setter is replaced, for good, by one that
    // changes nothing, as browsers do in an origin-keyed agent cluster. The
    // native setter is dropped with it: no script of any frame can reach it,
    // since every frame's window gets this script before its own. A document
    // where that fails gets no bridge at all.
    let relaxable = 0;
    for (const type of [globalThis.Document, globalThis.HTMLDocument, globalThis.XMLDocument]) {
        const prototype = type && type.prototype;
        const domain = prototype && describeProperty(prototype, 'domain');
        if (!domain) continue;
        if (!domain.configurable || typeof domain.get !== 'function') {
            throw new Error('document.domain cannot be made fixed');
        }
        defineProperty(prototype, 'domain', {
            get: domain.get,
            set: function (value) {},
            enumerable: domain.enumerable,
            configurable: false,
        });
        relaxable++;
    }
    if (relaxable === 0) throw new Error('document.domain was not found');

    // Whether `text` reaches the native side whole: a NUL would end it there,
    // and so would a lone surrogate, which has no UTF-8 form.
    function whole(text, nul) {
        for (let i = 0; i < text.length; i++) {
            const c = codeAt(text, i);
            if (c === 0 && !nul) return false;
            if (c >= 0xDC00 && c <= 0xDFFF) return false;
            if (c >= 0xD800 && c <= 0xDBFF) {
                const next = i + 1 < text.length ? codeAt(text, i + 1) : 0;
                if (next < 0xDC00 || next > 0xDFFF) return false;
                i++;
            }
        }
        return true;
    }

    // Whether `text` is Unicode (has no lone surrogate), natively where the
    // engine can tell: argument texts may be megabytes long.
    function unicode(text) {
        return isWellFormed ? apply(isWellFormed, text, []) : whole(text, true);
    }

    // Whether a command identifier reaches the native side whole: Unicode and
    // without a NUL, which would cut it short there.
    function wholeIdentifier(id) {
        if (!isWellFormed) return whole(id, false);
        return apply(isWellFormed, id, []) && apply(indexOf, id, ['\0']) === -1;
    }

    // The last identifier found whole: a page calls one command many times
    // in a row, and a text that equals it is judged the same.
    let lastWhole = '';

    // The text of what a page threw or handed over, which may itself throw.
    function textOf(value, otherwise) {
        try {
            return String(value);
        } catch (error) {
            return otherwise;
        }
    }

    // The command name of "plugin:<module>|<command>[|...]" as the native
    // side reads it: the text after the first "|", up to a further one.
    function commandName(id) {
        let start = -1;
        for (let i = 0; i < id.length; i++) {
            if (codeAt(id, i) !== 0x7C) continue;
            if (start >= 0) return apply(slice, id, [start, i]);
            start = i + 1;
        }
        return start >= 0 ? apply(slice, id, [start]) : id;
    }

    // Thrown by `encode` for text that is not Unicode; caught by `invoke`.
    const notUnicode = {};
    let notUnicodeName = '';

    // A copy of `value` for JSON in which every ArrayBuffer and typed array
    // is a placeholder naming its place in `buffers`: the bytes travel as
    // bytes, not as arrays of numbers. Text with a lone surrogate, which JSON
    // cannot carry, throws `notUnicode` naming the argument (`name`, the
    // top-level member it is in) that holds it.
    function encode(value, buffers, name) {
        if (typeof value === 'string') {
            if (!unicode(value)) throw notUnicodeIn(name);
            return value;
        }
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
            for (let i = 0; i < value.length; i++) copy.push(encode(value[i], buffers, name));
            return copy;
        }
        const copy = {};
        const names = ownKeys(value);
        for (let i = 0; i < names.length; i++) {
            const member = name === undefined ? names[i] : name;
            if (!unicode(names[i])) throw notUnicodeIn(member);
            copy[names[i]] = encode(value[names[i]], buffers, member);
        }
        return copy;
    }

    function notUnicodeIn(name) {
        notUnicodeName = name;
        return notUnicode;
    }

    function invoke(identifier, args = {}) {
        return new Promise((resolve, reject) => {
            let id;
            try {
                id = String(identifier);
            } catch (error) {
                reject('the command identifier could not be read as text');
                return;
            }
            // No identifier in the access policy holds a NUL or a lone
            // surrogate; the native side would see such an identifier cut
            // short, so it is refused here, whole.
            if (id !== lastWhole) {
                if (!wholeIdentifier(id)) {
                    reject('Command ' + id + ' not allowed by ACL');
                    return;
                }
                lastWhole = id;
            }
            const buffers = [];
            let json;
            try {
                json = stringify(encode(args, buffers, undefined));
            } catch (error) {
                if (error !== notUnicode) {
                    reject(textOf(error, 'the arguments could not be read'));
                } else if (notUnicodeName === undefined) {
                    reject('the arguments hold text with a lone surrogate, which is not Unicode');
                } else {
                    reject('invalid argument "' + notUnicodeName + '" of command "' +
                           commandName(id) + '": text with a lone surrogate is not Unicode');
                }
                return;
            }
            // No argument to the native side is ever undefined or null: the
            // engine's bindings make those slowly.
            send(key, id, json === undefined ? '' : json,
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

    // A value whose fetch was refused (the native side held too much
    // channel data for this web view) never reaches the callback; the
    // page's console says so, and the values after it still come.
    function dropped(channel, error) {
        if (!warn || !callbacks.get(channel)) return;
        apply(warn, console, ['a value sent on channel ' + channel + ' was not delivered: ' +
                              textOf(error, 'its fetch failed')]);
    }

    function deliver(channel, text, fetch) {
        const before = queued.get(channel);
        if (!fetch && !before) {
            call(channel, parse(text));
            return true;
        }
        const value = fetch ? invoke(fetchChannelData, { token: text }) : parse(text);
        const done = (before || Promise.resolve())
            .then(() => value)
            .then((v) => call(channel, v), (error) => dropped(channel, error));
        queued.set(channel, done);
        done.then(() => {
            if (queued.get(channel) === done) queued.delete(channel);
        });
        return true;
    }

    // The text of a name argument; a value that cannot be read as text
    // fails the call the way a value of the wrong type does.
    function nameOf(value, name, command) {
        try {
            return String(value);
        } catch (error) {
            throw 'invalid argument "' + name + '" of command "' + command +
                '": expected a string';
        }
    }

    // listen, emit and emitTo answer every failure as a rejected promise
    // with a text, as invoke does.
    async function listen(event, handler, options) {
        const args = { event: nameOf(event, 'event', 'listen') };
        let target;
        try {
            target = options ? options.target : undefined;
        } catch (error) {
            throw textOf(error, 'the options could not be read');
        }
        if (target !== undefined) args.target = nameOf(target, 'target', 'listen');
        args.handler = callback((e) => handler(e));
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

    async function emit(event, payload) {
        const args = { event: nameOf(event, 'event', 'emit') };
        if (payload !== undefined) args.payload = payload;
        return invoke('plugin:event|emit', args);
    }

    async function emitTo(target, event, payload) {
        const args = {
            target: nameOf(target, 'target', 'emit_to'),
            event: nameOf(event, 'event', 'emit_to'),
        };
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
