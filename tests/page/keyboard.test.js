'use strict';
// The page in the program itself, driven by real keys: under automation the
// engine keeps the focus inside the page, so only the program shows where a
// Tab press past the last control goes. What has the focus is read from the
// screen, by the accent colour of its focus mark.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startXvfb, makeSandbox, displayEnv, killGroup, waitForExit } = require('../support/webdriver.js');
const { startProgram, run } = require('../support/desktop.js');
const { DROP_BAND, pageDrawn, pixelsOf, eventually } = require('./page_helpers.js');

const ACCENT = '0071e3';
// Where the marks lie in the page: the left side of the help button's
// outline, and the left border of the inventory-number field.
const HELP_RING = { x: 250, y: 4, width: 6, height: 37 };
const IDNO_BORDER = { x: 26, y: 364, width: 8, height: 24 };
// A band across "Fermer" beside its label, where the help view shows it once
// scrolled to its end.
const CLOSE_BAND = { x: 50, y: 436, width: 90, height: 16 };

test('Tab past the last control of a view comes back to the first, Shift+Tab the other way, also after a view change', async () => {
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

        const zone = DROP_BAND;
        await pageDrawn(xvfb.display);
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

        // "Fermer" pressed from the keyboard hides the control that has the
        // focus: Tab then takes the main view's first control, Shift+Tab its
        // last (the field both, while nothing can be uploaded). Reaching
        // "Fermer" scrolls the help view; it opens again at its top.
        const white = (rect) => pixelsOf(xvfb.display, 'ffffff', rect);
        const mainShown = async () => await white(zone) === zone.width * zone.height;
        const closeShown = async () => await white(CLOSE_BAND) > CLOSE_BAND.width * CLOSE_BAND.height / 2;
        const closeHelp = async () => {
            await xdotool('key', 'Tab', 'Tab', 'Tab');
            await eventually(closeShown, '"Fermer" scrolled into view');
            await xdotool('key', 'space');
            await eventually(async () => await mainShown() && await pixelsOf(xvfb.display, ACCENT, IDNO_BORDER) === 0,
                'the main view, nothing focused');
        };
        // The help button has the focus: space opens the help view.
        await xdotool('key', 'space');
        await closeHelp();
        await xdotool('key', 'Tab');
        await shows(IDNO_BORDER, 'the field focused by Tab after "Fermer"');
        await xdotool('key', 'Tab');
        await shows(HELP_RING, 'the help button focused after the field');
        await xdotool('key', 'space');
        // The drop zone gone, and no white of "Fermer" either: the help view at its top.
        await eventually(async () => await white(zone) === 0 && !(await closeShown()), 'the help view at its top');
        await closeHelp();
        await xdotool('key', 'shift+Tab');
        await shows(IDNO_BORDER, 'the field focused by Shift+Tab after "Fermer"');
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
