// tdr71x-sim --mcp, driven by the Model Context Protocol's own client (the
// official SDK, fetched by ./setup.sh into tests/system/mcp_client/node_modules)
// as an AI agent drives it: the handshake and the tool list, an image loaded,
// a run to the prompt, a digit typed, the glass, the power mode and the alarm,
// the wake-up, the console, the energy, the core's and the RTC's registers,
// memory, a reset, the images without symbols, and the refusals.
//
//   node mcp_test.mjs --sim SIM --image ELF
import assert from 'node:assert/strict';
import path from 'node:path';
import { parseArgs } from 'node:util';

const { values: args } = parseArgs({ options: { sim: { type: 'string' }, image: { type: 'string' } } });
if (!args.sim || !args.image) {
    console.error('usage: mcp_test.mjs --sim SIM --image ELF');
    process.exit(2);
}

let Client, StdioClientTransport;
try {
    ({ Client } = await import('@modelcontextprotocol/sdk/client/index.js'));
    ({ StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js'));
} catch (e) {
    console.error(`mcp_test: FAIL: the MCP SDK is not fetched (${e.message}): run ./setup.sh`);
    process.exit(1);
}

const transport = new StdioClientTransport({ command: args.sim, args: ['--mcp'], stderr: 'pipe' });
let stderr = '';
transport.stderr?.on('data', (chunk) => { stderr += chunk; });
const client = new Client({ name: 'tdr71x-mcp-test', version: '0.1.0' });

// A tool's result, with its text and its values; `refused` is whether it must be an error.
async function call(name, toolArgs = {}, refused = false) {
    const result = await client.callTool({ name, arguments: toolArgs });
    assert.equal(Boolean(result.isError), refused, `${name} ${JSON.stringify(toolArgs)}: ${JSON.stringify(result)}`);
    assert.equal(result.content[0].type, 'text');
    return { text: result.content[0].text, data: result.structuredContent };
}

const PROMPT = 'input a number to show in SLCD: \r\n';
const BANNER = 'slcd low power example.\r\n';

try {
    await client.connect(transport);
    const server = client.getServerVersion();
    assert.equal(server.name, 'tdr71x-sim');
    assert.match(client.getInstructions(), /load_image/);
    assert.deepEqual(client.getServerCapabilities().tools, { listChanged: false });

    const { tools } = await client.listTools();
    const names = tools.map((t) => t.name).sort();
    assert.deepEqual(names, ['load_image', 'read_console', 'read_energy', 'read_glass', 'read_memory',
        'read_power_mode', 'read_registers', 'reset', 'run', 'type']);
    for (const t of tools) {
        assert.equal(t.inputSchema.type, 'object', t.name);
        assert.ok(t.description.length > 20, t.name);
    }

    // Before an image: refused, one line.
    const early = await call('run', { for_ms: 10 }, true);
    assert.equal(early.text, 'run: no image on the board: load_image first');

    const loaded = await call('load_image', { path: args.image });
    assert.equal(loaded.data.format, 'ELF');
    assert.equal(loaded.data.symbols, true);
    assert.match(loaded.data.entry, /^0x[0-9A-F]{8}$/);

    // The banner, then the prompt a second later, in virtual time.
    const prompt = await call('run', { until_text: PROMPT });
    assert.equal(prompt.data.stopped, 'text');
    assert.equal(prompt.data.console, BANNER + PROMPT);
    assert.ok(prompt.data.virtual_time_ms > 1000 && prompt.data.virtual_time_ms < 1100, prompt.text);
    assert.equal(prompt.data.glass, '    ');

    const typed = await call('type', { text: '3' });
    assert.equal(typed.data.typed, 1);
    const echo = await call('run', { until_text: '3\r\n', for_ms: 500 });
    assert.equal(echo.data.stopped, 'text');
    const slept = await call('run', { for_ms: 50 });
    assert.equal(slept.data.stopped, 'time');
    assert.equal(slept.data.glass, '3333');
    assert.equal(slept.data.power_mode, 'VLLS3');

    const glass = await call('read_glass');
    assert.equal(glass.data.glass, '3333');
    assert.match(glass.data.picture, /_\|/);
    const power = await call('read_power_mode');
    assert.equal(power.data.power_mode, 'VLLS3');
    assert.ok(power.data.current_ua > 0 && power.data.current_ua < 10, power.text);
    assert.ok(power.data.alarm_in_ms > 2800 && power.data.alarm_in_ms < 3000, power.text);

    // Three seconds later the wake-up reset: the banner and the prompt again.
    const woke = await call('run', { until_text: PROMPT, for_ms: 5000 });
    assert.equal(woke.data.stopped, 'text');
    assert.equal(woke.data.console, BANNER + PROMPT);
    assert.ok(woke.data.virtual_time_ms > 5000 && woke.data.virtual_time_ms < 5100, woke.text);
    assert.equal(woke.data.glass, '3333', 'the LCD keeps the digit through the wake-up');

    const console1 = await call('read_console');
    assert.equal(console1.data.text, BANNER + PROMPT + '3\r\n' + BANNER + PROMPT);
    const console2 = await call('read_console');
    assert.equal(console2.data.text, '', 'nothing new since the last read');
    assert.equal((await call('read_console', { all: true })).data.text, console1.data.text);

    const energy = await call('read_energy');
    assert.match(energy.text, /the run drew/);
    assert.match(energy.text, /VLLS3/);
    assert.match(energy.text, /where the charge goes: .*\n.*\n  main /, 'the table names the functions that drew the charge');
    assert.ok(energy.data.charge_uc > 0, JSON.stringify(energy.data).slice(0, 200));

    const core = await call('read_registers');
    assert.match(core.data.registers.pc, /^0x[0-9A-F]{8}$/);
    assert.match(core.text, /pc is at 0x[0-9A-F]{8} \(/, 'named from the symbols');
    const rtc = await call('read_registers', { block: 'RTC' });
    assert.equal(rtc.data.block, 'RTC');
    assert.ok(Number(rtc.data.registers.TSR) >= 1, `the RTC counts its seconds: ${rtc.text}`);
    assert.match(rtc.text, /^RTC at 0x4003D000/);
    assert.match(rtc.text, /SR +0x4003D014 +0x[0-9A-F]{8} +TCE=1 /);

    // The vector table: the stack at the top of RAM, a Thumb reset vector.
    const vectors = await call('read_memory', { address: '0x0', length: 8 });
    assert.equal(vectors.data.bytes.slice(0, 8), '00600020');
    assert.equal(parseInt(vectors.data.bytes.slice(8, 10), 16) & 1, 1);
    assert.equal((await call('read_memory', { address: 0x1FFFE000, length: 4 })).data.bytes.length, 8);

    const reset = await call('reset');
    assert.ok(reset.data.virtual_time_ms > 5000);
    const again = await call('run', { until_text: PROMPT });
    assert.equal(again.data.console, BANNER + PROMPT);
    assert.equal(again.data.glass, '    ', 'a power-on reset clears the LCD');

    // Refusals: one line each, the board as it was.
    for (const [name, toolArgs, expected] of [
        ['run', {}, 'run: give for_ms, until_text or both'],
        ['run', { for_ms: -1 }, 'run: for_ms must be more than 0 and at most 1000000000 ms'],
        ['run', { for_ms: 'soon' }, 'run: for_ms must be a number of milliseconds'],
        ['run', { until_text: '' }, 'run: until_text must be a text that is not empty'],
        ['type', { text: '' }, 'type: text must not be empty'],
        ['read_registers', { block: 'RTX' }, 'read_registers: no block "RTX"'],
        ['read_memory', { address: '0x60000000', length: 4 }, 'read_memory: 4 bytes at 0x60000000 are not all memory'],
        ['read_memory', { address: 0, length: 0 }, 'read_memory: length must be a whole number from 1 to 4096'],
        ['read_memory', { address: 'nowhere', length: 4 }, 'read_memory: address "nowhere" is not a whole number'],
        ['load_image', { path: '/nonexistent/image.elf' }, '/nonexistent/image.elf: no such file'],
    ]) {
        const refused = await call(name, toolArgs, true);
        assert.ok(refused.text.startsWith(expected), `${name}: ${refused.text}`);
        assert.ok(!refused.text.includes('\n') || name === 'read_registers', `${name}: one line: ${refused.text}`);
    }
    assert.equal((await call('read_glass')).data.glass, '    ', 'a refused load leaves the board');
    await assert.rejects(client.callTool({ name: 'fly', arguments: {} }), /no tool "fly"/);

    // The image's other forms: the same run, no names.
    for (const [extension, format] of [['.hex', 'Intel HEX'], ['.bin', 'raw binary']]) {
        const other = args.image.replace(/\.elf$/, extension);
        const image = await call('load_image', { path: other });
        assert.equal(image.data.format, format);
        assert.equal(image.data.symbols, false);
        assert.match(image.data.note, /no symbols/);
        const first = await call('run', { until_text: PROMPT });
        assert.equal(first.data.console, BANNER + PROMPT, extension);
        assert.doesNotMatch((await call('read_registers')).text, /pc is at 0x[0-9A-F]{8} \(/, extension);
    }
    await client.close();
    console.log(`mcp_test: passed: ${path.basename(args.sim)} --mcp with the protocol's own client, ${tools.length} tools`);
} catch (e) {
    console.error(`mcp_test: FAIL: ${e.stack || e}`);
    if (stderr) console.error(`the server's standard error:\n${stderr}`);
    process.exit(1);
}
