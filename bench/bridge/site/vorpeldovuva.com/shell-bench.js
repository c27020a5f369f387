// Times the shell's command bridge from the page with the call the floor
// program (bare_bridge) answers without any framework: one trivial,
// admitted call. With {"memory": N} in /mode.json (the runner writes it) it
// instead makes N calls in a row, reporting before and after so the runner
// can read the processes' memory meanwhile (after each quarter too).
'use strict';

const invoke = window.__ORRERY__.invoke;
const id = 'plugin:app|version';

async function sequential(count) {
    for (let i = 0; i < count; ++i) {
        if ((await invoke(id)) !== '0.1.0') throw new Error('wrong answer');
    }
}

async function burst(count) {
    const start = performance.now();
    const calls = [];
    for (let i = 0; i < count; ++i) calls.push(invoke(id));
    await Promise.all(calls);
    return count / ((performance.now() - start) / 1000);
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function main() {
    const mode = await fetch('/mode.json').then((r) => (r.ok ? r.json() : {}), () => ({}));
    const memory = Number(mode.memory || 0);
    await sequential(500);
    if (memory > 0) {
        await report({ kind: 'phase', phase: 'warm' });
        await pause(3000);
        // Four quarters, each followed by a pause in which the runner reads
        // the processes' memory.
        for (let quarter = 1; quarter <= 4; ++quarter) {
            await sequential(Math.floor(memory / 4));
            await report({ kind: 'phase', phase: 'quarter' + quarter });
            await pause(1000);
        }
        await pause(2000);
        await report({ kind: 'phase', phase: 'done', calls: memory });
        return;
    }
    const start = performance.now();
    await sequential(5000);
    const mean = ((performance.now() - start) * 1000) / 5000;
    await burst(10000);
    const bursts = [];
    for (let round = 0; round < 3; ++round) bursts.push(await burst(10000));
    await report({ kind: 'figures', sequential_page_mean_us: mean, burst_calls_per_s: bursts });
}

main().catch((error) => report({ kind: 'failed', error: String(error) }));
