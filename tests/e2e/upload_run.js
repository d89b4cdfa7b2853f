'use strict';
// One upload through the program's own window: a fake instance as a process
// of its own, settings stored as the settings view stores them (the password
// in the private Secret Service that the test runs under), the program under
// a private Xvfb, and a real drop of a file from the GTK drag source. The
// program refuses automation, so the page is read from the screen; the fake
// says what reached it once its standard input closes.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startXvfb, displayEnv, makeSandbox, spawnGroup, killGroup, waitForExit, sleep } = require('../support/webdriver.js');
const { startProgram, startDragSource, drag, run } = require('../support/desktop.js');

const FIVE_MIB = 5 * 1024 * 1024;
// A real 16 x 16 JPEG of one dark colour.
const SMALL_JPEG = Buffer.from(
    '/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgMCAgMDAwMEAwMEBQgFBQQEBQoHBwYIDAoMDAsKCwsNDhIQDQ4RDgsLEBYQERMUFRUVDA8XGBYUGBIU' +
    'FRT/2wBDAQMEBAUEBQkFBQkUDQsNFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBT/wAARCAAQABADASIAAhEB' +
    'AxEB/8QAHwAAAQUBAQEBAQEAAAAAAAAAAAECAwQFBgcICQoL/8QAtRAAAgEDAwIEAwUFBAQAAAF9AQIDAAQRBRIhMUEGE1FhByJxFDKBkaEII0KxwRVS' +
    '0fAkM2JyggkKFhcYGRolJicoKSo0NTY3ODk6Q0RFRkdISUpTVFVWV1hZWmNkZWZnaGlqc3R1dnd4eXqDhIWGh4iJipKTlJWWl5iZmqKjpKWmp6ipqrKz' +
    'tLW2t7i5usLDxMXGx8jJytLT1NXW19jZ2uHi4+Tl5ufo6erx8vP09fb3+Pn6/8QAHwEAAwEBAQEBAQEBAQAAAAAAAAECAwQFBgcICQoL/8QAtREAAgEC' +
    'BAQDBAcFBAQAAQJ3AAECAxEEBSExBhJBUQdhcRMiMoEIFEKRobHBCSMzUvAVYnLRChYkNOEl8RcYGRomJygpKjU2Nzg5OkNERUZHSElKU1RVVldYWVpj' +
    'ZGVmZ2hpanN0dXZ3eHl6goOEhYaHiImKkpOUlZaXmJmaoqOkpaanqKmqsrO0tba3uLm6wsPExcbHyMnK0tPU1dbX2Nna4uPk5ebn6Onq8vP09fb3+Pn6' +
    '/9oADAMBAAIRAxEAPwD4iooor3Txz//Z', 'base64');

// A valid JPEG of exactly `size` bytes: the small image with application
// segments of varied bytes after its start marker.
function jpegOfSize(size) {
    const parts = [SMALL_JPEG.subarray(0, 2)];
    let padding = size - SMALL_JPEG.length;
    let seed = 7;
    while (padding > 0) {
        // A segment costs 4 bytes besides its payload; never leave less than that.
        let payload = Math.min(65533, padding - 4);
        if (padding - (payload + 4) > 0 && padding - (payload + 4) < 4) {
            payload -= 4;
        }
        const segment = Buffer.alloc(payload + 4);
        segment[0] = 0xff;
        segment[1] = 0xef;
        segment.writeUInt16BE(payload + 2, 2);
        for (let i = 4; i < segment.length; ++i) {
            seed = (seed * 1103515245 + 12345) >>> 0;
            segment[i] = seed >>> 24;
        }
        parts.push(segment);
        padding -= segment.length;
    }
    parts.push(SMALL_JPEG.subarray(2));
    const bytes = Buffer.concat(parts);
    assert.equal(bytes.length, size);
    return bytes;
}

// Starts a fake instance (tests/support/fake_*_main.cpp) as a process of its
// own and resolves once it listens: { process, base, details, nextLine }.
// nextLine(timeoutMs, what) resolves with the next line it prints after the
// two of its start, in order, as soon as the line is whole.
async function startFake(binary, args) {
    const child = spawnGroup(binary, args, { stdio: ['pipe', 'pipe', 'inherit'] });
    child.stdout.setEncoding('utf8');
    const lines = [];
    let partial = '';
    let ended = false;
    let wake = () => {};
    child.stdout.on('data', (chunk) => {
        const parts = (partial + chunk).split('\n');
        partial = parts.pop();
        lines.push(...parts);
        wake();
    });
    child.stdout.on('end', () => {
        ended = true;
        wake();
    });
    const nextLine = async (timeoutMs, what) => {
        const deadline = Date.now() + timeoutMs;
        while (lines.length === 0) {
            if (ended) {
                throw new Error(`the fake instance ended before ${what}`);
            }
            const left = deadline - Date.now();
            if (left <= 0) {
                throw new Error(`the fake instance did not tell ${what} in ${timeoutMs} ms`);
            }
            await new Promise((resolve) => {
                const timer = setTimeout(resolve, left);
                wake = () => {
                    clearTimeout(timer);
                    resolve();
                };
            });
        }
        return lines.shift();
    };
    try {
        const base = await nextLine(10000, 'its address');
        const details = JSON.parse(await nextLine(10000, 'its details'));
        return { process: child, base, details, nextLine };
    } catch (error) {
        killGroup(child);
        await waitForExit(child, 5000);
        throw error;
    }
}

