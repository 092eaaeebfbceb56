// The browser board's cost and latency, in Debian's headless Chromium:
//
//   node web_bench.mjs --sim tdr71x-sim --image slcd_low_power.elf --modules NODE_MODULES [--rounds 5] [--cycles 15]
//
// 1. Host CPU while the device sleeps in VLLS3 (the '9' cycle, real time),
//    over 6 s of the 9 s asleep, in three set-ups, alternating each round:
//    tdr71x-sim alone, with --web and no tab open, with --web and one tab
//    (and that tab's Chromium processes, apart).
// 2. Latency of glass changes in real-time mode: from the model's change
//    (the host's clock, in the message) to the page's WebSocket handler and
//    to the next frame on the screen, over CYCLES cycles typed with '1'.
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
        rounds: { type: 'string', default: '5' },
        cycles: { type: 'string', default: '15' },
    },
});
const { chromium } = createRequire(path.resolve(args.modules, 'package.json'))('playwright-core');
const chromiumPath = execFileSync('sh', ['-c', 'command -v chromium']).toString().trim();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// CPU seconds of a process, all its threads, from the scheduler's nanosecond counts in /proc.
function cpuOf(pid) {
    let sum = 0;
    try {
        for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
            try {
                sum += Number(fs.readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]) / 1e9;
            } catch {
                // a thread that ended
            }
        }
    } catch {
        // gone
    }
    return sum;
}
// CPU seconds of every process whose command line names `marker` (a browser's profile).
function cpuOfAll(marker) {
    let sum = 0;
    for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
        try {
            if (fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(marker)) sum += cpuOf(pid);
        } catch {
            // gone
        }
    }
    return sum;
}

function startSim(extra) {
    const sim = spawn(args.sim, ['--speed', 'realtime', ...extra, args.image], { stdio: ['ignore', 'pipe', 'pipe'] });
    sim.err = '';
    sim.out = '';
    sim.stderr.on('data', (d) => (sim.err += d));
    sim.stdout.on('data', (d) => (sim.out += d));
    return sim;
}
async function waitText(sim, pattern, ms = 20000) {
    const until = Date.now() + ms;
    while (!pattern.test(sim.err)) {
        if (Date.now() > until) throw new Error(`no ${pattern} from tdr71x-sim: ${sim.err}`);
        await sleep(5);
    }
    return pattern.exec(sim.err);
}
async function stop(sim) {
    sim.kill('SIGTERM');
    await new Promise((r) => (sim.exitCode !== null ? r() : sim.on('exit', r)));
}

async function launch() {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tdr71x-bench-chromium-'));
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: chromiumPath,
        headless: true,
        chromiumSandbox: process.getuid?.() !== 0,
        args: ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
            '--disable-component-update', '--disable-sync', '--disable-quic'],
        viewport: { width: 1360, height: 1010 },
    });
    return { context, profile };
}

// CPU share of one core while asleep, for one set-up.
async function asleep(setup, browser) {
    const sim = startSim(setup === 'alone' ? ['--input', '9'] : ['--web', '0', '--input', '9']);
    let page = null;
    if (setup === 'tab') {
        const url = (await waitText(sim, /web: the board at (\S+)/))[1];
        page = await browser.context.newPage();
        await page.goto(url);
    }
    await waitText(sim, /VLLS3, the alarm in/);
    await sleep(1000);
    const wall0 = performance.now();
    const sim0 = cpuOf(sim.pid);
    const tab0 = page ? cpuOfAll(browser.profile) : 0;
    await sleep(6000);
    const wall = (performance.now() - wall0) / 1000;
    const result = { sim: (cpuOf(sim.pid) - sim0) / wall, tab: page ? (cpuOfAll(browser.profile) - tab0) / wall : null };
    if (/reset \(wakeup\)/.test(sim.err)) throw new Error('the device woke up during the measurement');
    if (page) await page.close();
    await stop(sim);
    return result;
}

const stats = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return { min: s[0], median: s[Math.floor(s.length / 2)], max: s[s.length - 1], n: s.length };
};
const pct = (x) => `${(100 * x).toFixed(3)} %`;
const ms = (x) => `${x.toFixed(1)} ms`;
const line = (what, st, f) => console.log(`  ${what.padEnd(44)} min ${f(st.min).padStart(9)}  median ${f(st.median).padStart(9)}  max ${f(st.max).padStart(9)}  (${st.n})`);

const browser = await launch();
try {
    console.log(`host CPU while the device sleeps in VLLS3 (share of one core, over 6 s, ${args.rounds} rounds)`);
    const setups = ['alone', 'web', 'tab'];
    const samples = { alone: [], web: [], tab: [], browser: [] };
    for (let round = 0; round < Number(args.rounds); ++round) {
        const order = round % 2 ? [...setups].reverse() : setups;
        for (const setup of order) {
            const r = await asleep(setup, browser);
            samples[setup].push(r.sim);
            if (r.tab !== null) samples.browser.push(r.tab);
        }
    }
    line('tdr71x-sim alone', stats(samples.alone), pct);
    line('tdr71x-sim --web, no tab open', stats(samples.web), pct);
    line('tdr71x-sim --web, one tab open', stats(samples.tab), pct);
    line('  that tab: the Chromium processes', stats(samples.browser), pct);

    console.log(`\nglass changes in real time, from the model to the page (${args.cycles} cycles with '1')`);
    const sim = startSim(['--web', '0']);
    const url = (await waitText(sim, /web: the board at (\S+)/))[1];
    const page = await browser.context.newPage();
    await page.goto(url);
    for (let cycle = 0; cycle < Number(args.cycles); ++cycle) {
        const count = (text, pattern) => (text.match(pattern) || []).length;
        const asleep = count(sim.err, /VLLS3, the alarm in/g);
        while (count(sim.out, /input a number to show in SLCD:/g) <= cycle) await sleep(10);
        await page.click('#terminal');
        await page.keyboard.type('1');
        while (count(sim.err, /VLLS3, the alarm in/g) === asleep) await sleep(10);
    }
    await sleep(300);
    const latencies = await page.evaluate(() => window.boardLatencies || []);
    line('to the page (the WebSocket message handled)', stats(latencies.map((l) => l.arrived)), ms);
    line('to the screen (the next frame after it)', stats(latencies.map((l) => l.painted)), ms);
    await page.close();
    await stop(sim);
} finally {
    await browser.context.close();
    fs.rmSync(browser.profile, { recursive: true, force: true });
}
