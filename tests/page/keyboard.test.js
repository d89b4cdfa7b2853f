'use strict';
// The page in the program itself, driven by real keys: under automation the
// engine keeps the focus inside the page, so only the program shows where a
// Tab press past the last control goes. What has the focus is read from the
// screen, by the accent colour of its focus mark.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startXvfb, makeSandbox, displayEnv, killGroup, waitForExit } = require('../support/webdriver.js');
const { startProgram, run } = require('../support/desktop.js');
const { pixelsOf, eventually } = require('./page_helpers.js');

const ACCENT = '0071e3';
// Where the marks lie in the page: the left side of the help button's
// outline, and the left border of the inventory-number field.
const HELP_RING = { x: 250, y: 4, width: 6, height: 37 };
const IDNO_BORDER = { x: 26, y: 364, width: 8, height: 24 };

test('Tab past the last control of a view comes back to the first, and Shift+Tab the other way', async () => {
    assert.ok(process.env.LUMIDROP_APP && process.env.LUMIDROP_SCREEN_PROBE);
    const xvfb = await startXvfb();
    const sandbox = makeSandbox();
    const env = displayEnv(xvfb.display, sandbox.env);
    let child;
    try {
        let window;
        ({ child, window } = await startProgram(xvfb.display, env));
        const xdotool = (...args) => run('xdotool', args, env);
        const click = (x, y) => xdotool('mousemove', String(window.x + x), String(window.y + y), 'click', '1');
        const shows = (rect, what) => eventually(async () => await pixelsOf(xvfb.display, ACCENT, rect) > 0, what);

        // The page is drawn once the start-up veil has gone from the drop zone.
        const zone = { x: 40, y: 54, width: 280, height: 60 };
        await eventually(async () => await pixelsOf(xvfb.display, 'ffffff', zone) === zone.width * zone.height,
            'the page', 15000);
        await xdotool('windowfocus', '--sync', window.id);
        assert.equal(await pixelsOf(xvfb.display, ACCENT, HELP_RING), 0);

        // Main view, the upload button disabled: the field is the last control.
        await click(180, 376);
        await xdotool('key', 'Tab');
        await shows(HELP_RING, 'the help button focused after the field');
        await xdotool('key', 'shift+Tab');
        await shows(IDNO_BORDER, 'the field focused before the help button');

        // Settings view: from its button, eight presses reach "Enregistrer".
        await click(299, 22);
        await shows({ x: 40, y: 300, width: 280, height: 172 }, 'the settings view with its save button');
        for (let i = 0; i < 9; i++) {
            await xdotool('key', 'Tab');
        }
        await shows(HELP_RING, 'the help button focused after "Enregistrer"');
        assert.equal(child.exitCode, null);
    } finally {
        if (child) {
            killGroup(child);
            await waitForExit(child, 5000);
        }
        await xvfb.stop();
        sandbox.remove();
    }
});
