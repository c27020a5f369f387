// Times module commands against plugin:app|version from the page, in one
// run: rounds of sequential calls of each command in turn, so that the
// machine's load falls on all of them alike; and image|rgba of a
// 1024×1024 image (4 MiB of bytes), in MB/s.
'use strict';

const invoke = window.__ORRERY__.invoke;
const size = 1024 * 1024 * 4;

async function main() {
    const pixels = new Uint8Array(size);
    for (let i = 0; i < size; ++i) pixels[i] = (i * 7 + 3) & 255;
    const rid = await invoke('plugin:image|new', { rgba: pixels, width: 1024, height: 1024 });
    const small = await invoke('plugin:image|new', { rgba: new Uint8Array(4), width: 1, height: 1 });
    const calls = {
        'plugin:app|version': [{}, (v) => v === '0.1.0'],
        'plugin:window|title': [{}, (v) => typeof v === 'string'],
        'plugin:path|join': [{ paths: ['a', 'b', '../c'] }, (v) => v === 'a/c'],
        'plugin:image|size': [{ rid: small }, (v) => v.width === 1],
    };
    const ids = Object.keys(calls);
    const timings = {};
    for (const id of ids) timings[id] = [];
    const batch = 500;
    for (let round = 0; round < 12; ++round) {
        for (const id of round % 2 ? ids.slice().reverse() : ids) {
            const [args, check] = calls[id];
            const start = performance.now();
            for (let i = 0; i < batch; ++i) {
                if (!check(await invoke(id, args))) throw new Error(id + ': wrong answer');
            }
            // The first two rounds warm up.
            if (round >= 2) timings[id].push(((performance.now() - start) * 1000) / batch);
        }
    }
    // A 4 MiB byte result, checked once, then timed.
    const first = new Uint8Array(await invoke('plugin:image|rgba', { rid }));
    if (first.length !== size || first[12345] !== ((12345 * 7 + 3) & 255)) {
        throw new Error('image|rgba: wrong bytes');
    }
    await invoke('plugin:image|rgba', { rid });
    const count = 16;
    const start = performance.now();
    for (let i = 0; i < count; ++i) {
        const bytes = await invoke('plugin:image|rgba', { rid });
        if (bytes.byteLength !== size) throw new Error('image|rgba: wrong size');
    }
    const rgba = (size * count) / 1e6 / ((performance.now() - start) / 1000);
    await report({ kind: 'figures', round_trip_us: timings, rgba_mb_per_s: rgba });
}

main().catch((error) => report({ kind: 'failed', error: String(error) }));
