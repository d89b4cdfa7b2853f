'use strict';
// Start-up benchmark of the window, run by hand (not by CI):
//
//   node bench/startup.js [build-dir] [runs]
//
// For the program and for a bare WebKitGTK window of ours that loads the same
// page, under one private Xvfb: the time from process start to the page's
// load event (median of the runs) and the summed memory (PSS) of the process
// and its WebKit processes once loaded.

const fs = require('node:fs');
const path = require('node:path');
const { startXvfb, displayEnv, makeSandbox, spawnGroup, killGroup, waitForExit, sleep } = require('../tests/support/webdriver.js');

const root = path.resolve(__dirname, '..');
const build = path.resolve(process.argv[2] || path.join(root, 'build'));
const runs = Number(process.argv[3] || 7);

function descendants(pid) {
    const children = new Map();
    for (const entry of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) {
            continue;
        }
        try {
            const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
            const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
            if (!children.has(ppid)) {
                children.set(ppid, []);
            }
            children.get(ppid).push(Number(entry));
        } catch (error) {
            // the process ended meanwhile
        }
    }
    const all = [pid];
    for (let i = 0; i < all.length; ++i) {
        all.push(...(children.get(all[i]) || []));
    }
    return all;
}

function pssKiB(pid) {
    try {
        const match = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
        return match ? Number(match[1]) : 0;
    } catch (error) {
        return 0;
    }
}

async function once(display, binary, args) {
    const sandbox = makeSandbox('lumidrop-bench-');
    const start = process.hrtime.bigint();
    const child = spawnGroup(binary, args, { env: displayEnv(display, sandbox.env), stdio: ['ignore', 'pipe', 'ignore'] });
    try {
        const ms = await new Promise((resolve, reject) => {
            const timer = setTimeout(() => reject(new Error(`${binary}: no load in 30 s`)), 30000);
            let text = '';
            child.stdout.on('data', (chunk) => {
                text += chunk;
                if (text.includes('loaded')) {
                    clearTimeout(timer);
                    resolve(Number(process.hrtime.bigint() - start) / 1e6);
                }
            });
            child.on('exit', (code) => reject(new Error(`${binary} ended with ${code}`)));
        });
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

const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = Math.floor(sorted.length / 2);
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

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
    console.log(`ratio                    load ${(app.ms / bare.ms).toFixed(3)}x      memory ${(app.mib / bare.mib).toFixed(3)}x   (goal: within 1.05x)`);
})().catch((error) => {
    console.error(error);
    process.exit(1);
});
