// Dumps: what the site's requests dump(), live while the tab is open; clear, and keep them across requests.
import {h, pretty, replace, text} from '../dom.js';

const limit = 300;

// "file:line" of the call, shortened to the file's folder and name.
function origin(dump) {
    const place = text(dump.location);
    const cut = place.lastIndexOf(':');
    const file = cut > 0 ? place.slice(0, cut) : place;
    return file ? file.split('/').slice(-2).join('/') + (cut > 0 ? place.slice(cut) : '') : '';
}

// The capture's time, in UTC as the recorder writes it, shown in the browser's own time.
function when(dump) {
    const stamp = text(dump.date);
    const date = stamp ? new Date(stamp.replace(' ', 'T') + 'Z') : null;
    return date && !Number.isNaN(date.getTime()) ? date.toLocaleTimeString() : stamp;
}

// The recorder's own rendering of the value (as a terminal shows it, form-encoded), else the value as data.
function body(dump) {
    const data = dump.data && typeof dump.data === 'object' ? dump.data : {};
    let rendered = null;
    if (typeof data.cli_content === 'string') {
        try {
            rendered = decodeURIComponent(data.cli_content.replace(/\+/g, ' '));
        } catch (error) {
            rendered = data.cli_content;
        }
    }
    const shown = rendered !== null ? rendered : pretty('value' in data ? data.value : data);
    // The variable as the code names it, as Insights shows it.
    const variable = typeof data.variable_name === 'string' ? data.variable_name : '';
    const name = variable ? (variable.startsWith('$') ? variable : '$' + variable) + ' = ' : '';
    return h('pre', {'data-role': 'dump-value'}, name + shown);
}

const requestOf = (dump) => (dump && typeof dump === 'object' ? text(dump.request_id) : '');

export function createDumps(context) {
    let subscribed = false;
    let count = 0;
    let shownRequest = ''; // the request whose dumps are shown, while they are not kept across requests
    const list = h('div', {'data-role': 'dumps', style: 'display:flex;flex-direction:column;gap:8px'});
    const preserve = h('input', {type: 'checkbox', onchange: () => context.send({type: 'dumps.preserve.set', value: preserve.checked})});
    const capture = h('span.small.muted');
    const empty = h('div.muted', 'No dumps yet. Call dump() in the site’s code and load a page.');
    const element = h('div.view',
        h('div.row', h('strong', 'Dumps'), capture, h('span.spacer'), h('label.small', preserve, 'Keep across requests'),
            h('button', {type: 'button', onclick: () => context.send({type: 'dumps.clear'})}, 'Clear'),
            h('button', {type: 'button', title: 'Open the Dumps window', onclick: () => context.send({type: 'dumps.open'})}, 'Window')),
        empty, list);

    function reset() {
        replace(list);
        count = 0;
        empty.hidden = false;
    }
    function add(dump) {
        if (!dump || typeof dump !== 'object') return;
        // A new request starts the list afresh unless its dumps are kept across requests.
        const request = requestOf(dump);
        if (!preserve.checked && request && shownRequest && request !== shownRequest) reset();
        if (request) shownRequest = request;
        count += 1;
        empty.hidden = true;
        const kind = text(dump.payload_type) || 'dump';
        const type = dump.data && typeof dump.data.type === 'string' ? dump.data.type : '';
        list.prepend(h('div.dump', h('header.row', h('span.badge', kind), type && h('span.badge', type), h('span.mono.grow', origin(dump)),
            h('span.muted', when(dump))), body(dump)));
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
            case 'dumps.snapshot': {
                reset();
                shownRequest = '';
                const dumps = Array.isArray(message.dumps) ? message.dumps : [];
                // Not kept across requests: the last request's dumps only.
                const last = dumps.length ? requestOf(dumps[dumps.length - 1]) : '';
                for (const dump of dumps) if (preserve.checked || !last || requestOf(dump) === last) add(dump);
                break;
            }
            case 'dumps.payload':
                add(message.dump);
                break;
            case 'dumps.cleared':
                reset();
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
