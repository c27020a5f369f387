// Runs the loops of the bridge transport benchmark through
// window.__ORRERY__.invoke and hands the page-side figures to the program
// through the same bridge. The program times the sequential calls itself
// (their arrival times); the page times the bursts and the byte transfers.
'use strict';

const MiB = 1024 * 1024;
const bridge = window.__ORRERY__;
const invoke = (identifier, args) => bridge.invoke(identifier, args);

function pattern(size) {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; ++i) bytes[i] = (i * 7 + 3) & 255;
    return bytes;
}

function matchesPattern(buffer) {
    const bytes = new Uint8Array(buffer);
    for (let i = 0; i < bytes.length; ++i) {
        if (bytes[i] !== ((i * 7 + 3) & 255)) return false;
    }
    return true;
}

// The smallest step of performance.now() seen in a busy loop, in µs.
function timerResolution() {
    let smallest = Infinity;
    for (let i = 0; i < 50; ++i) {
        const start = performance.now();
        let next = start;
        while (next === start) next = performance.now();
        smallest = Math.min(smallest, next - start);
    }
    return smallest * 1000;
}

async function sequential(identifier, count) {
    for (let i = 0; i < count; ++i) {
        const answer = await invoke(identifier, {});
        if (answer !== 'ok') throw new Error(`${identifier} answered ${JSON.stringify(answer)}`);
    }
}

async function burst(count) {
    const start = performance.now();
    const calls = [];
    for (let i = 0; i < count; ++i) calls.push(invoke('bench.burst', {}));
    const answers = await Promise.all(calls);
    const seconds = (performance.now() - start) / 1000;
    if (!answers.every((answer) => answer === 'ok')) throw new Error('a burst call answered wrongly');
    return count / seconds;
}

// MB/s (10^6 bytes) over `count` calls that each carry `size` bytes one way.
async function transfer(count, size, call) {
    const start = performance.now();
    for (let i = 0; i < count; ++i) await call();
    const seconds = (performance.now() - start) / 1000;
    return (count * size) / 1e6 / seconds;
}

// Resident memory over many calls in a row, in a run of its own: the
// program reads it after the warm-up, after every quarter of the calls, and
// once more after a pause (for what a collection gave back).
async function memory(config) {
    await sequential('bench.warm', config.warmup);
    await invoke('bench.memory', { calls: 0 });
    let done = 0;
    for (const quarter of [1, 2, 3, 4]) {
        const target = Math.round((config.memory_calls * quarter) / 4);
        await sequential('bench.echo', target - done);
        done = target;
        await invoke('bench.memory', { calls: done });
    }
    await new Promise((resolve) => setTimeout(resolve, 2000));
    await invoke('bench.memory', { calls: done, settled: true });
}

// The step under way, named in a failure's report.
let step = 'start';

async function main() {
    step = 'config';
    const config = await invoke('bench.config', {});
    if (config.memory_calls > 0) {
        step = 'memory';
        await memory(config);
        await invoke('bench.done', {});
        return;
    }
    const report = { timer_resolution_us: timerResolution() };

    step = 'sequential';
    await sequential('bench.warm', config.warmup);
    const start = performance.now();
    await sequential('bench.seq', config.sequential);
    report.sequential_page_mean_us = ((performance.now() - start) * 1000) / config.sequential;

    step = 'burst';
    await burst(config.burst);
    report.burst_calls_per_s = [];
    for (let round = 0; round < config.burst_rounds; ++round) {
        report.burst_calls_per_s.push(await burst(config.burst));
    }

    step = 'bytes in';
    const size = config.bytes_size;
    const argument = pattern(size).buffer;
    if ((await invoke('bench.bytes_check', argument)) !== 'ok') throw new Error('bytes_check');
    await transfer(2, size, () => invoke('bench.bytes_in', argument));
    report.bytes_in_mb_per_s = await transfer(config.bytes_calls, size, async () => {
        if ((await invoke('bench.bytes_in', argument)) !== 'ok') throw new Error('bytes_in');
    });

    step = 'bytes out';
    const first = await invoke('bench.bytes_out', {});
    if (!(first instanceof ArrayBuffer) || first.byteLength !== size || !matchesPattern(first)) {
        throw new Error('bytes_out: the result is not the expected ArrayBuffer');
    }
    await transfer(2, size, () => invoke('bench.bytes_out', {}));
    report.bytes_out_mb_per_s = await transfer(config.bytes_calls, size, async () => {
        const result = await invoke('bench.bytes_out', {});
        if (result.byteLength !== size) throw new Error('bytes_out');
    });

    step = 'report';
    await invoke('bench.report', report);
    await invoke('bench.done', {});
}

if (!bridge) {
    document.title = 'no bridge';
} else {
    main().catch((error) => invoke('bench.fail', { message: `${step}: ${error}` }));
}
