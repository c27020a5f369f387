// What one page can make the shell hold: the cases of bench/hostile/README.md,
// one after another. At each mark the page reports to the site and waits until the
// driver has read the shell's memory (it then serves /m/<seq>.json), so
// every figure is taken while the page does nothing. Answers the driver
// prints (an image call's id or refusal text) travel with the marks.
'use strict';

const bridge = window.__ORRERY__;
const invoke = bridge.invoke;
// A 64 Mpx (8192×8192) PNG of one grey, made by the driver: 65 KB that
// decode to 256 MiB of RGBA.
const bigPng = '/big.png';
const bigSide = 8192;

let seq = 0;

function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

async function mark(label, extra = {}) {
    const n = ++seq;
    if (!(await report({ kind: 'mark', seq: n, label, ...extra }))) {
        throw new Error('the site did not take the report of ' + label);
    }
    for (;;) {
        const response = await fetch('/m/' + n + '.json', { cache: 'no-store' });
        if (response.ok) return;
        await sleep(100);
    }
}

// {value} or {error: the refusal's text}.
function settle(promise) {
    return promise.then(
        (value) => ({ value }),
        (error) => ({ error: String(error) }),
    );
}

async function closeAll(rids) {
    for (let i = 0; i < rids.length; i += 500) {
        await Promise.all(
            rids.slice(i, i + 500).map((rid) => invoke('plugin:resources|close', { rid })),
        );
    }
}

// `count` resources made by `make(i)` (a promise of a resource id, or of
// [rid, id]), 500 calls in flight at a time.
async function makeMany(count, make) {
    const rids = [];
    for (let i = 0; i < count; i += 500) {
        const batch = [];
        for (let j = i; j < Math.min(count, i + 500); ++j) batch.push(make(j));
        for (const made of await Promise.all(batch)) rids.push(Array.isArray(made) ? made[0] : made);
    }
    return rids;
}

// 1. The same PNG decoded again and again: images are held until the web
// view's bound refuses more; calls past it must be refused, not held.
async function fromBytes(png, calls) {
    await mark('from_bytes:before', { png_bytes: png.byteLength });
    const rids = [];
    for (let i = 1; i <= calls; ++i) {
        const answer = await settle(invoke('plugin:image|from_bytes', { bytes: png }));
        if ('value' in answer) rids.push(answer.value);
        await mark('from_bytes:' + i, { answer });
    }
    if (rids.length === 0) throw new Error('from_bytes made no image');
    const size = await invoke('plugin:image|size', { rid: rids[0] });
    if (size.width !== bigSide || size.height !== bigSide) throw new Error('from_bytes: wrong size');
    await closeAll(rids);
    await mark('from_bytes:closed');
}

// 2. Six icon items on one large image, installed as the application menu.
async function iconItems(png) {
    await mark('icons:start');
    const icon = await invoke('plugin:image|from_bytes', { bytes: png });
    await mark('icons:before');
    const handler = bridge.callback(() => {});
    const items = [];
    for (let i = 0; i < 6; ++i) {
        const [rid] = await invoke('plugin:menu|new', {
            kind: 'Icon',
            handler,
            options: { text: 'Icon ' + i, icon },
        });
        items.push(rid);
    }
    await mark('icons:made');
    const [sub] = await invoke('plugin:menu|new', { kind: 'Submenu', options: { text: 'Icons', items } });
    const [bar] = await invoke('plugin:menu|new', { kind: 'Menu', options: { items: [sub] } });
    await invoke('plugin:menu|set_as_app_menu', { rid: bar });
    await mark('icons:installed');
    await closeAll([...items, sub, bar, icon]);
    bridge.unregisterCallback(handler);
    await mark('icons:closed');
    // The installed menu shows until another is installed.
    const [fallback] = await invoke('plugin:menu|create_default', {});
    await invoke('plugin:menu|set_as_app_menu', { rid: fallback });
    await invoke('plugin:resources|close', { rid: fallback });
    await mark('icons:replaced');
}

// 2b. Icon items that outlive their images: each round decodes the image,
// makes an item on it and closes the image, so the web view's images hold
// nothing while the items still show (and hold) their pixels. Those pixels
// stay counted against the web view's image bound, so a round past it is
// refused; each round's answer travels with the mark.
async function orphanIcons(png, rounds) {
    await mark('orphans:before');
    const items = [];
    const answers = [];
    for (let i = 0; i < rounds; ++i) {
        const answer = await settle(invoke('plugin:image|from_bytes', { bytes: png }));
        answers.push(answer);
        if (!('value' in answer)) continue;
        const [rid] = await invoke('plugin:menu|new', {
            kind: 'Icon',
            options: { text: 'Orphan ' + i, icon: answer.value },
        });
        items.push(rid);
        await invoke('plugin:resources|close', { rid: answer.value });
    }
    await mark('orphans:made', { answers });
    await closeAll(items);
    await mark('orphans:closed');
}

// 3. One large event heard by many listeners, until every one has it.
async function bigEvent(bytes, listeners) {
    const payload = 'x'.repeat(bytes);
    let heard = 0;
    let wake = null;
    const unlisten = [];
    for (let i = 0; i < listeners; ++i) {
        unlisten.push(
            await bridge.listen('hostile-big', (event) => {
                if (event.payload.length !== bytes) throw new Error('emit: wrong payload');
                if (++heard === listeners) wake();
            }),
        );
    }
    // Twice: what stays after the first is either held or kept by the
    // allocator for reuse, which the second tells apart.
    for (const round of ['', ':again']) {
        await mark('emit:before' + round);
        heard = 0;
        const all = new Promise((resolve) => {
            wake = resolve;
        });
        await bridge.emit('hostile-big', payload);
        await Promise.race([
            all,
            sleep(300000).then(() => {
                throw new Error('only ' + heard + ' of ' + listeners + ' listeners heard the event');
            }),
        ]);
        await mark('emit:delivered' + round, { heard });
    }
    for (const u of unlisten) await u();
    await mark('emit:unlistened');
}

// 4. Many small resources made, held, and closed.
// Three times each: what stays after the first round is either held or kept
// by the allocator for reuse; only a leak grows in every round.
const smallRounds = ['', ':again', ':third'];

async function manySmall(count) {
    for (const round of smallRounds) {
        await mark('items:before' + round);
        const items = await makeMany(count, (i) =>
            invoke('plugin:menu|new', { kind: 'MenuItem', options: { text: 'Item ' + i } }),
        );
        await mark('items:held' + round);
        await closeAll(items);
        await mark('items:closed' + round);
    }
    const pixels = new Uint8Array(16 * 16 * 4);
    for (let i = 0; i < pixels.length; ++i) pixels[i] = i & 255;
    for (const round of smallRounds) {
        await mark('images:before' + round);
        const images = await makeMany(count, () =>
            invoke('plugin:image|new', { rgba: pixels, width: 16, height: 16 }),
        );
        await mark('images:held' + round);
        await closeAll(images);
        await mark('images:closed' + round);
    }
}

async function main() {
    const query = new URLSearchParams(location.search);
    const calls = Number(query.get('calls') || 10);
    await mark('start');
    const png = await (await fetch(bigPng)).arrayBuffer();
    await fromBytes(png, calls);
    await iconItems(png);
    await orphanIcons(png, 4);
    await bigEvent(10 * 1024 * 1024, 40);
    await manySmall(20000);
    await sleep(3000);
    await mark('end');
    await report({ kind: 'done' });
}

main().catch((error) => report({ kind: 'failed', error: String(error && error.stack ? error.stack : error) }));
