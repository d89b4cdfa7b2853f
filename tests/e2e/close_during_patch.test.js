'use strict';
// The window closed during a GraphQL upload, while the tus PATCH waits for
// its answer: the fake holds the answer of every PATCH and says when one has
// arrived (lumidrop_fake_graphql --hold-patch), and the request goes then.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { FIVE_MIB, jpegOfSize, logLines } = require('./upload_run.js');
const { ROUNDS, closeWhileRunning, dropFile, timesText } = require('./close_run.js');

test('closing the window during a tus PATCH ends the program at once, with status 0, every time', async (t) => {
    const bytes = jpegOfSize(FIVE_MIB);
    const { report, rounds } = await closeWhileRunning({
        fake: { binary: process.env.LUMIDROP_FAKE_GRAPHQL, args: ['--hold-patch'] },
        settings: (url, fake) => [url, fake.login, fake.password, 'physical_object', 'front', ''],
        async start(round) {
            const file = path.join(round.sandbox.root, `INV-CLOSE-${round.index}.jpg`);
            fs.writeFileSync(file, bytes);
            await dropFile(round, file);
            assert.equal(await round.fake.nextLine(60000, 'a PATCH'), 'PATCH');
        },
        async afterExit(round) {
            // The program never had the PATCH's answer, held far longer
            // than the program may take to end.
            const { lines, text } = logLines(round.sandbox.configDir);
            assert.ok(lines.includes('tus : POST create -> HTTP 201 Created'), `round ${round.index}:\n${text}`);
            assert.equal(lines.some((line) => line.startsWith('tus : PATCH')), false, `round ${round.index}:\n${text}`);
        },
    });
    // Each round created its upload, and none was completed.
    assert.equal(report.uploads.length, ROUNDS, JSON.stringify(report.uploads));
    assert.deepEqual(report.completed_keys, []);
    assert.deepEqual(report.representations, []);
    t.diagnostic(timesText(rounds));
});
