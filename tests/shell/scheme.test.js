'use strict';
// The page's own scheme in the real engine: media types, fallbacks, and no
// content security policy on what it serves.
const test = require('node:test');
const assert = require('node:assert/strict');
const { withHost } = require('../support/webdriver.js');

test('the scheme serves the five files with their types, falls back to the page, sends no policy', async () => {
    await withHost({}, async ({ session }) => {
        const answers = await session.executeAsync(`
            const done = arguments[arguments.length - 1];
            const paths = ['/', '/index.html', '/main.js', '/styles.css', '/pdf_icon.svg',
                           '/logo_marrowick.svg', '/no/such/file.png', '/MAIN.JS', '/index'];
            Promise.all(paths.map(async (path) => {
                const response = await fetch(path);
                const body = await response.text();
                return { path, status: response.status, type: response.headers.get('content-type'),
                         policy: response.headers.get('content-security-policy'),
                         head: body.slice(0, 15), crlf: body.includes('\\r\\n') };
            })).then(done, (error) => done(String(error)));`);
        assert.ok(Array.isArray(answers), String(answers));
        const byPath = Object.fromEntries(answers.map((a) => [a.path, a]));
        const expected = {
            '/': 'text/html',
            '/index.html': 'text/html',
            '/main.js': 'text/javascript',
            '/styles.css': 'text/css',
            '/pdf_icon.svg': 'image/svg+xml',
            '/logo_marrowick.svg': 'image/svg+xml',
            '/no/such/file.png': 'text/html',
            '/MAIN.JS': 'text/html',
            '/index': 'text/html',
        };
        for (const [path, type] of Object.entries(expected)) {
            const answer = byPath[path];
            assert.equal(answer.status, 200, path);
            assert.equal(answer.type, type, path);
            assert.equal(answer.policy, null, path);
            assert.ok(answer.crlf, `${path} keeps its CR LF line ends`);
        }
        for (const path of ['/', '/no/such/file.png', '/MAIN.JS', '/index']) {
            assert.equal(byPath[path].head, '<!doctype html>', path);
        }
        // Another host of our scheme is another origin and gets nothing.
        const other = await session.executeAsync(`
            const done = arguments[arguments.length - 1];
            fetch('lumidrop://elsewhere/index.html').then((r) => done('served ' + r.status), () => done('refused'));`);
        assert.equal(other, 'refused');
    });
});
