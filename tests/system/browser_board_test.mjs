// The browser board in a real browser: Debian's headless Chromium, driven by
// playwright-core, against tdr71x-sim --web on the flash image.
//
//   node browser_board_test.mjs --sim tdr71x-sim --image slcd_low_power.elf
//        --modules NODE_MODULES --out DIR
//
// Loads the page, types '7' into its console, sees the echo, the glass show
// 7777 (read from the SVG's lit segments), VLLS3 and RUN again after the
// wake-up, a second tab with the same board, pause and continue, malformed
// and oversized messages refused, and the reset button; keeps screenshots in
// DIR. Then the page beside --serial pty and --gdb on another board, and its
// limits: a run of many wake cycles at full speed to its end (a bounded
// table with the right totals, wake-up labels apart, the end said across the
// page), the console's rows through resizes, a phone's width, and a killed
// server. Exits 77 (skipped) when no chromium is on PATH.
import { createRequire } from 'node:module';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

const { values: args } = parseArgs({
    options: {
        sim: { type: 'string' },
        image: { type: 'string' },
        modules: { type: 'string' },
        out: { type: 'string' },
        'sim-args': { type: 'string', default: '' },
    },
});
for (const name of ['sim', 'image', 'modules', 'out']) {
    if (!args[name]) {
        console.error(`browser_board_test: --${name} is missing`);
        process.exit(2);
    }
}

function onPath(name) {
    for (const dir of (process.env.PATH || '').split(path.delimiter)) {
        const candidate = path.join(dir, name);
        try {
            fs.accessSync(candidate, fs.constants.X_OK);
            return candidate;
        } catch {
            // not here
        }
    }
    return null;
}

const chromiumPath = onPath('chromium');
if (!chromiumPath) {
    console.log('SKIPPED: no chromium on PATH (Debian package chromium; ./setup.sh installs it)');
    process.exit(77);
}
const { chromium } = createRequire(path.resolve(args.modules, 'package.json'))('playwright-core');

let failures = 0;
let checks = 0;
function check(ok, what) {
    ++checks;
    if (ok) {
        console.log(`ok: ${what}`);
    } else {
        ++failures;
        console.log(`FAILED: ${what}`);
    }
}

async function waitFor(what, predicate, timeoutMs) {
    const until = Date.now() + timeoutMs;
    let last;
    for (;;) {
        last = await predicate();
        if (last) {
            check(true, what);
            return last;
        }
        if (Date.now() > until) {
            check(false, `${what} (not within ${timeoutMs} ms)`);
            return null;
        }
        await new Promise((r) => setTimeout(r, 50));
    }
}

