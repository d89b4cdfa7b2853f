'use strict';
// Closing the program's window while a network command still runs, as a user
// does: the window manager's close request, sent at the moment a scenario
// picks. One Xvfb and one fake instance serve every round; each round stores
// fresh settings in a sandbox of its own, starts the program, sets the
// command going with real input and closes the window. Every time the
// program must end by itself at once, with status 0 and no signal: the
// command's worker is cut off with the process, never left running while
// the libraries are torn down under it.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const { startXvfb, displayEnv, makeSandbox, endGroup, waitForExit } = require('../support/webdriver.js');
const { startProgram, requestClose, run } = require('../support/desktop.js');
const { startFake, endFake, dropOnWindow, assertPrerequisites } = require('./upload_run.js');

const ROUNDS = 20;
// The program ends within about a second of the request; a loaded 2-core
// machine is given five.
const PROMPT_MS = 5000;

// Runs the rounds of one scenario:
//   fake: { binary, args }     the fake instance (its report folder is added
//                              as the last argument)
//   settings(base, details)    the stored settings, as in upload_run.js
//   start(round)               sets the command going in round.display's
//                              program and resolves once the window is to be
//                              closed; round.stops takes what it started
//   afterExit(round, started)  checks the round once the program has ended;
//                              `started` is what start resolved with
// Resolves with the fake's report and, for each round, the milliseconds from
// the sending of the request to the program's end and what afterExit gave.
async function closeWhileRunning({ fake, settings, start, afterExit = async () => null }) {
    assertPrerequisites(['LUMIDROP_APP', 'LUMIDROP_CLOSE_REQUEST', 'LUMIDROP_STORE_SETTINGS'], fake);
    const xvfb = await startXvfb();
    const work = makeSandbox('lumidrop-close-');
    const reportDir = path.join(work.root, 'report');
    fs.mkdirSync(reportDir);
    let instance;
    try {
        instance = await startFake(fake.binary, [...fake.args, reportDir]);
        const rounds = [];
        for (let index = 1; index <= ROUNDS; ++index) {
            rounds.push(await oneRound({ index, display: xvfb.display, instance, settings, start, afterExit }));
        }
        const report = await endFake(instance, reportDir);
        return { report, rounds };
    } finally {
        if (instance) {
            await endGroup(instance.process);
        }
        await xvfb.stop();
        work.remove();
    }
}

async function oneRound({ index, display, instance, settings, start, afterExit }) {
    const sandbox = makeSandbox('lumidrop-close-');
    const ownEnv = { ...sandbox.env, DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS };
    const stops = [];
    let app;
    let result;
    let outlived = false;
    try {
        await run(process.env.LUMIDROP_STORE_SETTINGS, settings(instance.base, instance.details),
            { ...process.env, ...ownEnv }, 15000);
        let window;
        let stderr;
        ({ child: app, window, stderr } = await startProgram(display, displayEnv(display, ownEnv), { cwd: sandbox.root }));
        const round = { index, display, window, sandbox, fake: instance, stops };
        const started = await start(round);
        assert.equal(app.exitCode ?? app.signalCode, null, `round ${index}: the program ended before the close request`);

        let endedAt;
        app.once('exit', () => {
            endedAt = performance.now();
        });
        const sentAt = performance.now();
        const ended = waitForExit(app, PROMPT_MS);
        await requestClose(display, window.id);
        assert.ok(await ended, `round ${index}: the program still ran ${PROMPT_MS} ms after the close request\n` +
            `stderr:\n${stderr()}`);
        assert.equal(app.signalCode, null, `round ${index}: the program ended by ${app.signalCode}\nstderr:\n${stderr()}`);
        assert.equal(app.exitCode, 0, `round ${index}: the program ended with ${app.exitCode}\nstderr:\n${stderr()}`);
        result = { ms: Math.round(endedAt - sentAt), seen: await afterExit(round, started) };
    } finally {
        for (const stop of stops.reverse()) {
            await stop();
        }
        // The engine's own processes go with the program; whatever lingers
        // must not meet the next round.
        outlived = app !== undefined && !(await endGroup(app));
        sandbox.remove();
    }
    assert.ok(!outlived, `round ${index}: processes of the program still ran 5 s after it ended`);
    return result;
}

// Drops `file` on the round's window; the round stops the drag source.
async function dropFile(round, file) {
    const source = await dropOnWindow(round.display, round.window, file);
    round.stops.push(() => source.stop());
}

// The times of all rounds, for the test's diagnostics.
function timesText(rounds) {
    const sorted = rounds.map((round) => round.ms).sort((a, b) => a - b);
    return `close request to exit: median ${sorted[Math.floor(sorted.length / 2)]} ms, ` +
        `longest ${sorted.at(-1)} ms, all ${rounds.map((round) => round.ms).join(' ')}`;
}

module.exports = { ROUNDS, closeWhileRunning, dropFile, timesText };
