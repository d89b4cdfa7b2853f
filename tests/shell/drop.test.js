'use strict';
// Real file drops under Xvfb: a GTK drag source of ours offers text/uri-list
// and xdotool drags from it onto the window. The test host shows what the
// page receives; the web view must never open the file.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { withHost, sleep } = require('../support/webdriver.js');
const { windowGeometry, startDragSource, drag, dragThrough } = require('../support/desktop.js');

const PAGE = 'lumidrop://localhost/index.html';

async function recordEvents(session) {
    await session.executeAsync(`
        const done = arguments[arguments.length - 1];
        window.__seen = [];
        const listen = (name) => window.__LUMIDROP__.event.listen(name, (e) => window.__seen.push([e.event, e.payload]));
        Promise.all(['shell://drag-enter', 'shell://drag-leave', 'shell://drag-drop'].map(listen)).then(() => done(true));`);
}

async function withDrop(files, body) {
    const binary = process.env.LUMIDROP_DRAG_SOURCE;
    assert.ok(binary, 'LUMIDROP_DRAG_SOURCE names no drag source');
    await withHost({}, async (context) => {
        const { session, display, sandbox } = context;
        const paths = files.map((name) => {
            const file = path.join(sandbox.root, name);
            fs.writeFileSync(file, 'not an image');
            return file;
        });
        const window = await windowGeometry(display, 'Lumidrop');
        const source = await startDragSource(display, binary, window.x + window.width + 100, 100, paths);
        try {
            await recordEvents(session);
            const target = { x: window.x + Math.floor(window.width / 2), y: window.y + Math.floor(window.height / 2) };
            await body({ ...context, paths, window, source, target });
        } finally {
            await source.stop();
        }
    });
}

const seen = (session) => session.execute('return window.__seen;');

test('a dropped file reaches the page with its full path, and the view stays on the page', async () => {
    await withDrop(['photo one.jpg'], async ({ session, display, paths, source, target }) => {
        await drag(display, source.centre, target);
        const events = await session.waitFor(
            'return window.__seen.some((e) => e[0] === "shell://drag-drop") && window.__seen;');
        const names = events.map((e) => e[0]);
        assert.deepEqual(names, ['shell://drag-enter', 'shell://drag-drop'], JSON.stringify(events));
        assert.deepEqual(events[0][1].paths, paths);
        assert.deepEqual(events[1][1].paths, paths);
        assert.equal(typeof events[1][1].position.x, 'number');
        await sleep(500);
        assert.equal(await session.url(), PAGE);
        assert.equal(await session.execute('return typeof window.__seen;'), 'object');
    });
});

test('a drop of several files carries every path', async () => {
    await withDrop(['a.jpg', 'b.png'], async ({ session, display, paths, source, target }) => {
        await drag(display, source.centre, target);
        const events = await session.waitFor(
            'return window.__seen.some((e) => e[0] === "shell://drag-drop") && window.__seen;');
        assert.deepEqual(events.at(-1)[1].paths, paths);
        const status = await session.execute('const s = document.getElementById("status"); return s && s.textContent;');
        if (await session.execute('return !!document.getElementById("dropzone");')) {
            assert.equal(status, 'Déposez un seul fichier à la fois.');
        }
        assert.equal(await session.url(), PAGE);
    });
});

test('a drag that leaves the window again ends with a leave and no drop', async () => {
    await withDrop(['c.pdf'], async ({ session, display, source, target }) => {
        await dragThrough(display, source.centre, target);
        const events = await session.waitFor(
            'return window.__seen.some((e) => e[0] === "shell://drag-leave") && window.__seen;');
        await sleep(300);
        assert.deepEqual((await seen(session)).map((e) => e[0]), ['shell://drag-enter', 'shell://drag-leave']);
        assert.equal(events.find((e) => e[0] === 'shell://drag-leave')[1], null);
    });
});
