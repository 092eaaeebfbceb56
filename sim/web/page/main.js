// The browser board: one WebSocket to tdr71x-sim, the glass, the console,
// the power mode and the supply current, live.
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { Glass } from './glass.js';
import { Trace, MODE_COLOURS } from './trace.js';
import { si, seconds, duration } from './format.js';

const $ = (id) => document.getElementById(id);
const MAX_INPUT_BYTES = 1024; // what one message may type (the server refuses more)
const MAX_EVENTS = 200;
const MAX_CYCLE_ROWS = 100; // the table shows the latest; the totals count them all
const MAX_UNSENT_BYTES = 64 * 1024; // typing the socket has not sent yet, beyond which it is dropped
const MAX_LATENCIES = 100;
const CONSOLE_ROWS = 13;

const glass = new Glass($('glass'));
const trace = new Trace($('trace'));
window.boardTrace = trace; // what the trace holds and where its labels went, for tests and benchmarks
const term = new Terminal({
    rows: CONSOLE_ROWS,
    convertEol: false,
    cursorBlink: false,
    fontFamily: 'ui-monospace, SFMono-Regular, Menlo, Consolas, "DejaVu Sans Mono", monospace',
    fontSize: 13,
    theme: { background: '#0b1016', foreground: '#d6dde6', cursor: '#7dd3fc', selectionBackground: '#334155' },
});
const fit = new FitAddon();
term.loadAddon(fit);
term.open($('terminal'));
// The width follows the window; the height stays: fitting both to a box
// whose height is the terminal's own would add or lose a row at every resize.
function fitColumns() {
    const size = fit.proposeDimensions();
    if (size && Number.isFinite(size.cols) && size.cols > 1 && size.cols !== term.cols) term.resize(size.cols, CONSOLE_ROWS);
}
fitColumns();
window.addEventListener('resize', fitColumns);

// What the server last said, and when (performance.now()) it arrived.
const board = {
    connected: false,
    ended: null, // the run's summary, once it has ended
    pace: { paused: false, fast: false, speed: 1 },
    status: null,
    statusAt: 0,
    power: null,
    dirty: true,
    history: false, // the board keeps a history: a click on an event takes it back there
};
let socket = null;
const encoder = new TextEncoder();

