// Dumps: what the site's requests dump(), live while the tab is open; clear, and keep them across requests.
import {h, pretty, replace, text} from '../dom.js';

const limit = 300;

function origin(dump) {
    const from = dump.origin || dump.caller || dump.source || {};
    const file = text(from.file || dump.file);
    const line = from.line || dump.line;
    return file ? file.split('/').slice(-2).join('/') + (line ? ':' + line : '') : '';
}

function when(dump) {
    const stamp = dump.timestamp || dump.time || dump.createdAt;
    const date = typeof stamp === 'number' ? new Date(stamp < 1e12 ? stamp * 1000 : stamp) : stamp ? new Date(stamp) : null;
    return date && !Number.isNaN(date.getTime()) ? date.toLocaleTimeString() : '';
}

// The host renders a dump as HTML where it can; such markup is shown in a frame with no scripts and no access to
// this page. Otherwise the dumped value is shown as data.
function body(dump) {
    const html = typeof dump.html === 'string' ? dump.html : dump.data && typeof dump.data.html === 'string' ? dump.data.html : null;
    if (html) {
        const frame = h('iframe', {sandbox: '', title: 'Dump', referrerpolicy: 'no-referrer'});
        frame.srcdoc = html;
        frame.addEventListener('load', () => {
            // Sandboxed without same-origin: its height cannot be read, so it gets a fair share of the panel.
            frame.style.height = '160px';
        });
        return frame;
    }
    const value = dump.data && 'value' in dump.data ? dump.data.value : dump.data !== undefined ? dump.data : dump;
    return h('pre', {'data-role': 'dump-value'}, pretty(value));
}

export function createDumps(context) {
    let subscribed = false;
    let count = 0;
    const list = h('div', {'data-role': 'dumps', style: 'display:flex;flex-direction:column;gap:8px'});
    const preserve = h('input', {type: 'checkbox', onchange: () => context.send({type: 'dumps.preserve.set', value: preserve.checked})});
    const capture = h('span.small.muted');
    const empty = h('div.muted', 'No dumps yet. Call dump() in the site’s code and load a page.');
    const element = h('div.view',
        h('div.row', h('strong', 'Dumps'), capture, h('span.spacer'), h('label.small', preserve, 'Keep across requests'),
            h('button', {type: 'button', onclick: () => context.send({type: 'dumps.clear'})}, 'Clear'),
            h('button', {type: 'button', title: 'Open the Dumps window', onclick: () => context.send({type: 'dumps.open'})}, 'Window')),
        empty, list);

    function add(dump) {
        if (!dump || typeof dump !== 'object') return;
        count += 1;
        empty.hidden = true;
        const kind = text(dump.type || (dump.data && dump.data.type)) || 'dump';
        list.prepend(h('div.dump', h('header.row', h('span.badge', kind), h('span.mono.grow', origin(dump)), h('span.muted', when(dump))), body(dump)));
        while (list.childElementCount > limit) list.lastElementChild.remove();
    }
    function subscribe() {
        if (subscribed) return;
        if (context.send({type: 'dumps.subscribe'})) {
            subscribed = true;
            context.send({type: 'dumps.status.request'});
        }
    }

    return {
        id: 'dumps',
        label: 'Dumps',
        element,
        onShow: subscribe,
        onConnection(status) {
            if (status !== 'ready') subscribed = false;
            else if (!element.hidden) subscribe();
        },
        onMessage(message) {
            switch (message.type) {
            case 'dumps.snapshot':
                replace(list);
                count = 0;
                empty.hidden = false;
                for (const dump of Array.isArray(message.dumps) ? message.dumps : []) add(dump);
                break;
            case 'dumps.payload':
                add(message.dump);
                break;
            case 'dumps.cleared':
                replace(list);
                count = 0;
                empty.hidden = false;
                break;
            case 'dumps.status':
                preserve.checked = Boolean(message.preserveLogs);
                capture.textContent = message.enabled === false ? 'Capture is off in Plix’s settings' : '';
                break;
            default:
                break;
            }
        },
        count: () => count,
    };
}
