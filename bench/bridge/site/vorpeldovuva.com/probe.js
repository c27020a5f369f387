// Asks each transport which caller it reports, from the top page, from frames
// of every kind, from a stale reference into a frame that has navigated away,
// with a wrong key, and from pages that have started to navigate away. The program prints one
// line per call it receives: what the engine said about the caller, what the
// web view's URI was at that moment, and what the page expected.
'use strict';

const invoke = window.__ORRERY__.invoke;

function withTimeout(promise, ms = 3000) {
    const timeout = new Promise((_, reject) =>
        setTimeout(() => reject(new Error(`no answer within ${ms / 1000} s`)), ms));
    return Promise.race([promise, timeout]);
}

async function outcomeOf(promise) {
    try {
        await withTimeout(promise);
        return 'answered';
    } catch (error) {
        return `rejected: ${error.message}`;
    }
}

function note(label, outcome) {
    return invoke('probe.outcome', { label, outcome });
}

// Resolves with the outcome a frame posts for `label`.
function frameOutcome(label) {
    return withTimeout(new Promise((resolve) => {
        addEventListener('message', function listener(event) {
            if (event.data && event.data.probe === label) {
                removeEventListener('message', listener);
                resolve(event.data.outcome);
            }
        });
    }), 5000).catch((error) => `no report: ${error.message}`);
}

function addFrame(label, attributes) {
    const frame = document.createElement('iframe');
    frame.name = label;
    for (const [name, value] of Object.entries(attributes)) frame.setAttribute(name, value);
    document.body.append(frame);
    return frame;
}

async function frameProbe(label, attributes) {
    const outcome = frameOutcome(label);
    addFrame(label, attributes);
    await note(label, await outcome);
}

function loaded(frame) {
    return new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
}

async function main() {
    await note('top', await outcomeOf(invoke('probe.call', { label: 'top', expect: location.href })));

    const frameSource = await (await fetch('/frame.html')).text();
    await frameProbe('same-origin', { src: '/frame.html' });
    await frameProbe('same-site', { src: 'https://www.vorpeldovuva.com/frame.html' });
    await frameProbe('cross-site', { src: 'https://elsewhere.test/frame.html' });
    await frameProbe('site-inside-foreign', { src: 'https://elsewhere.test/nest.html' });
    await frameProbe('sandboxed', { src: '/frame.html', sandbox: 'allow-scripts' });
    await frameProbe('srcdoc', { srcdoc: frameSource });
    await frameProbe('data-url', { src: `data:text/html,${encodeURIComponent(frameSource)}` });
    // A foreign frame that navigates itself to the site and calls until its
    // document goes; the site's frame.html then calls under this label.
    await frameProbe('site-after-foreign', { src: 'https://elsewhere.test/leave.html' });

    // A frame whose document the top page writes itself, calling through the
    // frame's bridge from the top page's script.
    const blank = addFrame('about-blank', {});
    const blankBridge = blank.contentWindow.__ORRERY__;
    await note('about-blank', blankBridge
        ? await outcomeOf(blankBridge.invoke('probe.call', { label: 'about-blank', expect: 'about:blank' }))
        : 'no bridge in this frame');

    // A reference to a frame's invoke kept after the frame navigated to
    // another site: the caller is a document that is no longer shown.
    const staleOutcome = frameOutcome('stale');
    const stale = addFrame('stale', { src: '/frame.html' });
    await staleOutcome;
    const saved = stale.contentWindow.__ORRERY__.invoke;
    const navigated = loaded(stale);
    stale.src = 'https://elsewhere.test/frame.html';
    await navigated;
    await note('stale-reference', await outcomeOf(saved('probe.call', {
        label: 'stale-reference',
        expect: 'https://vorpeldovuva.com/frame.html (the old document) or a refusal',
    })));

    // Calls that do not come through the bridge script and so lack the key.
    const wrongKey = '0'.repeat(32);
    const handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers && handlers.orrery) {
        await note('wrong-key-message', await outcomeOf(handlers.orrery.postMessage({
            key: wrongKey, identifier: 'probe.call',
            json: JSON.stringify({ label: 'wrong-key-message', expect: 'dropped' }),
        })));
    }
    await note('wrong-key-fetch', await outcomeOf(fetch('orrery://invoke/probe.call', {
        method: 'POST',
        headers: { 'X-Orrery-Key': wrongKey },
        body: JSON.stringify({ label: 'wrong-key-fetch', expect: 'dropped' }),
    })));

    // Does the source text of invoke show the key?
    await invoke('probe.source', { source: String(invoke) });

    history.pushState(null, '', '/pushed-state');
    await note('after-pushState', await outcomeOf(invoke('probe.call', { label: 'after-pushState', expect: location.href })));
    history.replaceState(null, '', '/probe.html');

    // A call whose answer comes late, made just before the top page navigates
    // away, and calls made after the navigation started, until this document
    // goes: all of them are this page's.
    invoke('probe.slow', { label: 'before-navigation', expect: location.href });
    location.href = '/after.html';
    for (let i = 0; i < 1000; ++i) {
        try {
            await invoke('probe.call', { label: 'during-navigation', expect: location.href });
        } catch (error) {
            break;
        }
    }
}

main().catch((error) => invoke('bench.fail', { message: `probe: ${error}` }));
