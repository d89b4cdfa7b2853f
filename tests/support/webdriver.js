'use strict';
// The harness for tests in the real engine: a private Xvfb display, a
// WebKitWebDriver on a free port, and a session on a browser binary (the test
// host, which allows automation). Every request has a time-out, since a
// browser that refuses automation leaves the driver hanging; every process
// started here runs in its own process group and is killed with it.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const started = new Set();
function killGroup(child) {
    if (child.exitCode !== null || child.signalCode !== null) {
        started.delete(child);
        return;
    }
    try {
        process.kill(-child.pid, 'SIGKILL');
    } catch (error) {
        // already gone
    }
    started.delete(child);
}
process.on('exit', () => {
    for (const child of [...started]) {
        killGroup(child);
    }
});
for (const signal of ['SIGINT', 'SIGTERM']) {
    process.on(signal, () => process.exit(1));
}

function spawnGroup(command, args, options) {
    const child = spawn(command, args, { ...options, detached: true });
    started.add(child);
    child.on('exit', () => started.delete(child));
    return child;
}

function waitForExit(child, timeoutMs) {
    return new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) {
            resolve(true);
            return;
        }
        const timer = setTimeout(() => resolve(false), timeoutMs);
        child.once('exit', () => {
            clearTimeout(timer);
            resolve(true);
        });
    });
}

// The members of process group `pgid` still alive. A zombie counts as gone:
// once the leader that spawned it has ended, nothing may ever reap it.
function liveMembers(pgid) {
    const members = [];
    for (const name of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(name)) {
            continue;
        }
        let stat;
        try {
            stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
        } catch (error) {
            continue; // ended meanwhile
        }
        // The command name may hold spaces and parentheses: the fields that
        // follow it (state, parent, group) start after the last ")".
        const [state, , group] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        if (state !== 'Z' && Number(group) === pgid) {
            members.push(Number(name));
        }
    }
    return members;
}

// Kills the process group of `child` even when `child` itself has ended (its
// helpers, a browser engine's processes, may outlive it a moment) and
// resolves once no member is alive, true, or after `timeoutMs`, false.
async function endGroup(child, timeoutMs = 5000) {
    const deadline = Date.now() + timeoutMs;
    killGroup(child);
    await waitForExit(child, timeoutMs);
    for (;;) {
        const members = liveMembers(child.pid);
        if (members.length === 0) {
            return true;
        }
        if (Date.now() > deadline) {
            return false;
        }
        for (const pid of members) {
            try {
                process.kill(pid, 'SIGKILL');
            } catch (error) {
                // already gone
            }
        }
        await sleep(20);
    }
}

function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

async function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.unref();
        server.on('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
}

// A display of its own for one test: Xvfb picks the first free number.
// Without -noreset the server resets each time its last client leaves, and a
// client that connects during a reset (the program starting while xdotool
// polls, on a loaded machine) is turned away: "cannot open display".
async function startXvfb({ timeoutMs = 15000, screen = '1280x1024x24' } = {}) {
    const child = spawnGroup('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-noreset', '-screen', '0', screen], {
        stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (chunk) => {
        stderr += chunk;
    });
    const number = await new Promise((resolve, reject) => {
        let text = '';
        const timer = setTimeout(() => reject(new Error(`Xvfb did not start in time: ${stderr}`)), timeoutMs);
        child.stdio[3].on('data', (chunk) => {
            text += chunk;
            if (text.includes('\n')) {
                clearTimeout(timer);
                resolve(text.trim());
            }
        });
        child.on('exit', (code) => {
            clearTimeout(timer);
            reject(new Error(`Xvfb ended with ${code}: ${stderr}`));
        });
    });
    return {
        display: `:${number}`,
        async stop() {
            // A terminated Xvfb removes its lock and socket; a killed one leaves them.
            try {
                process.kill(-child.pid, 'SIGTERM');
            } catch (error) {
                // already gone
            }
            if (!(await waitForExit(child, 3000))) {
                killGroup(child);
                await waitForExit(child, 5000);
            }
            started.delete(child);
        },
    };
}

