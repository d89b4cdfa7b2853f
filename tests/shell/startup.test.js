'use strict';
// The program itself: start-up failure, the first start's folder and log,
// and the window it opens.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const os = require('node:os');
const { Session, withHost, startXvfb, displayEnv, makeSandbox, killGroup, waitForExit, sleep } = require('../support/webdriver.js');
const { startProgram } = require('../support/desktop.js');

const APP = process.env.LUMIDROP_APP;
const START_LINE = /^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] --- démarrage de l'application ---$/;

function logLines(sandbox) {
    const file = path.join(sandbox.configDir, 'app.log');
    return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
}

// Starts the program, waits for its window, hands it to `body`, then closes it.
async function withApp(display, sandbox, body, env = displayEnv(display, sandbox.env)) {
    const { child: app, window, stderr } = await startProgram(display, env, { cwd: sandbox.root });
    try {
        await body(window, app, stderr);
    } finally {
        killGroup(app);
        await waitForExit(app, 5000);
    }
}

// Standard error as a pipe that reads the message, closed, or full: the
// write may fail, the exit status is 101 all the same.
test('without a display the program ends with 101, and says so in French where it can', async () => {
    assert.ok(APP, 'LUMIDROP_APP names no program');
    const cases = [
        { name: 'read', redirect: '' },
        { name: 'closed', redirect: '2>&-' },
        { name: 'full', redirect: '2>/dev/full' },
    ];
    for (const { name, redirect } of cases) {
        const sandbox = makeSandbox();
        try {
            const env = { ...process.env, ...sandbox.env, NO_AT_BRIDGE: '1' };
            delete env.DISPLAY;
            delete env.WAYLAND_DISPLAY;
            const { code, signal, stderr } = await new Promise((resolve, reject) => {
                const child = spawn('/bin/sh', ['-c', `exec "$0" ${redirect}`, APP],
                    { env, stdio: ['ignore', 'ignore', 'pipe'] });
                let text = '';
                child.stderr.on('data', (chunk) => {
                    text += chunk;
                });
                const timer = setTimeout(() => {
                    child.kill('SIGKILL');
                    reject(new Error(`${name}: the program did not end`));
                }, 20000);
                child.on('exit', (exitCode, exitSignal) => {
                    clearTimeout(timer);
                    resolve({ code: exitCode, signal: exitSignal, stderr: text });
                });
            });
            assert.deepEqual({ code, signal }, { code: 101, signal: null }, name);
            if (name === 'read')
                assert.match(stderr, /Le lancement de l'application a échoué : /);
        } finally {
            sandbox.remove();
        }
    }
});

test('the first start makes the folder and the log, each later start appends one line', async () => {
    const xvfb = await startXvfb();
    const sandbox = makeSandbox();
    try {
        assert.equal(fs.existsSync(sandbox.configDir), false);
        await withApp(xvfb.display, sandbox, async (window) => {
            // The content area is 360 x 472 and the title is ours.
            assert.deepEqual([window.width, window.height], [360, 472], JSON.stringify(window));
            const lines = logLines(sandbox);
            assert.equal(lines.length, 1, lines.join('\n'));
            assert.match(lines[0], START_LINE);
        });
        fs.appendFileSync(path.join(sandbox.configDir, 'app.log'), '[earlier] kept\n');
        await withApp(xvfb.display, sandbox, async () => {
            const lines = logLines(sandbox);
            assert.equal(lines.length, 3, lines.join('\n'));
            assert.equal(lines[1], '[earlier] kept');
            assert.match(lines[2], START_LINE);
        });
    } finally {
        await xvfb.stop();
        sandbox.remove();
    }
});

test('a file where the folder should be: the window opens all the same and nothing is said', async () => {
    const xvfb = await startXvfb();
    const sandbox = makeSandbox();
    try {
        fs.mkdirSync(path.dirname(sandbox.configDir), { recursive: true });
        fs.writeFileSync(sandbox.configDir, 'in the way');
        await withApp(xvfb.display, sandbox, async (window, app, stderr) => {
            await sleep(500);
            assert.equal(app.exitCode, null);
            assert.equal(window.width, 360);
            assert.doesNotMatch(stderr(), /échoué|erreur/i);
        });
        assert.equal(fs.readFileSync(sandbox.configDir, 'utf8'), 'in the way');
    } finally {
        await xvfb.stop();
        sandbox.remove();
    }
});

test('without a configuration root the window opens all the same and nothing is logged', async () => {
    const xvfb = await startXvfb();
    const sandbox = makeSandbox();
    try {
        const env = displayEnv(xvfb.display, { XDG_CONFIG_HOME: 'relative/is/ignored' });
        delete env.HOME;
        await withApp(xvfb.display, sandbox, async (window, app, stderr) => {
            await sleep(500);
            assert.equal(app.exitCode, null);
            assert.deepEqual([window.width, window.height], [360, 472]);
            assert.doesNotMatch(stderr(), /échoué/);
        }, { ...env, TMPDIR: sandbox.root });
        // A relative configuration root is not one: nothing is made below the working folder.
        assert.equal(fs.existsSync(path.join(sandbox.root, 'relative')), false);
    } finally {
        await xvfb.stop();
        sandbox.remove();
    }
});

test('the program refuses to be driven by WebDriver', async () => {
    const xvfb = await startXvfb();
    const sandbox = makeSandbox();
    try {
        await assert.rejects(
            Session.start({ binary: APP, env: displayEnv(xvfb.display, sandbox.env), timeoutMs: 8000 }),
            /no session/);
    } finally {
        await xvfb.stop();
        sandbox.remove();
    }
});

test('the start-up hook runs once the main window is open', async () => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'lumidrop-hook-'));
    const report = path.join(folder, 'windows.txt');
    try {
        await withHost({ hostArgs: ['--hook-report', report] }, async ({ sandbox }) => {
            assert.equal(fs.readFileSync(report, 'utf8'), 'Lumidrop shown\n');
            assert.match(logLines(sandbox)[0], START_LINE);
        });
    } finally {
        fs.rmSync(folder, { recursive: true, force: true });
    }
});
