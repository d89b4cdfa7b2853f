'use strict';
// What the window benchmarks share: the processes of a program, their
// memory, and figures of interleaved runs.

const fs = require('node:fs');
const { descendants, statusKiB, command } = require('../tests/support/processes.js');

function pssKiB(pid) {
    try {
        const match = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
        return match ? Number(match[1]) : 0;
    } catch (error) {
        return 0;
    }
}

// Lowers the process's peak resident set (VmHWM) to what it holds now, so
// that a later VmHWM is the peak since this call. Throws where the kernel
// refuses, rather than let an older peak pass for a new one.
function resetPeak(pid) {
    fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
}

// Resolves with the milliseconds from `start` to the line "loaded" on the
// child's standard output.
function waitForLoaded(child, name, start, timeoutMs = 30000) {
    return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`${name}: no load in ${timeoutMs / 1000} s`)), timeoutMs);
        let text = '';
        child.stdout.on('data', (chunk) => {
            text += chunk;
            if (text.includes('loaded')) {
                clearTimeout(timer);
                resolve(Number(process.hrtime.bigint() - start) / 1e6);
            }
        });
        child.on('exit', (code) => reject(new Error(`${name} ended with ${code}`)));
    });
}

const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = Math.floor(sorted.length / 2);
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// "min / median / max" of a list of numbers, with `digits` decimals.
function spread(values, digits = 3) {
    return `${Math.min(...values).toFixed(digits)} / ${median(values).toFixed(digits)} / ${Math.max(...values).toFixed(digits)}`;
}

module.exports = { descendants, pssKiB, statusKiB, resetPeak, command, waitForLoaded, median, spread };