// The environment of a window process on that display. Without a session
// bus of its own, GLib would autolaunch one (with an accessibility bus) on the
// display for each process, and those outlive the test: the default points at
// no bus at all. A test that needs one (the Secret Service) passes its own
// DBUS_SESSION_BUS_ADDRESS in `extra`.
function displayEnv(display, extra = {}) {
    return {
        ...process.env,
        DISPLAY: display,
        NO_AT_BRIDGE: '1',
        GDK_BACKEND: 'x11',
        DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/lumidrop-test-bus',
        ...extra,
    };
}

class WebDriverError extends Error {}

class Session {
    static TAB = '\uE004';
    static SHIFT = '\uE008';

    constructor(driver, base, id, timeoutMs) {
        this.driver = driver;
        this.base = base;
        this.id = id;
        this.timeoutMs = timeoutMs;
    }

    // Starts WebKitWebDriver and opens a session on `binary` with `args`.
    static async start({ binary, args = [], env = process.env, timeoutMs = 20000 }) {
        const port = await freePort();
        const driver = spawnGroup('WebKitWebDriver', [`--port=${port}`], {
            env,
            stdio: ['ignore', 'pipe', 'pipe'],
        });
        let log = '';
        driver.stdout.on('data', (chunk) => {
            log += chunk;
        });
        driver.stderr.on('data', (chunk) => {
            log += chunk;
        });
        const base = `http://127.0.0.1:${port}`;
        // One deadline, whatever the answers: a driver that cannot listen
        // leaves the port to whatever holds it, maybe another test's driver,
        // which answers but is never ready for a session of ours.
        const deadline = Date.now() + timeoutMs;
        for (;;) {
            let answer;
            try {
                const status = await request('GET', `${base}/status`, undefined, 2000);
                if (status.value && status.value.ready !== false) {
                    break;
                }
                answer = `not ready: ${JSON.stringify(status)}`;
            } catch (error) {
                answer = error.message;
            }
            if (Date.now() >= deadline) {
                killGroup(driver);
                throw new WebDriverError(`WebKitWebDriver not ready in ${timeoutMs} ms: ${answer}\n${log}`);
            }
            await sleep(100);
        }
        let created;
        try {
            created = await request('POST', `${base}/session`, {
                capabilities: {
                    alwaysMatch: {
                        'webkitgtk:browserOptions': { binary, args },
                    },
                },
            }, timeoutMs);
        } catch (error) {
            killGroup(driver);
            throw new WebDriverError(`no session on ${binary}: ${error.message}\n${log}`);
        }
        const session = new Session(driver, base, created.value.sessionId, timeoutMs);
        session.log = () => log;
        return session;
    }

    async command(method, suffix, body, timeoutMs = this.timeoutMs) {
        const answer = await request(method, `${this.base}/session/${this.id}${suffix}`, body, timeoutMs);
        return answer.value;
    }

    navigate(url) {
        return this.command('POST', '/url', { url });
    }

    url() {
        return this.command('GET', '/url');
    }

    title() {
        return this.command('GET', '/title');
    }

    // Runs `script` (a function body) in the page; `arguments` holds args.
    execute(script, args = []) {
        return this.command('POST', '/execute/sync', { script, args });
    }

    // The body ends by calling arguments[arguments.length - 1](value).
    executeAsync(script, args = []) {
        return this.command('POST', '/execute/async', { script, args });
    }

    // Calls the bridge from the page: {ok: value} or {error: text}.
    invoke(name, args) {
        return this.executeAsync(
            `const done = arguments[arguments.length - 1];
             if (!window.__LUMIDROP__) { done({ missing: true }); return; }
             window.__LUMIDROP__.invoke(arguments[0], arguments[1]).then(
                 (value) => done({ ok: value === undefined ? null : value }),
                 (error) => done({ error: error }));`,
            args === undefined ? [name] : [name, args]);
    }

    // Delivers a shell event to the page's listeners, as the shell does for drags.
    emit(event, payload) {
        return this.invoke('shell:event|emit', { event, payload });
    }

    async find(selector) {
        const value = await this.command('POST', '/element', { using: 'css selector', value: selector });
        return Object.values(value)[0];
    }

    click(element) {
        return this.command('POST', `/element/${element}/click`, {});
    }

    text(element) {
        return this.command('GET', `/element/${element}/text`);
    }

    rect(element) {
        return this.command('GET', `/element/${element}/rect`);
    }

    type(element, text) {
        return this.command('POST', `/element/${element}/value`, { text });
    }

    clear(element) {
        return this.command('POST', `/element/${element}/clear`, {});
    }

