'use strict';
// Real desktop input on a test's Xvfb display: the program started until its
// window shows, where a window lies, a drag source offering files, and a
// mouse drag with xdotool.

const { execFile } = require('node:child_process');
const { displayEnv, spawnGroup, killGroup, waitForExit, sleep } = require('./webdriver.js');

// How long the program may take to show its window. Alone it takes under a
// second; with every core busy and a dozen engines starting beside it, up to
// eleven seconds have been seen.
const PROGRAM_WINDOW_MS = 30000;

function run(command, args, env, timeoutMs = 10000) {
    return new Promise((resolve, reject) => {
        execFile(command, args, { env, timeout: timeoutMs }, (error, stdout, stderr) => {
            if (error) {
                reject(new Error(`${command} ${args.join(' ')}: ${error.message} ${stderr}`));
            } else {
                resolve(stdout);
            }
        });
    });
}

// The geometry of the visible top-level window whose title is exactly `title`,
// of process `pid` when given (a window of a process just killed may linger
// until the X server has noticed); the wait ends early once `ended()` holds.
async function windowGeometry(display, title, timeoutMs = 10000, pid = undefined, ended = () => false) {
    const env = displayEnv(display);
    const deadline = Date.now() + timeoutMs;
    for (;;) {
        try {
            const filter = pid === undefined ? [] : ['--pid', String(pid)];
            const ids = (await run('xdotool', ['search', '--onlyvisible', ...filter, '--name', `^${title}$`], env))
                .split('\n').filter(Boolean);
            if (ids.length > 0) {
                const text = await run('xdotool', ['getwindowgeometry', '--shell', ids[0]], env);
                const value = Object.fromEntries(text.split('\n').filter(Boolean).map((line) => line.split('=')));
                return { id: ids[0], x: Number(value.X), y: Number(value.Y), width: Number(value.WIDTH), height: Number(value.HEIGHT) };
            }
        } catch (error) {
            // xdotool search fails while no window matches
        }
        if (ended()) {
            throw new Error(`the program ended before its window titled ${title} showed on ${display}`);
        }
        if (Date.now() > deadline) {
            throw new Error(`no visible window titled ${title} on ${display}`);
        }
        await sleep(100);
    }
}

// Starts the program on `display` with `env` and resolves once its window
// shows: { child, window, stderr() }. When the window does not show, the
// program is stopped and the error tells whether it had ended and what it wrote.
async function startProgram(display, env, { cwd } = {}) {
    const child = spawnGroup(process.env.LUMIDROP_APP, [], { env, cwd, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => {
        stderr += chunk;
    });
    const ended = () => child.exitCode !== null || child.signalCode !== null;
    try {
        const window = await windowGeometry(display, 'Lumidrop', PROGRAM_WINDOW_MS, child.pid, ended);
        return { child, window, stderr: () => stderr };
    } catch (error) {
        const status = ended() ? `ended with ${child.exitCode ?? child.signalCode}` : 'still running';
        killGroup(child);
        await waitForExit(child, 5000);
        throw new Error(`${error.message}; the program was ${status}; stderr:\n${stderr}`);
    }
}

// Starts the drag source window at (x, y) offering `files`; resolves with
// the area to press, what the source has said of its drags since it was
// ready, and a stop function.
async function startDragSource(display, binary, x, y, files, timeoutMs = 10000) {
    const child = spawnGroup(binary, [String(x), String(y), ...files], {
        env: displayEnv(display),
        stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (chunk) => {
        stderr += chunk;
    });
    let text = '';
    const area = await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`drag source not ready: ${stderr}`)), timeoutMs);
        child.stdout.on('data', (chunk) => {
            text += chunk;
            const match = /ready (\d+) (\d+) (\d+) (\d+)\n/.exec(text);
            if (match) {
                clearTimeout(timer);
                text = text.slice(match.index + match[0].length);
                const [px, py, width, height] = match.slice(1).map(Number);
                resolve({ x: px, y: py, width, height });
            }
        });
        child.on('exit', (code) => {
            clearTimeout(timer);
            reject(new Error(`drag source ended with ${code}: ${stderr}`));
        });
    });
    // The lines about the drags are taken in order: each wait starts after
    // the line the previous one found.
    let read = 0;
    return {
        centre: { x: area.x + Math.floor(area.width / 2), y: area.y + Math.floor(area.height / 2) },
        // Waits for the next line that `pattern` matches; resolves with the
        // lines up to it.
        async expect(pattern, waitMs = 20000) {
            const deadline = Date.now() + waitMs;
            for (;;) {
                const lines = text.split('\n').slice(0, -1);
                const found = lines.findIndex((line, index) => index >= read && pattern.test(line));
                if (found >= 0) {
                    const seen = lines.slice(read, found + 1);
                    read = found + 1;
                    return seen;
                }
                if (Date.now() > deadline || child.exitCode !== null) {
                    throw new Error(`the drag source never said ${pattern}: ${JSON.stringify(lines.slice(read))} ${stderr}`);
                }
                await sleep(20);
            }
        },
        async stop() {
            killGroup(child);
            await waitForExit(child, 5000);
        },
    };
}

function xdotool(display, args) {
    return run('xdotool', args, displayEnv(display));
}

// Presses on the source and moves into the window at `to`; resolves once the
// window has taken the drag. A release before that would end the drag with
// no target, however long the pauses: the window answers when it can.
async function pressAndEnter(display, source, to) {
    await xdotool(display, [
        'mousemove', String(source.centre.x), String(source.centre.y), 'sleep', '0.1',
        'mousedown', '1', 'sleep', '0.1',
        'mousemove', String(to.x), String(to.y), 'sleep', '0.1',
        'mousemove', String(to.x + 2), String(to.y + 2),
    ]);
    await source.expect(/^begun$/);
    await source.expect(/^accepted$/);
}

// The release, and what the source saw of the drag's end: whether it failed.
async function release(display, source) {
    await xdotool(display, ['mouseup', '1']);
    const end = await source.expect(/^ended$/);
    return end.find((line) => line.startsWith('failed')) || null;
}

// A drag from the source onto the window at `to`, released once the window
// has taken it; resolves when the source has seen the drop done.
async function drag(display, source, to) {
    await pressAndEnter(display, source, to);
    const failed = await release(display, source);
    if (failed) {
        throw new Error(`the drop did not happen: ${failed}`);
    }
}

// Into the window at `over` and back out onto the source, released once
// `hasLeft` has seen that the window knows the drag left it: a release that
// the source takes before it has moved the drag out would drop.
async function dragThrough(display, source, over, hasLeft) {
    await pressAndEnter(display, source, over);
    await xdotool(display, [
        'mousemove', String(source.centre.x), String(source.centre.y), 'sleep', '0.1',
        'mousemove', String(source.centre.x + 2), String(source.centre.y + 2),
    ]);
    await hasLeft();
    return release(display, source);
}

// Asks the top-level window `id` to close as a window manager does when its
// close button is pressed (tests/shell/close_request.cpp); resolves once the
// X server has taken the request.
function requestClose(display, id) {
    return run(process.env.LUMIDROP_CLOSE_REQUEST, [String(id)], displayEnv(display));
}

module.exports = { windowGeometry, startProgram, startDragSource, drag, dragThrough, requestClose, run };
