// A button that asks before it acts: a click on it while it shows its question acts, even when a busy page runs
// the timer that lapses the question late; once the question is drawn away, a click asks anew; keys ask apart.
// usage: node confirmations.test.mjs <the widget's src/dom.js>
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';

// The test's own clock: time passes and timers run only when the test says so.
let now = 0;
const timers = new Map();
let nextTimer = 1;
Date.now = () => now;
globalThis.setTimeout = (run, delay) => {
    timers.set(nextTimer, {due: now + delay, run});
    return nextTimer++;
};
globalThis.clearTimeout = (id) => timers.delete(id);
function runDueTimers() {
    for (const [id, timer] of [...timers]) {
        if (timer.due <= now) {
            timers.delete(id);
            timer.run();
        }
    }
}

// dom.js is a module of the bundle, not of a Node package: it is loaded from its text.
const source = readFileSync(process.argv[2], 'utf8');
const {confirmations} = await import('data:text/javascript,' + encodeURIComponent(source));

let drawn = 0;
const acted = [];
const confirm = confirmations(() => drawn++);
const shown = (key) => confirm.label(key, 'Discard', 'Discard for good?');

confirm.click('a', () => acted.push('a'));
assert.equal(shown('a'), 'Discard for good?');
assert.deepEqual(acted, []);
// The question's time is up, but its timer has not run yet: the button still asks, and a click on it acts.
now = 4500;
assert.equal(shown('a'), 'Discard for good?');
confirm.click('a', () => acted.push('a'));
assert.deepEqual(acted, ['a']);
assert.equal(shown('a'), 'Discard');
// Its timer, cleared, draws nothing more.
const before = drawn;
now = 9000;
runDueTimers();
assert.equal(drawn, before);

// A question whose timer ran is drawn away, and the next click asks again without acting.
confirm.click('b', () => acted.push('b'));
now += 4000;
runDueTimers();
assert.equal(shown('b'), 'Discard');
confirm.click('b', () => acted.push('b'));
assert.deepEqual(acted, ['a']);
assert.equal(shown('b'), 'Discard for good?');

// Another key's question is its own.
confirm.click('c', () => acted.push('c'));
assert.equal(shown('b'), 'Discard for good?');
confirm.click('c', () => acted.push('c'));
assert.deepEqual(acted, ['a', 'c']);
assert.equal(shown('b'), 'Discard for good?');
console.log('confirmations hold');
