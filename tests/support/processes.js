'use strict';
// The processes of a program under test and what they hold, as /proc tells.

const fs = require('node:fs');
const { sleep } = require('./webdriver.js');

// The parent of a process; throws once the process has ended. The command
// name, in parentheses, may hold spaces: the fields after it are counted.
function parentOf(pid) {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}

// The process and all its descendants (the WebKit processes among them).
function descendants(pid) {
    const children = new Map();
    for (const entry of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) {
            continue;
        }
        try {
            const ppid = parentOf(Number(entry));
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

// One "kB" field of /proc/{pid}/status (VmRSS, VmHWM); 0 once the process
// has ended.
function statusKiB(pid, field) {
    try {
        const match = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
        return match ? Number(match[1]) : 0;
    } catch (error) {
        return 0;
    }
}

function command(pid) {
    try {
        return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    } catch (error) {
        return '';
    }
}

// The lowest resident size of `pid` seen within `ms`, or the first one at
// most `enough` as soon as it shows. An allocator hands back what a moment's
// work took only a little later, on a thread of its own; what is still held
// it never hands back.
async function lowestResidentKiB(pid, ms, enough = 0) {
    const deadline = Date.now() + ms;
    let lowest = Infinity;
    do {
        lowest = Math.min(lowest, statusKiB(pid, 'VmRSS'));
        if (lowest <= enough) {
            break;
        }
        await sleep(50);
    } while (Date.now() < deadline);
    return lowest;
}

// The environment under which the C library hands large blocks back to the
// system as soon as they are freed: the resident size then shows what a
// process holds, not what the allocator keeps for later.
const releasedAtOnce = { MALLOC_MMAP_THRESHOLD_: String(1024 * 1024) };

module.exports = { parentOf, descendants, statusKiB, command, lowestResidentKiB, releasedAtOnce };
