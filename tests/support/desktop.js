'use strict';
// Real desktop input on a test's Xvfb display: where a window lies, a drag
// source offering files, and a mouse drag with xdotool.

const { execFile } = require('node:child_process');
const { displayEnv, spawnGroup, killGroup, waitForExit, sleep } = require('./webdriver.js');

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
// until the X server has noticed).
async function windowGeometry(display, title, timeoutMs = 10000, pid = undefined) {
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
        if (Date.now() > deadline) {
            throw new Error(`no visible window titled ${title} on ${display}`);
        }
        await sleep(100);
    }
}

// Starts the drag source window at (x, y) offering `files`; resolves with
// the area to press and a stop function.
async function startDragSource(display, binary, x, y, files, timeoutMs = 10000) {
    const child = spawnGroup(binary, [String(x), String(y), ...files], {
        env: displayEnv(display),
        stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (chunk) => {
        stderr += chunk;
    });
    const area = await new Promise((resolve, reject) => {
        let text = '';
        const timer = setTimeout(() => reject(new Error(`drag source not ready: ${stderr}`)), timeoutMs);
        child.stdout.on('data', (chunk) => {
            text += chunk;
            const match = /ready (\d+) (\d+) (\d+) (\d+)/.exec(text);
            if (match) {
                clearTimeout(timer);
                const [px, py, width, height] = match.slice(1).map(Number);
                resolve({ x: px, y: py, width, height });
            }
        });
        child.on('exit', (code) => {
            clearTimeout(timer);
            reject(new Error(`drag source ended with ${code}: ${stderr}`));
        });
    });
    return {
        centre: { x: area.x + Math.floor(area.width / 2), y: area.y + Math.floor(area.height / 2) },
        async stop() {
            killGroup(child);
            await waitForExit(child, 5000);
        },
    };
}

// A press at `from`, a move to `to` and a release there; the pauses are what
// lets GTK's drag machinery follow.
function drag(display, from, to) {
    return run('xdotool', [
        'mousemove', String(from.x), String(from.y), 'sleep', '0.1',
        'mousedown', '1', 'sleep', '0.1',
        'mousemove', String(to.x), String(to.y), 'sleep', '0.1',
        'mousemove', String(to.x + 2), String(to.y + 2), 'sleep', '0.1',
        'mouseup', '1',
    ], displayEnv(display));
}

// Into the window at `over` and back out to `from` before the release.
function dragThrough(display, from, over) {
    return run('xdotool', [
        'mousemove', String(from.x), String(from.y), 'sleep', '0.1',
        'mousedown', '1', 'sleep', '0.1',
        'mousemove', String(over.x), String(over.y), 'sleep', '0.1',
        'mousemove', String(over.x + 2), String(over.y + 2), 'sleep', '0.2',
        'mousemove', String(from.x), String(from.y), 'sleep', '0.1',
        'mousemove', String(from.x + 2), String(from.y + 2), 'sleep', '0.1',
        'mouseup', '1',
    ], displayEnv(display));
}

module.exports = { windowGeometry, startDragSource, drag, dragThrough, run };