// ---- The board.
// tdr71x-sim --web 0 with `extra` before the image: the process, its page's
// address, and what it wrote on standard error so far (err()).
async function startBoard(extra) {
    const proc = spawn(args.sim, ['--web', '0', ...extra, args.image], { stdio: ['ignore', 'pipe', 'pipe'] });
    let err = '';
    proc.stdout.on('data', () => {});
    const address = await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no address from tdr71x-sim: ${err}`)), 20000);
        proc.stderr.on('data', (d) => {
            err += d;
            const m = /web: the board at (http:\/\/127\.0\.0\.1:\d+\/)/.exec(err);
            if (m) {
                clearTimeout(timer);
                resolve(m[1]);
            }
        });
        proc.on('exit', (code) => reject(new Error(`tdr71x-sim ended (${code}): ${err}`)));
    });
    return { proc, url: address, err: () => err };
}
const board = await startBoard(args['sim-args'].split(' ').filter(Boolean));
const { proc: sim, url } = board;
console.log(`board at ${url}`);

// ---- The browser: a fresh profile, nothing fetched from outside.
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tdr71x-chromium-'));
const asRoot = process.getuid?.() === 0;
const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    chromiumSandbox: !asRoot, // --no-sandbox only as root, where Chromium refuses its sandbox
    args: [
        '--headless',
        '--disable-gpu',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--disable-quic',
    ],
    viewport: { width: 1360, height: 1010 },
    deviceScaleFactor: 1,
});

const pageErrors = [];
async function openTab() {
    const page = await context.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('console', (m) => {
        if (m.type() === 'error') pageErrors.push(m.text());
    });
    await page.goto(url);
    return page;
}

// What the page shows, read from its DOM.
const consoleText = (page) => page.evaluate(() => [...document.querySelectorAll('.xterm-rows > div')].map((r) => r.textContent.trimEnd()).join('\n'));
const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
// The glass as four characters, from which of the SVG's segments are lit.
const glassText = (page) =>
    page.evaluate(() => {
        const bits = { a: 1, b: 2, c: 4, d: 8, e: 16, f: 32, g: 64, dp: 128 };
        const digits = [0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f];
        const lit = [0, 0, 0, 0];
        for (const el of document.querySelectorAll('#glass .seg[data-lit="true"]')) lit[Number(el.dataset.pos)] |= bits[el.dataset.seg];
        return lit
            .map((b) => {
                const seven = b & 0x7f;
                const d = digits.indexOf(seven);
                return (seven === 0 ? ' ' : d >= 0 ? String(d) : '?') + (b & 0x80 ? '.' : '');
            })
            .join('');
    });

// The same board with its console on a pseudo-terminal and the GDB stub
// listening: the page types into the pty's console and back, and a debugger
// that attaches stops the board for every front end, then lets it go.
async function besideOtherFrontEnds() {
    const other = spawn(args.sim, ['--web', '0', '--serial', 'pty', '--gdb', '0', args.image], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    other.stdout.on('data', (d) => (out += d));
    other.stderr.on('data', (d) => (out += d));
    try {
        const ready = async (re) => {
            const until = Date.now() + 15000;
            while (!re.test(out) && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
            return re.exec(out);
        };
        const pty = (await ready(/console on (\/dev\/pts\/\d+)/))?.[1];
        const webUrl = (await ready(/web: the board at (http:\/\/127\.0\.0\.1:\d+\/)/))?.[1];
        const gdbPort = (await ready(/gdb: listening on 127\.0\.0\.1:(\d+)/))?.[1];
        check(Boolean(pty && webUrl && gdbPort), `--web beside --serial pty and --gdb (${pty}, ${webUrl}, ${gdbPort})`);
        if (!pty || !webUrl || !gdbPort) return;
        const fd = fs.openSync(pty, fs.constants.O_RDWR | fs.constants.O_NOCTTY);
        let serial = '';
        // The stream closes the descriptor itself, once its read in the thread pool is done: closed
        // under it, the number would go to the next process's pipe, and that read would close it.
        const reader = fs.createReadStream(null, { fd, autoClose: true });
        reader.on('data', (d) => (serial += d));
        reader.on('error', () => {});
        const tab = await context.newPage();
        await tab.goto(webUrl);
        await waitFor('the pty shows the prompt', async () => serial.includes('input a number to show in SLCD:'), 15000);
        await waitFor('the page shows the prompt too', async () => (await consoleText(tab)).includes('input a number to show in SLCD:'), 5000);
        await tab.click('#terminal');
        await tab.keyboard.type('4');
        await waitFor('typed in the page, the echo comes on the pty', async () => /SLCD: \r\n4\r\n/.test(serial), 5000);
        await waitFor('and the glass shows 4444', async () => (await glassText(tab)) === '4444', 5000);

        const gdb = net.connect(Number(gdbPort), '127.0.0.1');
        let replies = '';
        gdb.on('data', (d) => (replies += d));
        await new Promise((r) => gdb.on('connect', r));
        gdb.write('$?#3f');
        await waitFor('the GDB stub answers with a stop', async () => /\$[ST][0-9a-f]{2}/.test(replies), 5000);
        await tab.waitForTimeout(700);  // the page runs the time on for at most 0.25 s without samples
        const held = await text(tab, 'time');
        await tab.waitForTimeout(600);
        check((await text(tab, 'time')) === held, `the page sees the board stopped by the debugger (${held})`);
        gdb.write('$D#44');
        await waitFor('the debugger detaches', async () => replies.includes('$OK#9a'), 5000);
        await waitFor('the board runs on in the page', async () => parseFloat(await text(tab, 'time')) > parseFloat(held) + 0.3, 5000);
        gdb.destroy();
        reader.destroy();
        await tab.close();
    } finally {
        other.kill('SIGTERM');
    }
}

// What the page holds stays bounded whatever the run's length: a run of more
// than a hundred wake cycles at full speed, its timeout amid them, its end
// said across the page and its totals right; the console's rows through
// resizes; the page in a phone's width; and a server that is killed, shown
// across the page.
async function limits() {
    // A board of its own with `extra`, and a page on it once it is live.
    const boardAndPage = async (extra, what) => {
        const b = await startBoard(extra);
        const p = await context.newPage();
        p.on('pageerror', (e) => pageErrors.push(String(e)));
        await p.goto(b.url);
        await waitFor(`${what}: the page connects`, async () => (await p.getAttribute('#link', 'data-state')) === 'live', 10000);
        return { board: b, page: p };
    };
    const report = path.join(args.out, 'limits_report.json');
    fs.rmSync(report, { force: true });
    const { page: tab } = await boardAndPage(['--input', '1'.repeat(600), '--timeout', '290s', '--report', report], 'a long run');
    await tab.selectOption('#speed', 'fast');
    const banner = await waitFor('the run\'s end is said across the page', async () => {
        const b = await tab.$('#banner');
        return b && (await b.isVisible()) && (await b.textContent()).includes('passed at 290.000 s') ? b.textContent() : null;
    }, 30000);
    console.log(`the banner: ${banner}`);
    await waitFor('the page dims at the end', async () => tab.evaluate(() => document.body.classList.contains('ended')), 5000);
    await waitFor('and says the server has gone', async () => (await text(tab, 'link-text')) === 'the run has ended' &&
        (await tab.getAttribute('#link', 'data-state')) === 'lost', 5000);
    await waitFor('the report is written', async () => fs.existsSync(report), 5000);
    const cycles = JSON.parse(fs.readFileSync(report, 'utf8')).energy.cycles;
    const rows = await tab.locator('#cycles tr').count();
    check(cycles.length > 100 && rows === 100, `the table keeps the last 100 of ${cycles.length} cycles (${rows} rows)`);
    const totals = await text(tab, 'cycle-totals');
    const charge = cycles.reduce((sum, c) => sum + c.charge_uc, 0) * 1e-6;
    const shown = /, ([\d.]+) (m|µ)?C in all/.exec(totals);
    const shownCharge = shown ? Number(shown[1]) * ({ m: 1e-3, µ: 1e-6 }[shown[2]] ?? 1) : NaN;
    check(totals.startsWith(`${cycles.length} completed`) && Math.abs(shownCharge - charge) <= 1e-3 * charge,
          `the totals count every cycle and its charge: "${totals}" against ${cycles.length} and ${charge.toFixed(4)} C in the report`);
    const held = await tab.evaluate(() => ({ points: boardTrace.points.length, cycles: boardTrace.cycles.length, labels: boardTrace.labels }));
    check(held.cycles <= 200, `the trace keeps a bounded window of cycles (${held.cycles})`);
    const apart = held.labels.every((a, i) => held.labels.every((b, j) => i === j || a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top));
    check(held.labels.length >= 2 && apart, `close wake-up labels are laid out apart: ${JSON.stringify(held.labels.map((l) => [l.text, Math.round(l.left), l.top]))}`);
    const clear = await tab.evaluate(() => [...document.querySelectorAll('#events li')].every((li) => li.children[0].getBoundingClientRect().right <= li.children[1].getBoundingClientRect().left));
    check(clear, 'each event\'s time stays clear of its text');
    await tab.screenshot({ path: path.join(args.out, 'browser_board_ended.png'), fullPage: true });

    const sizes = [];
    for (let i = 0; i < 40; ++i) {
        await tab.setViewportSize(i % 2 ? { width: 1360, height: 1010 } : { width: 900 + 10 * i, height: 600 + 5 * i });
        await tab.waitForTimeout(20);
        sizes.push(await tab.locator('.xterm-rows > div').count());
    }
    check(sizes.every((n) => n === 13), `the console keeps its 13 rows through 40 resizes (${[...new Set(sizes)]})`);

    await tab.setViewportSize({ width: 375, height: 812 });
    await tab.waitForTimeout(200);
    const fits = await tab.evaluate(() => ({
        page: document.documentElement.scrollWidth,
        widest: Math.max(...[...document.querySelectorAll('.card, header, .banner')].map((e) => e.getBoundingClientRect().right)),
    }));
    check(fits.page <= 375 && fits.widest <= 375, `a phone's width holds the page (${fits.page} px, the widest part to ${fits.widest} px)`);
    await tab.screenshot({ path: path.join(args.out, 'browser_board_narrow.png'), fullPage: true });
    await tab.close();

    // A board left at full speed runs to the longest a run may last: its
    // million seconds are laid out beside the events' texts.
    const { page: far } = await boardAndPage([], 'a board left running');
    await far.selectOption('#speed', 'fast');
    await waitFor('at a million seconds the run ends, and the page says why', async () =>
        (await text(far, 'banner')).includes('passed at 1000000.000 s of virtual time, the longest a run may last'), 30000);
    const farEvents = await far.evaluate(() => [...document.querySelectorAll('#events li')].map((li) => ({
        time: li.children[0].textContent,
        clear: li.children[0].getBoundingClientRect().right <= li.children[1].getBoundingClientRect().left,
    })));
    check(farEvents.some((e) => e.time === '1000000.000 s') && farEvents.every((e) => e.clear),
          `a time of a million seconds stays clear of its text (${JSON.stringify(farEvents.slice(-2))})`);
    await far.screenshot({ path: path.join(args.out, 'browser_board_longest.png'), fullPage: true });
    await far.close();

    const { board: doomed, page: lost } = await boardAndPage([], 'a board to be killed');
    doomed.proc.kill('SIGKILL');
    await waitFor('a killed server is shown across the page', async () =>
        lost.evaluate(() => document.body.classList.contains('lost') && !document.getElementById('banner').hidden &&
            document.getElementById('banner').textContent.includes('not answering')), 5000);
    await lost.screenshot({ path: path.join(args.out, 'browser_board_lost.png'), fullPage: true });
    await lost.close();
}