function send(message) {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

// Typing goes to LPUART0 as the terminal sends it (Enter is CR), in messages
// the server takes; while the socket cannot send it (a flood of typing, a
// server that does not read), it is dropped rather than kept.
let typingDropped = false;
term.onData((data) => {
    if (!socket || socket.readyState !== WebSocket.OPEN) return;
    if (socket.bufferedAmount > MAX_UNSENT_BYTES) {
        if (!typingDropped) addEvents([{ t: board.status ? board.status.t : 0, text: 'typing dropped: the board is not taking it in', error: true }], false);
        typingDropped = true;
        return;
    }
    typingDropped = false;
    let chunk = '';
    for (const ch of data) {
        if (encoder.encode(chunk + ch).length > MAX_INPUT_BYTES) {
            send({ type: 'input', data: chunk });
            chunk = '';
        }
        chunk += ch;
    }
    if (chunk) send({ type: 'input', data: chunk });
});

$('reset').addEventListener('click', () => send({ type: 'reset' }));
$('pause').addEventListener('click', () => send({ type: board.pace.paused ? 'continue' : 'pause' }));
$('speed').addEventListener('change', (e) => {
    const v = e.target.value;
    send({ type: 'speed', speed: v === 'fast' ? 'fast' : Number(v) });
});
$('window').addEventListener('change', (e) => {
    trace.window = Number(e.target.value);
    board.dirty = true;
});

function setLink(state, text) {
    $('link').dataset.state = state;
    $('link-text').textContent = text;
    // A board that is not live says so across the page, not only in the corner.
    const banner = $('banner');
    const down = state === 'lost';
    document.body.classList.toggle('lost', down && !board.ended);
    document.body.classList.toggle('ended', Boolean(board.ended));
    banner.hidden = !down && !board.ended;
    if (board.ended) {
        banner.textContent = `The run has ended: ${board.ended.replace(/^tdr71x-sim: /, '')}. The page shows the board as it was at the end${down ? '; a new run on this port will be picked up' : ''}.`;
    } else if (down) {
        banner.textContent = 'tdr71x-sim is not answering: the page shows the board as it last was. Trying again every second…';
    }
}

// ---- What the server sends.

function addEvents(rows, replace) {
    const list = $('events');
    if (replace) list.textContent = '';
    for (const row of rows) {
        const item = document.createElement('li');
        const time = document.createElement('time');
        time.textContent = seconds(row.t);
        const text = document.createElement('span');
        text.textContent = row.text;
        item.append(time, text);
        item.dataset.t = String(row.t);
        if (row.error) item.classList.add('error');
        list.append(item);
    }
    while (list.children.length > MAX_EVENTS) list.firstElementChild.remove();
    list.scrollTop = list.scrollHeight;
}

function addCycles(rows, replace, totals) {
    const body = $('cycles');
    if (replace) body.textContent = '';
    if (rows.length > 0) body.querySelector('.empty')?.remove();
    for (const c of rows.slice(-MAX_CYCLE_ROWS)) {
        const row = document.createElement('tr');
        for (const text of [String(c.n), seconds(c.start), duration(c.end - c.start), si(c.charge, 'C'), si(c.average, 'A')]) {
            const cell = document.createElement('td');
            cell.textContent = text;
            row.append(cell);
        }
        body.prepend(row);
    }
    while (body.children.length > MAX_CYCLE_ROWS) body.lastElementChild.remove();
    if (body.children.length === 0) body.innerHTML = '<tr class="empty"><td colspan="5">none completed yet</td></tr>';
    if (totals) {
        const shown = body.querySelectorAll('tr:not(.empty)').length;
        $('cycle-totals').textContent = totals.cycles === 0 ? '' :
            `${totals.cycles} completed, ${si(totals.charge, 'C')} in all${shown < totals.cycles ? `; the last ${shown} shown` : ''}`;
    }
    trace.addCycles(rows);
}

function showPace() {
    const p = board.pace;
    $('pace').textContent = p.paused ? 'paused' : p.fast ? 'as fast as possible' : p.speed === 1 ? 'real time' : `${p.speed}× real time`;
    $('pause').textContent = p.paused ? 'Continue' : 'Pause';
    $('pause').classList.toggle('active', p.paused);
    const select = $('speed');
    const value = p.fast ? 'fast' : String(p.speed);
    if (![...select.options].some((o) => o.value === value)) select.add(new Option(`${p.speed}×`, value));
    select.value = value;
    document.body.classList.toggle('paused', p.paused);
}

function apply(message, full) {
    if (message.glass) {
        const g = message.glass;
        glass.show(g.digits);
        $('glass-text').textContent = g.text.trim() ? `“${g.text}”` : 'dark';
        if (!full && g.wall_ms) {
            // The change's host time against this page's: as it arrived, and once it is on the screen.
            const arrived = performance.timeOrigin + performance.now() - g.wall_ms;
            requestAnimationFrame(() => {
                const painted = performance.timeOrigin + performance.now() - g.wall_ms;
                $('latency').textContent = `the last change of the glass reached this page ${arrived.toFixed(1)} ms after the model made it, on the screen ${painted.toFixed(1)} ms after`;
                const latencies = (window.boardLatencies ||= []);
                latencies.push({ arrived, painted });
                if (latencies.length > MAX_LATENCIES) latencies.shift();
            });
        }
    }
    if (message.power) {
        board.power = message.power;
        const mode = $('mode');
        mode.textContent = message.power.mode;
        mode.dataset.mode = message.power.mode;
        mode.style.setProperty('--mode', MODE_COLOURS[message.power.mode] || '#e2e8f0');
        $('current').textContent = si(message.power.current, 'A');
        $('phase').textContent = message.power.phase || '—';
    }
    if (message.status) {
        board.status = message.status;  // shown at the next frame
        board.statusAt = performance.now();
    }
    if (message.pace) {
        board.pace = message.pace;
        showPace();
    }
    if (message.trace) trace.add(message.trace);
    if (message.cycles) addCycles(message.cycles, full, message.totals);
    if (message.events) addEvents(message.events, full);
    board.dirty = true;
    schedule();
}

function onMessage(event) {
    if (event.data instanceof ArrayBuffer) {
        term.write(new Uint8Array(event.data));
        return;
    }
    let message;
    try {
        message = JSON.parse(event.data);
    } catch {
        return;
    }
    if (message.type === 'hello') {
        board.ended = null;
        setLink('live', 'live');
        term.reset();
        trace.reset(message.board.modes);
        glass.setWiring(message.board.wiring);
        $('image').textContent = `${message.board.image} · ${message.board.profile}`;
        board.history = Boolean(message.board.history);
        $('events').classList.toggle('back', board.history);
        $('events-hint').textContent = board.history ? 'click one to take the board back there' : '';
        setBlocks(message.board.blocks || []);
        board.modes = message.board.modes;
        apply(message, true);
    } else if (message.type === 'state' && message.rewound) {
        // The board went back in time: every view starts over from what it was then.
        term.reset();
        trace.reset(board.modes);
        trace.selected = null;
        apply(message, true);
        markHere(message.status ? message.status.t : null);
        if (writesShown) askWrites();
    } else if (message.type === 'state') {
        apply(message, false);
    } else if (message.type === 'functions') {
        showFunctions(message);
    } else if (message.type === 'writes') {
        showWrites(message);
    } else if (message.type === 'error') {
        addEvents([{ t: board.status ? board.status.t : 0, text: `refused: ${message.message}`, error: true }], false);
    } else if (message.type === 'ended') {
        board.ended = message.message;
        addEvents([{ t: board.status ? board.status.t : 0, text: message.message.replace(/^tdr71x-sim: /, 'the run ended: ') }], false);
        setLink('ended', 'the run has ended');
        board.dirty = true;
        schedule();
    }
}

// ---- Going back: a click on an event takes the board there, and it runs on from there.

$('events').addEventListener('click', (e) => {
    const item = e.target.closest('li');
    if (!item || !board.history || item.dataset.t === undefined) return;
    send({ type: 'back', t: Number(item.dataset.t) });
});

// The event the board went back to, marked until the board moves on past it.
function markHere(t) {
    let last = null;
    for (const item of $('events').children) {
        item.classList.remove('here');
        if (t !== null && Number(item.dataset.t) <= t) last = item;
    }
    if (last) last.classList.add('here');
}

// ---- Who wrote a register: its last writes, from the run's history of writes.

let writesShown = false;

function setBlocks(blocks) {
    const pick = $('writes-block');
    pick.textContent = '';
    board.blocks = blocks;
    for (const b of blocks) pick.add(new Option(b.name, b.name));
    const rtc = blocks.findIndex((b) => b.name === 'RTC');
    if (rtc >= 0) pick.selectedIndex = rtc;
    setRegisters();
}

function setRegisters() {
    const block = (board.blocks || []).find((b) => b.name === $('writes-block').value);
    const pick = $('writes-register');
    pick.textContent = '';
    for (const r of block ? block.registers : []) pick.add(new Option(r, r));
}

function askWrites() {
    writesShown = true;
    send({ type: 'writes', block: $('writes-block').value, register: $('writes-register').value });
}

$('writes-block').addEventListener('change', () => {
    setRegisters();
    askWrites();
});
$('writes-register').addEventListener('change', askWrites);

function hex(value, digits = 8) {
    return `0x${value.toString(16).toUpperCase().padStart(digits, '0')}`;
}

function showWrites(m) {
    const panel = $('writes');
    panel.replaceChildren();
    const head = document.createElement('div');
    head.className = 'writes-head';
    if (m.writes === null) {
        head.textContent = m.reason;
        panel.append(head);
        return;
    }
    const shown = m.writes.length;
    head.textContent = m.count === 0
        ? `${m.block} ${m.register} (${hex(m.address)}): not written since the run began`
        : `${m.block} ${m.register} (${hex(m.address)}): written ${m.count} time${m.count === 1 ? '' : 's'}` +
          (shown < m.count ? `, the last ${shown}:` : ':');
    panel.append(head);
    for (const w of [...m.writes].reverse()) {
        const row = document.createElement('div');
        row.className = 'writes-row';
        const time = document.createElement('time');
        time.textContent = seconds(w.t);
        const value = document.createElement('span');
        value.className = 'writes-value';
        value.textContent = hex(w.value);
        const where = document.createElement('span');
        where.className = 'writes-where';
        where.textContent = w.where === undefined ? 'the debugger' : `${w.where}${w.instruction ? `: ${w.instruction}` : ''}`;
        row.append(time, value, where);
        panel.append(row);
    }
}

// ---- Which functions drew a stretch of the trace.

$('trace').addEventListener('click', (e) => {
    const box = $('trace').getBoundingClientRect();
    const stretch = trace.stretchAt(e.clientX - box.left);
    if (!stretch) return;
    trace.selected = stretch;
    board.dirty = true;
    requestAnimationFrame(draw);
    send({ type: 'functions', from: stretch.from, to: stretch.to });
});

function showFunctions(m) {
    const panel = $('drew');
    panel.replaceChildren();
    const head = document.createElement('div');
    head.className = 'drew-head';
    const length = m.to - m.from;
    head.textContent = m.functions === null
        ? `${seconds(m.from)} to ${seconds(m.to)}: ${m.reason}`
        : `${seconds(m.from)} to ${seconds(m.to)} (${duration(length)}): ${si(m.charge, 'C')}, ` +
          `${si(length > 0 ? m.charge / length : 0, 'A')} on average, ${m.cycles} cycles`;
    panel.append(head);
    for (const f of m.functions || []) {
        const row = document.createElement('div');
        row.className = 'drew-row';
        row.style.setProperty('--share', `${(100 * f.share).toFixed(1)}%`);
        const name = document.createElement('span');
        name.className = 'drew-name';
        name.textContent = f.name;
        const figures = document.createElement('span');
        figures.className = 'drew-figures';
        figures.textContent = `${(100 * f.share).toFixed(1)} % · ${si(f.charge, 'C')} · ${f.cycles} cycles`;
        row.append(name, figures);
        panel.append(row);
    }
}

function connect() {
    if (!board.ended && $('link').dataset.state !== 'lost') setLink('connecting', 'connecting…');
    socket = new WebSocket(`ws://${location.host}/ws`);
    socket.binaryType = 'arraybuffer';
    socket.addEventListener('open', () => {
        board.connected = true;
        setLink('live', 'live');
    });
    socket.addEventListener('message', onMessage);
    socket.addEventListener('close', () => {
        board.connected = false;
        setLink('lost', board.ended ? 'the run has ended' : 'disconnected: retrying');
        setTimeout(connect, 1000);
    });
}

// ---- The virtual time between samples: it runs on at the pace while the board runs.

function virtualNow() {
    const s = board.status;
    if (!s) return 0;
    const p = board.pace;
    if (!board.connected || board.ended || p.paused || p.fast) return s.t;
    const elapsed = ((performance.now() - board.statusAt) / 1000) * p.speed;
    return s.t + Math.min(elapsed, 0.25 * p.speed); // a board that stops answering (a debugger holds it) stops here
}

// Redrawn on a timer, only while something moves: often while the device
// runs, four times a second while it sleeps (only the time and the trace's
// scrolling change then), never while paused, disconnected or hidden. Each
// frame costs a browser without a GPU a good deal of CPU.
const RUN_FRAME_MS = 66;
const ASLEEP_FRAME_MS = 250;
const STOP_MODES = ['STOP', 'VLPS', 'LLS', 'VLLS3'];
let timer = null;

function schedule() {
    if (timer !== null) return;
    const asleep = board.power && STOP_MODES.includes(board.power.mode);
    timer = setTimeout(() => {
        timer = null;
        requestAnimationFrame(draw);
    }, asleep ? ASLEEP_FRAME_MS : RUN_FRAME_MS);
}

function draw() {
    const s = board.status;
    if (!s || document.hidden) return;
    const now = virtualNow();
    if (now !== board.drawnAt || board.dirty) {
        board.dirty = false;
        board.drawnAt = now;
        $('time').textContent = seconds(now);
        $('alarm').textContent = s.alarm_in === null ? '—' : seconds(Math.max(0, s.alarm_in - (now - s.t)));
        $('cycle').textContent = `${si(s.cycle.charge, 'C')} since ${seconds(s.cycle.start)}`;
        const last = trace.points.length ? trace.points[trace.points.length - 1].t : now;
        trace.draw(Math.max(now, last));
    }
    const p = board.pace;
    if (board.connected && !board.ended && !p.paused) schedule();  // the time runs on
}

document.addEventListener('visibilitychange', () => requestAnimationFrame(draw));
// A new size redraws the trace at once, also on a board that no longer runs.
window.addEventListener('resize', () => {
    board.dirty = true;
    requestAnimationFrame(draw);
});

function legend() {
    const box = $('legend');
    for (const [mode, colour] of Object.entries(MODE_COLOURS)) {
        if (!['RUN', 'WAIT', 'STOP', 'VLLS3'].includes(mode)) continue;
        const item = document.createElement('span');
        item.style.setProperty('--mode', colour);
        item.textContent = mode;
        box.append(item);
    }
}

legend();
showPace();
connect();
