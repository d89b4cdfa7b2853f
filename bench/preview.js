'use strict';
// The preview benchmark, run by hand (not by CI):
//
//   node bench/preview.js [build-dir] [pairs] [previews]
//
// A 5 MiB JPEG is dropped for real (a GTK drag source, xdotool, and an XTest
// release) on the program and on a bare WebKitGTK window with the same page
// that hands the same data URL to the drop zone by the simplest path, A B A B
// interleaved under one private Xvfb. For each: the time from the release to
// the preview on the screen, what the window process and the web process
// hold more 1.5 s after it shows (PSS), and the peak each of them reached
// from the drop to then, over what it held at the drop (resident set,
// VmHWM). Then, for each, several previews in one process (8 by default),
// the image changing colour from one drop to the next: what the window
// process holds more per preview after the first (resident set). Last, the
// ratios of the pairs, min / median / max.

const fs = require('node:fs');
const path = require('node:path');
const { startXvfb, displayEnv, makeSandbox, spawnGroup, killGroup, waitForExit, sleep } = require('../tests/support/webdriver.js');
const { windowGeometry, startDragSource, run } = require('../tests/support/desktop.js');
const { descendants, pssKiB, statusKiB, resetPeak, command, waitForLoaded, median, spread } = require('./bench_support.js');
const { lowestResidentKiB, releasedAtOnce } = require('../tests/support/processes.js');

const root = path.resolve(__dirname, '..');
const build = path.resolve(process.argv[2] || path.join(root, 'build'));
const pairs = Number(process.argv[3] || 7);
const previews = Number(process.argv[4] || 8);
const probe = path.join(build, 'bench', 'bench_preview_probe');
const dragSource = path.join(build, 'tests', 'shell', 'lumidrop_drag_source');

function webProcesses(pid) {
    return descendants(pid).filter((p) => command(p).startsWith('WebKitWebProces'));
}

function webProcessKiB(pid) {
    return webProcesses(pid).reduce((sum, p) => sum + pssKiB(p), 0);
}

const residentKiB = (pids, field) => pids.reduce((sum, p) => sum + statusKiB(p, field), 0);

// Starts the subject on the display and hands it to `body` once its page
// has loaded and its window shows; stops it afterwards.
async function withSubject(display, subject, body, extraEnv = {}) {
    const sandbox = makeSandbox('lumidrop-bench-');
    const env = displayEnv(display, { ...sandbox.env, ...extraEnv });
    const child = spawnGroup(subject.binary, subject.args, { env, stdio: ['ignore', 'pipe', 'ignore'] });
    try {
        await waitForLoaded(child, subject.name, process.hrtime.bigint());
        const window = await windowGeometry(display, subject.title, 10000, child.pid);
        return await body({ child, env, window });
    } finally {
        killGroup(child);
        await waitForExit(child, 5000);
        sandbox.remove();
    }
}

// Drags `image` from a source beside the window onto the window and
// releases it; resolves with the milliseconds from the release to its preview
// on the screen. `atDrop` runs as the drag begins.
async function dropAndWatch(display, env, window, image, atDrop = () => {}) {
    const source = await startDragSource(display, dragSource, window.x + window.width + 100, 100, [image.file]);
    try {
        const target = { x: window.x + 180, y: window.y + 200 };
        atDrop();
        await run('xdotool', [
            'mousemove', String(source.centre.x), String(source.centre.y), 'sleep', '0.1',
            'mousedown', '1', 'sleep', '0.1',
            'mousemove', String(target.x), String(target.y), 'sleep', '0.1',
            'mousemove', String(target.x + 2), String(target.y + 2), 'sleep', '0.3',
        ], env);
        // A band of the drop zone above its centre, clear of the status line.
        return Number(await run(probe, ['release', String(window.x + 120), String(window.y + 90), '120', '60', image.colour], env, 40000));
    } finally {
        await source.stop();
    }
}

// One preview in a fresh process.
async function once(display, subject, image) {
    return withSubject(display, subject, async ({ child, env, window }) => {
        // The page has settled and listens.
        await sleep(1000);
        const before = { window: pssKiB(child.pid), web: webProcessKiB(child.pid) };
        const web = webProcesses(child.pid);
        let atDrop;
        const ms = await dropAndWatch(display, env, window, image, () => {
            // The peaks count from what each process holds at the drop.
            [child.pid, ...web].forEach(resetPeak);
            atDrop = { window: statusKiB(child.pid, 'VmRSS'), web: residentKiB(web, 'VmRSS') };
        });
        await sleep(1500);
        return {
            ms,
            window: (pssKiB(child.pid) - before.window) / 1024,
            web: (webProcessKiB(child.pid) - before.web) / 1024,
            windowPeak: (statusKiB(child.pid, 'VmHWM') - atDrop.window) / 1024,
            webPeak: (residentKiB(web, 'VmHWM') - atDrop.web) / 1024,
        };
    });
}

