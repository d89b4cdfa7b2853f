'use strict';
// What the page tests share: a snapshot of the page's state, waits on its
// status lines and calls, clicks and typing through the driver.
const fs = require('node:fs');
const path = require('node:path');
const { sleep, displayEnv } = require('../support/webdriver.js');
const { windowGeometry, run } = require('../support/desktop.js');

// A 1 x 1 PNG: enough for the preview to be a real image.
const PNG = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=',
    'base64');

const RED = 'rgb(215, 0, 21)';
const GREEN = 'rgb(29, 122, 44)';
const WHITE = 'rgb(255, 255, 255)';

function uploadResult(fields) {
    return {
        idno: 'x',
        object_id: 7,
        object_created: true,
        representation_id: 0,
        editor_url: 'https://tessarion.example/index.php/editor/objects/ObjectEditor/Edit/object_id/7',
        version: 'graphql_v2',
        ...fields,
    };
}

// Everything a flow looks at, in one round trip.
const SNAPSHOT = `
    const byId = (id) => document.getElementById(id);
    const status = byId('status');
    const zone = byId('dropzone');
    const link = status.querySelector('a');
    const shown = (el) => !el.hidden && getComputedStyle(el).display !== 'none';
    return {
        status: status.textContent,
        statusClass: status.className,
        statusColor: getComputedStyle(status).color,
        statusBand: getComputedStyle(status).backgroundColor,
        link: link && { text: link.textContent, title: link.title, href: link.getAttribute('href') },
        zone: [...zone.classList].sort().join(' '),
        background: zone.style.backgroundImage,
        fileShown: shown(byId('dropzone-file')),
        fileHidden: byId('dropzone-file').hidden,
        file: byId('dropzone-file').textContent,
        hintShown: shown(byId('dropzone-text')),
        iconShown: shown(byId('dropzone-icon')),
        pdfShown: shown(byId('dropzone-pdf-icon')),
        idno: byId('idno').value,
        button: byId('upload-btn').textContent,
        buttonDisabled: byId('upload-btn').disabled,
        view: ['main-view', 'settings-view', 'help-view'].filter((id) => !byId(id).hidden).join(),
        cfgStatus: byId('cfg-status').textContent,
        cfgStatusClass: byId('cfg-status').className,
        cfgStatusColor: getComputedStyle(byId('cfg-status')).color,
    };`;

function snapshot(session) {
    return session.execute(SNAPSHOT);
}

function waitForStatus(session, text, what = text) {
    return session.waitFor(
        `return document.getElementById('status').textContent === arguments[0];`, [text], 10000, what);
}

function waitForCfgStatus(session, text) {
    return session.waitFor(
        `return document.getElementById('cfg-status').textContent === arguments[0];`, [text], 10000, text);
}

function drop(session, paths) {
    return session.emit('shell://drag-drop', { paths, position: { x: 180, y: 200 } });
}

// The settings view scrolls inside itself, where the driver does not look:
// bring the element into view first. Only just into view, at the window's
// bottom edge: a view that also overflowed sideways would cover it there
// with its scroll bar, and the click would fail.
async function clickId(session, id) {
    await session.execute(`document.getElementById(arguments[0]).scrollIntoView({ block: 'nearest' });`, [id]);
    await session.click(await session.find(`#${id}`));
}

function rectOf(session, id) {
    return session.execute(`return document.getElementById(arguments[0]).getBoundingClientRect().toJSON();`, [id]);
}

async function typeInto(session, id, text) {
    const element = await session.find(`#${id}`);
    await session.clear(element);
    await session.type(element, text);
}

function names(calls) {
    return calls().map((call) => call.name);
}

async function waitForCall(calls, name, count = 1) {
    const deadline = Date.now() + 5000;
    while (argsOf(calls, name).length < count) {
        if (Date.now() > deadline) {
            throw new Error(`no call of ${name} (${count})`);
        }
        await sleep(50);
    }
}

function argsOf(calls, name) {
    return calls().filter((call) => call.name === name).map((call) => call.args);
}

