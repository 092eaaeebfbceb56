// The browser board's page over a long run: its memory, and what it holds,
// sampled in Debian's headless Chromium while the board runs wake cycle after
// wake cycle at a speed the page sets (100x by default), a digit typed at
// every prompt.
//
//   node web_memory_bench.mjs --sim tdr71x-sim --image slcd_low_power.elf --modules NODE_MODULES
//        [--minutes 60] [--speed 100] [--every 60]
//
// Each sample, after a garbage collection: the tab's JavaScript heap and DOM
// nodes (the DevTools protocol's Performance metrics), the renderer's
// resident memory, the cycles table's rows and the page's trace (points,
// cycles; when the page exposes them), the virtual time and tdr71x-sim's own
// resident memory. At the end: the first sample after the first minute
// against the last, and the growth per hour.
import { createRequire } from 'node:module';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

const { values: args } = parseArgs({
    options: {
        sim: { type: 'string' },
        image: { type: 'string' },
        modules: { type: 'string' },
        minutes: { type: 'string', default: '60' },
        speed: { type: 'string', default: '100' },
        every: { type: 'string', default: '60' },
    },
});
for (const name of ['sim', 'image', 'modules']) {
    if (!args[name]) {
        console.error(`web_memory_bench: --${name} is missing`);
        process.exit(2);
    }
}
const { chromium } = createRequire(path.resolve(args.modules, 'package.json'))('playwright-core');
const chromiumPath = execFileSync('sh', ['-c', 'command -v chromium']).toString().trim();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Resident memory of a process in MiB, from /proc.
function rssOf(pid) {
    try {
        const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
        return m ? Number(m[1]) / 1024 : 0;
    } catch {
        return 0;
    }
}
// Of every renderer process of the browser whose profile is `marker`.
function rendererRss(marker) {
    let sum = 0;
    for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
        try {
            const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
            if (cmd.includes(marker) && cmd.includes('--type=renderer')) sum += rssOf(pid);
        } catch {
            // gone
        }
    }
    return sum;
}

// The board, its standard input fed with digits as fast as it takes them:
// each is typed at the next prompt.
const sim = spawn(args.sim, ['--web', '0', args.image], { stdio: ['pipe', 'ignore', 'pipe'] });
let simErr = '';
const url = await new Promise((resolve, reject) => {
    sim.stderr.on('data', (d) => {
        simErr += d;
        if (simErr.length > 1 << 20) simErr = simErr.slice(-65536);
        const m = /web: the board at (http:\/\/127\.0\.0\.1:\d+\/)/.exec(simErr);
        if (m) resolve(m[1]);
    });
    sim.on('exit', (code) => reject(new Error(`tdr71x-sim ended (${code}): ${simErr.slice(-2000)}`)));
});
const digits = Buffer.from('1'.repeat(4096));
const feed = () => {
    while (sim.stdin.write(digits)) {
        // until the pipe is full
    }
};
sim.stdin.on('drain', feed);
sim.stdin.on('error', () => {});
feed();

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tdr71x-memory-'));
const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0,
    args: ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update'],
    viewport: { width: 1360, height: 1010 },
});
const page = await context.newPage();
await page.goto(url);
await page.waitForFunction(() => document.getElementById('link').dataset.state === 'live');
await page.selectOption('#speed', args.speed);
const cdp = await context.newCDPSession(page);
await cdp.send('Performance.enable');

async function sampleAt(minute) {
    await cdp.send('HeapProfiler.collectGarbage');
    const { metrics } = await cdp.send('Performance.getMetrics');
    const metric = (name) => metrics.find((m) => m.name === name)?.value ?? NaN;
    const held = await page.evaluate(() => ({
        rows: document.querySelectorAll('#cycles tr').length,
        points: window.boardTrace ? window.boardTrace.points.length : null,
        cycles: window.boardTrace ? window.boardTrace.cycles.length : null,
        time: document.getElementById('time').textContent,
    }));
    return {
        minute,
        heapMiB: metric('JSHeapUsedSize') / (1 << 20),
        nodes: metric('Nodes'),
        rendererMiB: rendererRss(profile),
        simMiB: rssOf(sim.pid),
        ...held,
    };
}

const samples = [];
const minutes = Number(args.minutes);
const everyMs = Number(args.every) * 1000;
const start = Date.now();
console.log('minute  JS heap MiB  DOM nodes  renderer MiB  cycle rows  trace points  trace cycles  virtual time       tdr71x-sim MiB');
for (;;) {
    const s = await sampleAt((Date.now() - start) / 60000);
    samples.push(s);
    console.log(`${s.minute.toFixed(1).padStart(6)}  ${s.heapMiB.toFixed(1).padStart(11)}  ${String(s.nodes).padStart(9)}  ` +
                `${s.rendererMiB.toFixed(1).padStart(12)}  ${String(s.rows).padStart(10)}  ${String(s.points).padStart(12)}  ` +
                `${String(s.cycles).padStart(12)}  ${s.time.padStart(17)}  ${s.simMiB.toFixed(1).padStart(14)}`);
    if (Date.now() - start >= minutes * 60000 || sim.exitCode !== null) break;
    await sleep(Math.min(everyMs, start + minutes * 60000 - Date.now() + 100));
}
const first = samples.find((s) => s.minute >= 1) ?? samples[0];
const last = samples[samples.length - 1];
const hours = Math.max(last.minute - first.minute, 1e-9) / 60;
for (const [what, key] of [['JS heap', 'heapMiB'], ['renderer', 'rendererMiB'], ['tdr71x-sim', 'simMiB']])
    console.log(`${what}: ${first[key].toFixed(1)} MiB at minute ${first.minute.toFixed(1)}, ${last[key].toFixed(1)} MiB at minute ` +
                `${last.minute.toFixed(1)}: ${((last[key] - first[key]) / hours).toFixed(1)} MiB an hour`);
console.log(`DOM nodes: ${first.nodes} then ${last.nodes}; the virtual time ${last.time}`);
await context.close();
fs.rmSync(profile, { recursive: true, force: true });
sim.kill('SIGTERM');
