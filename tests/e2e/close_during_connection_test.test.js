'use strict';
// The window closed right after "Tester la connexion" is pressed, with real
// keys as a user presses it. On loopback the whole test takes a few
// milliseconds, less than the close request takes to land; so the fake
// holds the answer of every detection probe and says when one has arrived
// (lumidrop_fake_graphql --hold-probe), and the request goes as soon as the
// connection test's probe is there: its first request, a few milliseconds
// after the key.
const test = require('node:test');
const assert = require('node:assert/strict');
const { performance } = require('node:perf_hooks');
const { displayEnv } = require('../support/webdriver.js');
const { run } = require('../support/desktop.js');
const { pageDrawn, pixelsOf, eventually } = require('../page/page_helpers.js');
const { logLines } = require('./upload_run.js');
const { ROUNDS, closeWhileRunning, timesText } = require('./close_run.js');

// The left side of the engine's own focus ring around "Tester la connexion",
// and its colour.
const TEST_RING = { x: 22, y: 366, width: 8, height: 48 };
const RING = '5b9ae7';
// From the settings button, Tab passes the site button, the address, the
// login, the password and the two type lists.
const TABS_TO_TEST = 7;

test('closing the window as a connection test starts ends the program at once, with status 0, every time', async (t) => {
    const { report, rounds } = await closeWhileRunning({
        fake: { binary: process.env.LUMIDROP_FAKE_GRAPHQL, args: ['--hold-probe'] },
        settings: (url, fake) => [url, fake.login, fake.password, 'physical_object', 'front', ''],
        async start({ display, window, fake }) {
            const xdotool = (...args) => run('xdotool', args, displayEnv(display));
            await pageDrawn(display);
            await xdotool('windowfocus', '--sync', window.id);
            await xdotool('mousemove', String(window.x + 299), String(window.y + 22), 'click', '1');
            // The view fetches the type lists of the stored settings as it
            // opens: that command waits on its own probe meanwhile.
            assert.equal(await fake.nextLine(15000, "the type lists' probe"), 'PROBE');
            await xdotool('key', ...Array(TABS_TO_TEST).fill('Tab'));
            await eventually(async () => await pixelsOf(display, RING, TEST_RING) > 0, '"Tester la connexion" focused');
            const pressed = performance.now();
            await xdotool('key', 'Return');
            assert.equal(await fake.nextLine(15000, "the connection test's probe"), 'PROBE');
            return Math.round(performance.now() - pressed);
        },
        async afterExit({ index, sandbox }, probeMs) {
            // Neither command ever had an answer.
            const { lines, text } = logLines(sandbox.configDir);
            assert.deepEqual(lines, [], `round ${index}:\n${text}`);
            return probeMs;
        },
    });
    // Two probes a round, the type lists' and the connection test's, and nothing after them.
    const probes = report.requests.filter((r) => r.method === 'POST' && r.target === '/service.php/Auth' &&
        JSON.parse(r.body).query === 'query { __typename }');
    assert.equal(probes.length, 2 * ROUNDS);
    assert.equal(report.requests.length, probes.length, JSON.stringify(report.requests.map((r) => r.target)));
    t.diagnostic(timesText(rounds));
    t.diagnostic(`key to the connection test's probe: ${rounds.map((round) => `${round.seen} ms`).join(' ')}`);
});