    // Presses and releases `key` (a WebDriver key code such as Session.TAB)
    // while the `held` keys are down, as a keyboard does.
    async pressKey(key, held = []) {
        const actions = [
            ...held.map((value) => ({ type: 'keyDown', value })),
            { type: 'keyDown', value: key },
            { type: 'keyUp', value: key },
            ...[...held].reverse().map((value) => ({ type: 'keyUp', value })),
        ];
        await this.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    }

    async screenshot() {
        return Buffer.from(await this.command('GET', '/screenshot'), 'base64');
    }

    // Polls `script` until it returns a truthy value; returns that value.
    async waitFor(script, args = [], timeoutMs = 10000, what = script) {
        const deadline = Date.now() + timeoutMs;
        for (;;) {
            const value = await this.execute(script, args);
            if (value) {
                return value;
            }
            if (Date.now() > deadline) {
                throw new Error(`timed out waiting for: ${what}`);
            }
            await sleep(50);
        }
    }

    async close() {
        try {
            await request('DELETE', `${this.base}/session/${this.id}`, undefined, 5000);
        } catch (error) {
            // the processes go below in any case
        }
        killGroup(this.driver);
        await waitForExit(this.driver, 5000);
    }
}

async function request(method, url, body, timeoutMs) {
    let response;
    try {
        response = await fetch(url, {
            method,
            headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
            body: body === undefined ? undefined : JSON.stringify(body),
            signal: AbortSignal.timeout(timeoutMs),
        });
    } catch (error) {
        throw new WebDriverError(`${method} ${url}: ${error.name === 'TimeoutError' ? `no answer in ${timeoutMs} ms` : error.message}`);
    }
    const text = await response.text();
    let json;
    try {
        json = JSON.parse(text);
    } catch (error) {
        throw new WebDriverError(`${method} ${url}: ${response.status} ${text}`);
    }
    if (!response.ok) {
        const value = json.value || {};
        throw new WebDriverError(`${method} ${url}: ${value.error || response.status}: ${value.message || text}`);
    }
    return json;
}

// A private HOME for one test, removed afterwards.
function makeSandbox(prefix = 'lumidrop-gui-') {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
    const home = path.join(root, 'home');
    fs.mkdirSync(home, { recursive: true });
    return {
        root,
        home,
        configDir: path.join(home, '.config', 'com.marrowick.lumidrop'),
        env: { HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') },
        remove() {
            fs.rmSync(root, { recursive: true, force: true });
        },
    };
}

// The usual frame of a test: display, sandbox and a session on the test host
// with its scripted answers; everything is torn down whatever happens.
//   await withHost({ answers: {...} }, async ({ session, calls, sandbox, release }) => { ... })
async function withHost(options, body) {
    const host = options.host || process.env.LUMIDROP_TEST_HOST;
    if (!host) {
        throw new Error('LUMIDROP_TEST_HOST names no test host');
    }
    const xvfb = await startXvfb();
    const sandbox = makeSandbox();
    let session;
    try {
        const args = [];
        if (options.answers) {
            const answersFile = path.join(sandbox.root, 'answers.json');
            fs.writeFileSync(answersFile, JSON.stringify(options.answers));
            args.push('--answers', answersFile);
        }
        const callsFile = path.join(sandbox.root, 'calls.jsonl');
        args.push('--calls', callsFile);
        args.push(...(options.hostArgs || []));
        session = await Session.start({
            binary: host,
            args,
            env: displayEnv(xvfb.display, { ...sandbox.env, ...(options.env || {}) }),
        });
        if (options.page !== null) {
            await session.navigate(options.page || 'lumidrop://localhost/index.html');
        }
        const calls = () => {
            if (!fs.existsSync(callsFile)) {
                return [];
            }
            return fs.readFileSync(callsFile, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
        };
        // Lets go of the answers held with "hold": NAME.
        const release = (name) => fs.writeFileSync(path.join(sandbox.root, name), '');
        return await body({ session, sandbox, display: xvfb.display, calls, release });
    } finally {
        if (session) {
            await session.close();
        }
        await xvfb.stop();
        sandbox.remove();
    }
}

module.exports = {
    Session,
    WebDriverError,
    startXvfb,
    displayEnv,
    freePort,
    makeSandbox,
    withHost,
    spawnGroup,
    killGroup,
    endGroup,
    waitForExit,
    sleep,
};