// `count` previews in one process, each image of another colour than the
// last, so that the screen tells each preview from the one before: what the
// window process holds more per preview after the first (the lowest resident
// size within 1.5 s of each, with freed blocks handed back at once).
async function series(display, subject, images, count) {
    return withSubject(display, subject, async ({ child, env, window }) => {
        await sleep(1000);
        const held = [];
        for (let i = 0; i < count; ++i) {
            await dropAndWatch(display, env, window, images[i % images.length]);
            held.push(await lowestResidentKiB(child.pid, 1500));
        }
        return (held.at(-1) - held[0]) / 1024 / (count - 1);
    }, releasedAtOnce);
}

(async () => {
    const folder = fs.mkdtempSync('/tmp/lumidrop-preview-bench-');
    const images = [
        { file: path.join(folder, 'INV-5.jpg'), colour: 'e61ee6' },
        { file: path.join(folder, 'INV-6.jpg'), colour: 'e6c81e' },
    ];
    for (const image of images) {
        image.size = Number(await run(probe, ['make-jpeg', image.file, image.colour], process.env, 60000));
    }
    const [image] = images;
    const { size } = image;
    const urlMiB = (23 + 4 * Math.ceil(size / 3)) / 1048576;
    const subjects = [
        { name: 'lumidrop', title: 'Lumidrop', binary: path.join(build, 'bench', 'bench_app'), args: [] },
        { name: 'bare WebKitGTK window', title: 'bare', binary: path.join(build, 'bench', 'bench_bare_window'), args: [path.join(root, 'src', 'index.html')] },
    ];
    const xvfb = await startXvfb();
    try {
        for (const subject of subjects) {
            await once(xvfb.display, subject, image);
            subject.samples = [];
        }
        for (let i = 0; i < pairs; ++i) {
            for (const subject of subjects) {
                subject.samples.push(await once(xvfb.display, subject, image));
            }
        }
        for (const subject of subjects) {
            subject.perPreview = await series(xvfb.display, subject, images, previews);
        }
    } finally {
        await xvfb.stop();
        fs.rmSync(folder, { recursive: true, force: true });
    }
    console.log(`JPEG ${size} bytes, data URL ${urlMiB.toFixed(1)} MiB`);
    for (const subject of subjects) {
        const m = (key) => median(subject.samples.map((s) => s[key]));
        console.log(`${subject.name.padEnd(24)} drop to preview ${m('ms').toFixed(1).padStart(7)} ms   window process +${m('window').toFixed(1)} MiB   web process +${m('web').toFixed(1)} MiB   (median of ${pairs})`);
    }
    for (const subject of subjects) {
        const m = (key) => median(subject.samples.map((s) => s[key]));
        console.log(`${subject.name.padEnd(24)} ${'peak during the preview'.padEnd(28)} window process +${m('windowPeak').toFixed(1)} MiB   web process +${m('webPeak').toFixed(1)} MiB   (median of ${pairs})`);
    }
    for (const subject of subjects) {
        console.log(`${subject.name.padEnd(24)} ${'per preview after the first'.padEnd(28)} window process +${subject.perPreview.toFixed(2)} MiB   (${previews} previews in one process)`);
    }
    const [app, bare] = subjects;
    const [own] = subjects;
    console.log(`window process per preview, against the data URL: ${spread(own.samples.map((s) => s.window / urlMiB), 2)}   (goal: median within 3x)`);
    console.log(`window process per preview after the first: +${own.perPreview.toFixed(2)} MiB   (goal: at most 1 MiB)`);
    const ratios = (key) => app.samples.map((sample, i) => sample[key] / bare.samples[i][key]);
    console.log(`ratio per pair  web process      ${spread(ratios('web'))}   (goal: median within 1.5x)`);
    console.log(`ratio per pair  drop to preview  ${spread(ratios('ms'))}   (goal: median within 1.10x)`);
})().catch((error) => {
    console.error(error);
    process.exit(1);
});
