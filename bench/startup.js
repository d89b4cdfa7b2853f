'use strict';
// Start-up benchmark of the window, run by hand (not by CI):
//
//   node bench/startup.js [build-dir] [runs]
//
// For the program and for a bare WebKitGTK window of ours that loads the same
// page, under one private Xvfb: the time from process start to the page's
// load event (median of the runs) and the summed memory (PSS) of the process
// and its WebKit processes once loaded; last, the ratios of the interleaved
// pairs (min / median / max).

const path = require('node:path');
const { startXvfb, displayEnv, makeSandbox, spawnGroup, killGroup, waitForExit, sleep } = require('../tests/support/webdriver.js');
const { descendants, pssKiB, waitForLoaded, median, spread } = require('./bench_support.js');

const root = path.resolve(__dirname, '..');
const build = path.resolve(process.argv[2] || path.join(root, 'build'));
const runs = Number(process.argv[3] || 7);

async function once(display, binary, args) {
    const sandbox = makeSandbox('lumidrop-bench-');
    const start = process.hrtime.bigint();
    const child = spawnGroup(binary, args, { env: displayEnv(display, sandbox.env), stdio: ['ignore', 'pipe', 'ignore'] });
    try {
        const ms = await waitForLoaded(child, binary, start);
        // Let the first paint settle before the memory is read.
        await sleep(500);
        const kib = descendants(child.pid).reduce((sum, pid) => sum + pssKiB(pid), 0);
        return { ms, mib: kib / 1024 };
    } finally {
        killGroup(child);
        await waitForExit(child, 5000);
        sandbox.remove();
    }
}

(async () => {
    const subjects = [
        { name: 'lumidrop', binary: path.join(build, 'bench', 'bench_app'), args: [] },
        { name: 'bare WebKitGTK window', binary: path.join(build, 'bench', 'bench_bare_window'), args: [path.join(root, 'src', 'index.html')] },
    ];
    const xvfb = await startXvfb();
    try {
        // One warm-up each, so both find the same caches.
        for (const subject of subjects) {
            await once(xvfb.display, subject.binary, subject.args);
            subject.samples = [];
        }
        for (let i = 0; i < runs; ++i) {
            for (const subject of subjects) {
                subject.samples.push(await once(xvfb.display, subject.binary, subject.args));
            }
        }
    } finally {
        await xvfb.stop();
    }
    for (const subject of subjects) {
        subject.ms = median(subject.samples.map((s) => s.ms));
        subject.mib = median(subject.samples.map((s) => s.mib));
        console.log(`${subject.name.padEnd(24)} load ${subject.ms.toFixed(1).padStart(7)} ms   memory ${subject.mib.toFixed(1).padStart(7)} MiB   (median of ${runs})`);
    }
    const [app, bare] = subjects;
    // Per interleaved pair, min / median / max.
    const ratios = (key) => app.samples.map((sample, i) => sample[key] / bare.samples[i][key]);
    console.log(`ratio per pair           memory ${spread(ratios('mib'))}`);
    console.log(`ratio per pair           load   ${spread(ratios('ms'))}   (goal: median within 1.03x)`);
})().catch((error) => {
    console.error(error);
    process.exit(1);
});
