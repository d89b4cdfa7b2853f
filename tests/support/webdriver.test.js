'use strict';
// The harness itself: how long it waits for a driver that answers but is not
// ready for a session, and the network namespace that a window test runs in.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { Session, spawnGroup, endGroup } = require('./webdriver.js');
const { parentOf } = require('./processes.js');

// A stand-in for WebKitWebDriver that gives every request the answer in
// LUMIDROP_FAKE_STATUS ({ status, body } or { hang: true }) and ends by
// itself after a while, so that a harness that never gives up still ends.
const FAKE_DRIVER = `
const http = require('node:http');
const port = Number(process.argv.find((argument) => argument.startsWith('--port=')).slice(7));
const answer = JSON.parse(process.env.LUMIDROP_FAKE_STATUS);
http.createServer((request, response) => {
    if (!answer.hang) {
        response.writeHead(answer.status, { 'content-type': 'application/json; charset=utf-8' });
        response.end(answer.body);
    }
}).listen(port, '127.0.0.1');
setTimeout(() => process.exit(0), Number(process.env.LUMIDROP_FAKE_LIFE_MS));
`;

const TIMEOUT_MS = 5000;
// What the last request (up to 2 s) and a loaded machine may add to the
// deadline; the fake lives far longer.
const SLACK_MS = 10000;
const LIFE_MS = 40000;

test('the driver gets one deadline, whatever its /status answers', { concurrency: true }, async (t) => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'lumidrop-driver-'));
    try {
        const driver = path.join(folder, 'WebKitWebDriver');
        fs.writeFileSync(driver, `#!${process.execPath}\n${FAKE_DRIVER}`, { mode: 0o755 });
        const cases = [
            // Another test's driver, which holds a session already.
            { name: 'never ready', status: 200,
              body: '{"value":{"ready":false,"message":"Maximum number of active sessions"}}',
              shows: 'Maximum number of active sessions' },
            { name: 'no value', status: 200, body: '{}', shows: 'not ready: {}' },
            { name: 'an error', status: 500, body: '{"value":{"error":"unknown error","message":"broken"}}',
              shows: 'broken' },
            { name: 'not JSON', status: 200, body: 'hello', shows: 'hello' },
            { name: 'no answer', hang: true, shows: 'no answer in' },
        ];
        await Promise.all(cases.map((answer) => t.test(answer.name, async () => {
            const env = {
                ...process.env,
                PATH: `${folder}:${process.env.PATH}`,
                LUMIDROP_FAKE_STATUS: JSON.stringify(answer),
                LUMIDROP_FAKE_LIFE_MS: String(LIFE_MS),
            };
            const started = Date.now();
            await assert.rejects(Session.start({ binary: '/nonexistent/browser', env, timeoutMs: TIMEOUT_MS }),
                (error) => {
                    assert.ok(error.message.startsWith('WebKitWebDriver '), error.message);
                    assert.ok(error.message.includes(answer.shows), error.message);
                    return true;
                });
            const elapsed = Date.now() - started;
            assert.ok(elapsed < TIMEOUT_MS + SLACK_MS, `gave up after ${elapsed} ms`);
        })));
    } finally {
        fs.rmSync(folder, { recursive: true, force: true });
    }
});

// The process that ran the test command: the parent of node's test runner,
// or node's own parent when the file runs alone.
function caller() {
    if (!process.env.NODE_TEST_CONTEXT) {
        return process.ppid;
    }
    return parentOf(process.ppid);
}

const ownNamespacePossible = process.getuid() === 0 && spawnSync('unshare', ['--net', 'true']).status === 0;

test('a port held outside the test\'s network namespace does not reach it',
    { skip: !ownNamespacePossible && 'needs root and unshare' }, async () => {
        // The holder listens in the caller's namespace, where ctest and every
        // other test started from it would meet.
        const holder = spawnGroup('nsenter', [`--net=/proc/${caller()}/ns/net`, process.execPath, '-e',
            `require('node:net').createServer((socket) => socket.end())
                 .listen(0, '127.0.0.1', function () { console.log(this.address().port); });`],
        { stdio: ['ignore', 'pipe', 'inherit'] });
        try {
            const port = await new Promise((resolve, reject) => {
                let text = '';
                holder.stdout.on('data', (chunk) => {
                    text += chunk;
                    if (text.includes('\n')) {
                        resolve(Number(text.trim()));
                    }
                });
                holder.on('exit', (code) => reject(new Error(`the holder ended with ${code}`)));
            });
            await assert.rejects(new Promise((resolve, reject) => {
                const socket = net.connect(port, '127.0.0.1', () => {
                    socket.destroy();
                    resolve();
                });
                socket.on('error', reject);
            }), { code: 'ECONNREFUSED' });
            await new Promise((resolve, reject) => {
                const server = net.createServer();
                server.on('error', reject);
                server.listen(port, '127.0.0.1', () => server.close(resolve));
            });
        } finally {
            await endGroup(holder);
        }
    });

// A test under the wrapper ends as its command ends; without root it runs
// where it was started, as it did before the wrapper.
test('own_netns.sh passes the status on, and without root runs the command where it is', () => {
    const ownNamespace = fs.readlinkSync('/proc/self/ns/net');
    // Root runs the unprivileged case as nobody.
    const unprivileged = process.getuid() === 0 ? { uid: 65534, gid: 65534 } : { uid: process.getuid(), gid: process.getgid() };
    const cases = [
        { name: 'unprivileged', ...unprivileged, separate: false },
        ...(ownNamespacePossible ? [{ name: 'root', uid: 0, gid: 0, separate: true }] : []),
    ];
    for (const { name, uid, gid, separate } of cases) {
        const run = spawnSync(path.join(__dirname, 'own_netns.sh'),
            ['sh', '-c', 'readlink /proc/self/ns/net; ip -o link show up | grep -c " lo:"; exit 3'],
            { uid, gid, encoding: 'utf8' });
        const [namespace, loopbackUp] = run.stdout.split('\n');
        assert.equal(run.status, 3, `${name}: ${run.stderr}`);
        assert.equal(namespace !== ownNamespace, separate, name);
        assert.equal(loopbackUp, '1', name);
    }
});