// The start-up veil and the pictogram's fade-in tint what the screen shows:
// a test that reads pixels waits for them to end.
function waitForStill(session) {
    return session.waitFor(`return document.getAnimations().length === 0;`, [], 10000, 'the animations to end');
}

// How many pixels of the colour `hex` (RRGGBB) the screen shows in `rect`,
// given in the page's coordinates, with the window where it lies now.
async function pixelsOf(display, hex, rect) {
    const window = await windowGeometry(display, 'Lumidrop');
    const area = [window.x + rect.x, window.y + rect.y, rect.width, rect.height].map((v) => String(Math.round(v)));
    return Number(await run(process.env.LUMIDROP_SCREEN_PROBE, [hex, ...area], displayEnv(display)));
}

// The engine draws focus only in a window that has the keyboard; with no
// window manager on the display, nothing gives it that but this.
async function focusWindow(display) {
    const window = await windowGeometry(display, 'Lumidrop');
    await run('xdotool', ['windowfocus', '--sync', window.id], displayEnv(display));
}

// Polls `check` (an async predicate) until it holds; what a repaint needs.
async function eventually(check, what, timeoutMs = 5000) {
    const deadline = Date.now() + timeoutMs;
    while (!(await check())) {
        if (Date.now() > deadline) {
            throw new Error(`timed out waiting for: ${what}`);
        }
        await sleep(100);
    }
}

// Records, on the page's side of the bridge, each command the page calls and
// whether its answer has reached the page yet: a test that lets a held answer
// go learns when the page has had it, even when it changes nothing there.
function trackCalls(session) {
    return session.execute(`
        const seen = window.__trackedCalls = new Map();
        document.addEventListener('lumidrop:call', (event) => {
            const call = JSON.parse(event.detail);
            seen.set(call.id, { name: call.name, args: call.args, answered: false });
        });
        const answered = (id) => {
            const call = seen.get(id);
            if (call) {
                call.answered = true;
            }
        };
        document.addEventListener('lumidrop:answer',
            (event) => answered(Number(event.detail.slice(0, event.detail.indexOf(':')))));
        document.addEventListener('lumidrop:text', (event) => answered(event.detail));`);
}

// Waits until the page has called `name` with arguments that hold `args`,
// and, with `answered`, until that call's answer has reached the page.
function waitForPageCall(session, name, args, answered = false) {
    return session.waitFor(`
        const holds = (value, pattern) => pattern === null || typeof pattern !== 'object'
            ? value === pattern
            : value !== null && typeof value === 'object' && Object.keys(pattern).every((key) => holds(value[key], pattern[key]));
        return [...window.__trackedCalls.values()].some((call) =>
            call.name === arguments[0] && holds(call.args, arguments[1]) && (call.answered || !arguments[2]));`,
    [name, args, answered], 10000, `${answered ? 'the answer to ' : ''}${name} ${JSON.stringify(args)}`);
}

// Waits until every call tracked so far has had its answer.
function waitForPageSettled(session) {
    return session.waitFor(`return [...window.__trackedCalls.values()].every((call) => call.answered);`,
        [], 10000, 'the answers to every call of the page');
}

function writeFile(sandbox, name, bytes) {
    const file = path.join(sandbox.root, name);
    fs.writeFileSync(file, bytes);
    return file;
}

// A band across the drop zone, all white once the start-up veil has gone.
const DROP_BAND = { x: 40, y: 54, width: 280, height: 60 };

// Resolves once the program's page is drawn on `display`.
function pageDrawn(display) {
    return eventually(async () => await pixelsOf(display, 'ffffff', DROP_BAND) === DROP_BAND.width * DROP_BAND.height,
        'the page', 15000);
}

module.exports = {
    DROP_BAND, pageDrawn, PNG, RED, GREEN, WHITE, uploadResult, snapshot, waitForStatus, waitForCfgStatus, drop,
    clickId, rectOf, typeInto, names, waitForCall, argsOf, trackCalls, waitForPageCall, waitForPageSettled,
    writeFile, waitForStill, pixelsOf,
    focusWindow, eventually,
};