// Ends a fake of startFake: it writes its report when its input closes.
// Resolves with the report.
async function endFake(instance, reportDir) {
    instance.process.stdin.end();
    assert.ok(await waitForExit(instance.process, 10000), 'the fake instance did not end');
    return JSON.parse(fs.readFileSync(path.join(reportDir, 'report.json'), 'utf8'));
}

// Drops `file` on the program's window from a drag source beside it, as a
// file manager would; resolves with the source, for the caller to stop.
async function dropOnWindow(display, window, file) {
    const source = await startDragSource(display, process.env.LUMIDROP_DRAG_SOURCE,
        window.x + window.width + 100, 100, [file]);
    await drag(display, source, { x: window.x + Math.floor(window.width / 2), y: window.y + Math.floor(window.height / 2) });
    return source;
}

// The lines of app.log without their time stamps, after the start line.
function logLines(configDir) {
    const file = path.join(configDir, 'app.log');
    const text = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
    return {
        text,
        lines: text.split('\n').filter(Boolean)
            .map((line) => line.replace(/^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] /, ''))
            .filter((line) => line !== "--- démarrage de l'application ---"),
    };
}

// Fails at once when a program that the run needs is missing (each named by
// an environment variable, and the fake instance), or the private Secret Service.
function assertPrerequisites(programs, fake) {
    for (const name of programs) {
        assert.ok(process.env[name] && fs.existsSync(process.env[name]), `${name} names no program`);
    }
    assert.ok(fake.binary && fs.existsSync(fake.binary), 'no fake instance program');
    assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, 'no private Secret Service (tests/support/with-secret-service.sh)');
}

// Runs one upload and hands what it left to the caller:
//   fake: { binary, args }            the fake instance process (the report
//                                     folder is added as its last argument)
//   settings(details)                 the stored settings, from the fake's
//                                     base address and details line
//   fileName, bytes                   the file that is dropped
//   env                               more environment for the program
//   inspect(sandbox)                  what else to read before the folders go
// Resolves with { base, details, report, files (the report folder's), log }
// and what `inspect` gave.
async function uploadThroughWindow({ fake, settings, fileName, bytes, env = {}, inspect = async () => ({}) }) {
    assertPrerequisites(['LUMIDROP_APP', 'LUMIDROP_DRAG_SOURCE', 'LUMIDROP_SCREEN_PROBE', 'LUMIDROP_STORE_SETTINGS'], fake);
    const xvfb = await startXvfb();
    const sandbox = makeSandbox('lumidrop-e2e-');
    const reportDir = path.join(sandbox.root, 'report');
    fs.mkdirSync(reportDir);
    let instance;
    let app;
    let source;
    let appStderr = () => '';
    try {
        instance = await startFake(fake.binary, [...fake.args, reportDir]);
        const { base, details } = instance;

        const ownEnv = { ...sandbox.env, DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS, ...env };
        await run(process.env.LUMIDROP_STORE_SETTINGS, settings(base, details), { ...process.env, ...ownEnv }, 15000);

        const file = path.join(sandbox.root, fileName);
        fs.writeFileSync(file, bytes);
        let window;
        ({ child: app, window, stderr: appStderr } = await startProgram(xvfb.display, displayEnv(xvfb.display, ownEnv),
            { cwd: sandbox.root }));
        const underline = async () => Number(await run(process.env.LUMIDROP_SCREEN_PROBE,
            ['ffffff', String(window.x), String(window.y), String(window.width), String(window.height), 'underline'],
            displayEnv(xvfb.display)));
        const before = await underline();

        // At once: the page need not have loaded yet.
        source = await dropOnWindow(xvfb.display, window, file);

        // The result link is the only underlined text on the status band over
        // the preview: the error and the progress texts have none. The shorter of
        // its two texts, "ouvrir l'objet", is some 58 px long; a stroke of a glyph
        // is a few pixels.
        const LINK_PX = 30;
        const deadline = Date.now() + 60000;
        let shown;
        while ((shown = await underline()) < LINK_PX && Date.now() < deadline) {
            await sleep(250);
        }
        const log = logLines(sandbox.configDir);
        assert.ok(shown >= LINK_PX, `no result link on the page (longest underline ${shown} px, ${before} before the drop)\n` +
            `app.log:\n${log.text}\nstderr:\n${appStderr()}`);
        assert.ok(before < LINK_PX, `an underline before the drop: ${before} px`);
        assert.equal(app.exitCode, null, 'the program ended');

        const report = await endFake(instance, reportDir);
        const files = Object.fromEntries(fs.readdirSync(reportDir).map((name) => [name, fs.readFileSync(path.join(reportDir, name))]));
        return { base, details, report, files, log: logLines(sandbox.configDir), ...(await inspect(sandbox)) };
    } finally {
        if (source) {
            await source.stop();
        }
        for (const child of [app, instance?.process]) {
            if (child) {
                killGroup(child);
                await waitForExit(child, 5000);
            }
        }
        await xvfb.stop();
        sandbox.remove();
    }
}

// No secret may reach the log, in any form that a reader could use.
function assertNoSecrets(logText, secrets) {
    for (const secret of secrets) {
        assert.ok(secret.length >= 6, `secret too short to search for: ${secret}`);
        assert.equal(logText.includes(secret), false, `app.log holds the secret ${secret}:\n${logText}`);
        assert.equal(logText.includes(encodeURIComponent(secret)), false, `app.log holds ${secret} encoded:\n${logText}`);
    }
}

module.exports = {
    FIVE_MIB, jpegOfSize, startFake, endFake, dropOnWindow, logLines, uploadThroughWindow, assertNoSecrets, assertPrerequisites,
};
