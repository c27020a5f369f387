// One step of the soak run, on whichever host serves it. The run's state is
// the page's own address: ?step=N&plan=STEPS.CALLS.EVENTS.MENU.FOREIGN.RELOAD.LEAVE
// &home=HOST&away=HOST. With LEAVE 1, every other step leaves the images and
// menus it made to its document instead of closing them. A step on a trusted host checks that the device
// record arrived, listens to an event and emits EVENTS of it, makes CALLS
// bridge calls of mixed commands (JSON and byte answers, calls refused by
// the access policy or for their arguments), and every MENU-th step builds a
// menu bar, installs it and installs the default one again. On the foreign
// host it checks that no record arrived and that a call is refused. It
// reports what it did to the site, then goes on to the next step: another
// host, the foreign one every FOREIGN-th step, or a reload every RELOAD-th.
// A step that a content-process end cuts short is done again when the page
// is reloaded. Any surprise is reported as {k: 'failed'}.
'use strict';

(function () {
    const query = new URLSearchParams(location.search);
    const step = Number(query.get('step'));
    const [steps, callsPerStep, eventsPerStep, menuEvery, foreignEvery, reloadEvery, leave] = query
        .get('plan')
        .split('.')
        .map(Number);
    const home = query.get('home');
    const away = query.get('away');
    const trusted = [home, 'www.' + home, 'api.' + home];
    const bridge = window.__ORRERY__;

    function urlOf(host, next) {
        const q = new URLSearchParams(query);
        q.set('step', String(next));
        return 'https://' + host + '/soak.html?' + q.toString();
    }

    // The host of step `s`: the foreign one every foreignEvery-th step, the
    // trusted ones in turn otherwise.
    function hostOf(s) {
        if (s % foreignEvery === foreignEvery - 1) return away;
        return trusted[s % trusted.length];
    }

    function go(next) {
        if (next >= steps) {
            location.href = urlOf(home, next);
        } else if (next % reloadEvery === 0 && location.host !== away && hostOf(next) !== away) {
            // The same document address with the next step in it, loaded
            // again (a trusted page only: the foreign one is left).
            history.replaceState(null, '', urlOf(location.host, next));
            location.reload();
        } else {
            location.href = urlOf(hostOf(next), next);
        }
    }

    function sleep(ms) {
        return new Promise((resolve) => setTimeout(resolve, ms));
    }

    async function recordArrived() {
        for (let i = 0; i < 100; ++i) {
            if (typeof window.__VORPEL_DEVICE__ === 'object' && window.__VORPEL_DEVICE__ !== null) {
                return true;
            }
            await sleep(20);
        }
        return false;
    }

    // The calls of one step, in batches sent together. Each entry: the
    // command, its arguments, and whether it must be answered (true) or
    // refused (false); `check` looks at an answer.
    function mixedCalls(image) {
        return [
            ['plugin:app|version', {}, true, (v) => typeof v === 'string'],
            ['plugin:path|join', { paths: ['a', 'b', '../c'] }, true, (v) => v === 'a/c'],
            ['plugin:window|title', {}, true, (v) => typeof v === 'string'],
            [
                'plugin:image|rgba',
                { rid: image },
                true,
                (v) => v instanceof ArrayBuffer && v.byteLength === 256 && new Uint8Array(v)[5] === 5,
            ],
            ['plugin:app|name', {}, true, (v) => typeof v === 'string'],
            ['plugin:image|size', { rid: image }, true, (v) => v.width === 8 && v.height === 8],
            ['plugin:window|center', {}, false],
            ['plugin:path|join', { paths: 'not a list' }, false],
            ['plugin:app|version', {}, true, (v) => typeof v === 'string'],
            ['plugin:image|rgba', { rid: 4294967295 }, false],
        ];
    }

    async function calls(count, image) {
        const table = mixedCalls(image);
        let answered = 0;
        let refused = 0;
        const batch = 10;
        for (let done = 0; done < count; done += batch) {
            const round = [];
            for (let i = done; i < Math.min(count, done + batch); ++i) {
                const [command, args, answers, check] = table[(i + step) % table.length];
                round.push(
                    bridge.invoke(command, args).then(
                        (value) => {
                            if (!answers) throw new Error(command + ' answered, expected a refusal');
                            if (!check(value)) throw new Error(command + ': wrong answer');
                            ++answered;
                        },
                        (error) => {
                            if (answers) throw new Error(command + ' refused: ' + error);
                            if (typeof error !== 'string' || error === '') {
                                throw new Error(command + ': a refusal without a text');
                            }
                            ++refused;
                        },
                    ),
                );
            }
            await Promise.all(round);
        }
        return { answered, refused };
    }

    async function events(count) {
        let heard = 0;
        let wake = null;
        const unlisten = await bridge.listen('soak-tick', (event) => {
            if (event.payload.step !== step) return;
            ++heard;
            if (heard === count && wake) wake();
        });
        const arrived = new Promise((resolve) => {
            wake = resolve;
            if (heard === count) resolve();
        });
        const sent = [];
        for (let i = 0; i < count; ++i) sent.push(bridge.emit('soak-tick', { step, i }));
        await Promise.all(sent);
        await Promise.race([
            arrived,
            sleep(10000).then(() => {
                throw new Error('only ' + heard + ' of ' + count + ' events arrived');
            }),
        ]);
        // Every other step leaves its listener to go with the document.
        if (step % 2 === 0) await unlisten();
        return { heard, calls: count + 1 + (step % 2 === 0 ? 1 : 0) };
    }

    async function buildMenu() {
        const menu = (command, args) => bridge.invoke('plugin:menu|' + command, args);
        const handler = bridge.callback(() => {});
        const item = await menu('new', {
            kind: 'MenuItem',
            handler,
            options: { text: 'Item ' + step, accelerator: 'CmdOrCtrl+Shift+K' },
        });
        const check = await menu('new', {
            kind: 'Check',
            handler,
            options: { text: 'Checked', checked: step % 2 === 0 },
        });
        const sub = await menu('new', {
            kind: 'Submenu',
            handler,
            options: { text: 'Soak', items: [item[0], check[0], { kind: 'Predefined', item: 'Separator' }] },
        });
        const bar = await menu('new', {
            kind: 'Menu',
            options: { items: [sub[0], { kind: 'Submenu', text: 'Edit', items: [{ kind: 'Predefined', item: 'Copy' }] }] },
        });
        await menu('set_as_app_menu', { rid: bar[0] });
        const fallback = await menu('create_default', {});
        await menu('set_as_app_menu', { rid: fallback[0] });
        let made = 8;
        if (!leave || step % 2 === 0) {
            for (const rid of [item[0], check[0], sub[0], bar[0], fallback[0]]) {
                await bridge.invoke('plugin:resources|close', { rid });
                ++made;
            }
        }
        bridge.unregisterCallback(handler);
        return made;
    }

    async function trustedStep() {
        const record = await recordArrived();
        if (!record) throw new Error('no device record on ' + location.host);
        const pixels = new Uint8Array(256);
        for (let i = 0; i < pixels.length; ++i) pixels[i] = i;
        const image = await bridge.invoke('plugin:image|new', { rgba: pixels, width: 8, height: 8 });
        let made = 1;
        const heard = await events(eventsPerStep);
        made += heard.calls;
        const mixed = await calls(callsPerStep, image);
        made += mixed.answered + mixed.refused;
        let menus = 0;
        if (step % menuEvery === 0) {
            made += await buildMenu();
            menus = 1;
        }
        if (!leave || step % 2 === 0) {
            await bridge.invoke('plugin:resources|close', { rid: image });
            ++made;
        }
        return {
            k: 's',
            s: step,
            h: location.host,
            c: made,
            a: mixed.answered,
            x: mixed.refused,
            e: heard.heard,
            m: menus,
            r: true,
        };
    }

    async function foreignStep() {
        await sleep(100);
        const record =
            window.__VORPEL_DEVICE__ !== undefined || localStorage.getItem('vorpel_device_fingerprint') !== null;
        let refused = false;
        if (bridge) {
            await bridge.invoke('plugin:app|version', {}).then(
                () => {},
                () => {
                    refused = true;
                },
            );
        } else {
            refused = true;
        }
        if (record) throw new Error('the device record reached ' + location.host);
        if (!refused) throw new Error('a call from ' + location.host + ' was answered');
        return { k: 's', s: step, h: location.host, c: 1, a: 0, x: 1, e: 0, m: 0, r: false };
    }

    async function main() {
        if (step >= steps) {
            // The work is done: this page stays, and says so again after
            // every reload (a content-process end).
            const record = await recordArrived();
            await report({ k: 'idle', s: step, r: record });
            return;
        }
        const done = location.host === away ? await foreignStep() : await trustedStep();
        await report(done);
        go(step + 1);
    }

    main().catch((error) => report({ k: 'failed', s: step, h: location.host, error: String(error) }));
})();
