'use strict';
// The harness itself: how long it waits for a driver that answers but is not
// ready for a session.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Session } = require('./webdriver.js');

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