try {
    const page = await openTab();
    await waitFor('the page connects', async () => (await page.getAttribute('#link', 'data-state')) === 'live', 10000);
    check((await page.locator('#glass .seg').count()) === 32, 'the glass has 4 × 8 segments');
    await waitFor('the console shows the prompt', async () => (await consoleText(page)).includes('input a number to show in SLCD:'), 15000);
    check((await glassText(page)) === '    ', 'the glass is dark before a digit is typed');

    await page.click('#terminal');
    await page.keyboard.type('7');
    await waitFor('the console shows the echo of 7', async () => /input a number to show in SLCD:\s*\n7\s*$/m.test(await consoleText(page)), 5000);
    await waitFor('the glass shows 7777, read from its lit segments', async () => (await glassText(page)) === '7777', 5000);
    check((await text(page, 'glass-text')).includes('7777'), 'the glass caption says 7777');
    await waitFor('the power mode is VLLS3', async () => (await text(page, 'mode')) === 'VLLS3', 5000);
    const alarm = await waitFor('the alarm is due in about 7 s', async () => {
        const s = parseFloat(await text(page, 'alarm'));
        return s > 5 && s <= 7.01 ? s : null;
    }, 3000);
    console.log(`the alarm in ${alarm} s`);
    check(/µA$/.test(await text(page, 'current')), `the current asleep is in microamperes (${await text(page, 'current')})`);

    // A second tab sees the same board at once, the console's past included.
    const second = await openTab();
    await waitFor('a second tab shows the same glass', async () => (await glassText(second)) === '7777', 5000);
    await waitFor('the second tab has the console backlog', async () => (await consoleText(second)).includes('slcd low power example.'), 3000);
    check((await text(second, 'mode')) === 'VLLS3', 'the second tab shows VLLS3');

    // Pause and continue: the virtual time stands, then runs on. (A tab in
    // the background draws nothing: the first comes to the front again.)
    await page.bringToFront();
    await page.click('#pause');
    await waitFor('the pace shows paused', async () => (await text(page, 'pace')) === 'paused', 3000);
    await page.waitForTimeout(300);
    const pausedAt = await text(page, 'time');
    await page.waitForTimeout(800);
    const stillAt = await text(page, "time");
    check(stillAt === pausedAt, `the virtual time stands while paused (${pausedAt}, ${stillAt})`);
    check((await text(second, 'pace')) === 'paused', 'the other tab sees the pause');
    await page.click('#pause');
    await waitFor('the virtual time runs on after continue', async () => parseFloat(await text(page, 'time')) > parseFloat(pausedAt) + 0.3, 3000);

    // Messages the page would never send: refused, the board unharmed.
    const refused = await second.evaluate(
        () =>
            new Promise((resolve) => {
                const ws = new WebSocket(`ws://${location.host}/ws`);
                const replies = [];
                ws.onmessage = (e) => {
                    if (typeof e.data !== 'string') return;
                    const m = JSON.parse(e.data);
                    if (m.type === 'hello') {
                        ws.send('{"type": "input", "data": ');
                        ws.send('[1, 2, 3]');
                        ws.send('{"type": "launch"}');
                        ws.send('{"type": "speed", "speed": -4}');
                    } else if (m.type === 'error') {
                        replies.push(m.message);
                        if (replies.length === 4) ws.send('x'.repeat(100000));
                    }
                };
                ws.onclose = (e) => resolve({ replies, code: e.code });
            }),
    );
    check(refused.replies.length === 4, `four malformed messages get a reason each: ${JSON.stringify(refused.replies)}`);
    // 1009, or 1006 when the browser sees the connection reset while it still sends the rest.
    check([1009, 1006].includes(refused.code), `an oversized message ends that connection (${refused.code})`);
    check((await page.getAttribute('#link', 'data-state')) === 'live', 'the first tab stays connected');
    await second.close();

    await waitFor('after the wake-up the mode is RUN again', async () => (await text(page, 'mode')) === 'RUN', 12000);
    const events = await text(page, 'events');
    check(events.includes('reset (wakeup)'), 'the events list the wake-up reset');
    await waitFor('the wake cycle is listed with its charge', async () => /mC/.test(await text(page, 'cycles')), 3000);
    check((await glassText(page)) === '7777', 'the glass kept 7777 through the wake-up');

    // A second cycle, for the picture: the prompt again, '3', asleep.
    await waitFor('the prompt comes again', async () => ((await consoleText(page)).match(/input a number to show in SLCD:/g) || []).length >= 2, 8000);
    await page.click('#terminal');
    await page.keyboard.type('3');
    await waitFor('the glass shows 3333', async () => (await glassText(page)) === '3333', 5000);
    await waitFor('VLLS3 again', async () => (await text(page, 'mode')) === 'VLLS3', 5000);
    await page.waitForTimeout(1200);

    // A stretch of the trace, clicked: the oscillator wait of the first boot,
    // half a second in, drawn by main (the release image inlines the wait).
    const box = await page.locator('#trace').boundingBox();
    const now = parseFloat(await text(page, 'time'));
    const windowSeconds = 15;
    const x = 62 + ((0.5 - (now - windowSeconds)) / windowSeconds) * (box.width - 62 - 14);
    await page.mouse.click(box.x + x, box.y + box.height / 2);
    const drew = await waitFor('the panel names the functions that drew the stretch', async () => {
        const t = await text(page, 'drew');
        return /cycles/.test(t) && /main/.test(t) ? t : null;
    }, 5000);
    console.log(`the stretch clicked: ${drew}`);
    const share = parseFloat(drew.slice(drew.indexOf('main') + 4));
    check(share > 90, `main drew most of the oscillator wait (${share} %)`);
    check(/^0\.\d{3} s to 1\.0\d\d s/.test(drew), `the stretch is the wait, from the boot to about 1 s (${drew.slice(0, 40)})`);

    fs.mkdirSync(args.out, { recursive: true });
    await page.screenshot({ path: path.join(args.out, 'browser_board.png'), fullPage: true });
    check(fs.statSync(path.join(args.out, 'browser_board.png')).size > 10000, 'the screenshot is kept');

    // Who wrote a register: the panel lists RTC TAR's writes, with the store that made each.
    await page.selectOption('#writes-block', 'RTC');
    await page.selectOption('#writes-register', 'TAR');
    const writes = await waitFor('the register panel lists the writes of RTC TAR', async () => {
        const t = await text(page, 'writes');
        return /^RTC TAR \(0x4003D008\): written \d+ times/.test(t) && /str r\d, \[r\d, #8\]/.test(t) ? t : null;
    }, 5000);
    console.log(`the register panel: ${writes}`);

    // Back in time: a click on the event of the glass showing 7777 takes the
    // board back there, the console and the trace with it; then it runs on
    // from there (the '3' typed later is not typed again: another future).
    const traceBefore = await page.evaluate(() => boardTrace.points.length);
    await page.locator('#events li', { hasText: 'the glass shows "7777"' }).first().click();
    await waitFor('back at the event, the console ends at the first cycle\'s echo', async () => {
        const c = await consoleText(page);
        return (c.match(/input a number to show in SLCD:/g) || []).length === 1 && /\n7\s*$/m.test(c);
    }, 5000);
    check((await glassText(page)) === '7777', 'back at the event, the glass shows 7777');
    // The time is drawn at the page's next frame.
    const shownBack = () => page.evaluate(() => ({ time: parseFloat(document.getElementById('time').textContent), points: boardTrace.points.length,
        here: document.querySelector('#events li.here')?.textContent ?? '', last: [...document.querySelectorAll('#events li')].pop()?.textContent ?? '' }));
    const back = (await waitFor('the time and the trace went back with it', async () => {
        const b = await shownBack();
        return b.time < 2 && b.points < traceBefore ? b : null;
    }, 3000)) || (await shownBack());
    console.log(`back at ${back.time} s, ${back.points} of ${traceBefore} points of the trace`);
    check(back.here.includes('the glass shows "7777"') && !/3333/.test(await text(page, 'events')), `the events end there, the one clicked marked (${back.here})`);
    await waitFor('and the board runs on from there into VLLS3', async () => (await text(page, 'mode')) === 'VLLS3', 5000);
    await waitFor('the alarm counts down again, 7 s from then', async () => {
        const left = parseFloat(await text(page, 'alarm'));
        return left > 5 && left <= 7.01;
    }, 3000);
    await waitFor('and the virtual time runs on', async () => parseFloat(await text(page, 'time')) > back.time + 0.5, 3000);
    await waitFor('the VLLS3 that came after going back is an event', async () => (await text(page, 'events')).includes('VLLS3'), 3000);
    await page.screenshot({ path: path.join(args.out, 'browser_board_back.png'), fullPage: true });

    // The reset button: a power-on reset, the glass dark, the banner again.
    const banners = ((await consoleText(page)).match(/slcd low power example\./g) || []).length;
    await page.click('#reset');
    await waitFor('the events list the power-on reset', async () => /reset \(power-on\)/.test(await text(page, 'events')), 3000);
    await waitFor('the glass is dark after the reset', async () => (await glassText(page)) === '    ', 3000);
    await waitFor('the banner comes again', async () => ((await consoleText(page)).match(/slcd low power example\./g) || []).length > banners, 3000);
    await page.screenshot({ path: path.join(args.out, 'browser_board_reset.png'), fullPage: true });

    const latencies = await page.evaluate(() => window.boardLatencies || []);
    await page.close();
    await besideOtherFrontEnds();
    await limits();
    console.log(`glass changes reached the page after ${latencies.map((l) => `${l.arrived.toFixed(1)} (on the screen ${l.painted.toFixed(1)})`).join(', ')} ms`);
    check(pageErrors.length === 0, `no errors in the page ${JSON.stringify(pageErrors)}`);
} catch (e) {
    check(false, `the test ran through: ${e.stack || e}`);
} finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
    sim.kill('SIGTERM');
}
const code = await new Promise((resolve) => (sim.exitCode !== null ? resolve(sim.exitCode) : sim.on('exit', (c, s) => resolve(c ?? s))));
check(code === 'SIGTERM' || code === 0 || code === 143, `tdr71x-sim ended on SIGTERM (${code})`);
if (failures) console.log(`tdr71x-sim's standard error:\n${board.err().slice(-3000)}`);
console.log(`${checks - failures} passed, ${failures} failed`);
process.exit(failures ? 1 : 0);
