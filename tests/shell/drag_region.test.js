'use strict';
// The page's drag region moves the window with real presses under Xvfb;
// a button inside it keeps its press, and a double-click changes nothing.
const test = require('node:test');
const assert = require('node:assert/strict');
const { withHost, displayEnv, sleep } = require('../support/webdriver.js');
const { windowGeometry, run } = require('../support/desktop.js');

// A point of the page where the marked element itself is hit, and the centre
// of a button inside it (null without one).
const POINTS = `
    const region = document.querySelector('[data-shell-drag-region]');
    if (!region) { return null; }
    const box = region.getBoundingClientRect();
    let own = null;
    for (let y = box.top + 2; y < box.bottom && !own; y += 4) {
        for (let x = box.left + 2; x < box.right && !own; x += 4) {
            if (document.elementFromPoint(x, y) === region) { own = { x: Math.round(x), y: Math.round(y) }; }
        }
    }
    const button = region.querySelector('button');
    const b = button && button.getBoundingClientRect();
    return { own, button: b ? { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) } : null };`;

function press(display, at, by) {
    return run('xdotool', [
        'mousemove', String(at.x), String(at.y), 'sleep', '0.1',
        'mousedown', '1', 'sleep', '0.2',
        'mousemove', String(at.x + by.x / 2), String(at.y + by.y / 2), 'sleep', '0.1',
        'mousemove', String(at.x + by.x), String(at.y + by.y), 'sleep', '0.2',
        'mouseup', '1',
    ], displayEnv(display));
}

test('a press on the drag region moves the window, one on its button does not', async () => {
    await withHost({}, async ({ session, display }) => {
        const points = await session.execute(POINTS);
        assert.ok(points && points.own, 'the page has a drag region with its own surface');
        const start = await windowGeometry(display, 'Lumidrop');
        if (points.button) {
            await press(display, { x: start.x + points.button.x, y: start.y + points.button.y }, { x: 80, y: 40 });
            await sleep(300);
            const after = await windowGeometry(display, 'Lumidrop');
            assert.deepEqual([after.x, after.y], [start.x, start.y]);
        }
        await press(display, { x: start.x + points.own.x, y: start.y + points.own.y }, { x: 100, y: 60 });
        await sleep(300);
        const moved = await windowGeometry(display, 'Lumidrop');
        assert.deepEqual([moved.x - start.x, moved.y - start.y], [100, 60]);
        assert.deepEqual([moved.width, moved.height], [360, 472]);
    });
});

test('a double-click on the drag region leaves the window as it is', async () => {
    await withHost({}, async ({ session, display }) => {
        const points = await session.execute(POINTS);
        assert.ok(points && points.own);
        const start = await windowGeometry(display, 'Lumidrop');
        await run('xdotool', ['mousemove', String(start.x + points.own.x), String(start.y + points.own.y),
            'sleep', '0.1', 'click', '--repeat', '2', '--delay', '80', '1'], displayEnv(display));
        await sleep(400);
        const after = await windowGeometry(display, 'Lumidrop');
        assert.deepEqual([after.width, after.height], [360, 472]);
        assert.deepEqual(await session.invoke('shell:window|is_maximized'), { ok: false });
    });
});
