// Plix Studio in a served page: the badge in the page's corner and the page's socket to Plix. The socket needs a
// token that Plix mints for this page's origin; both go through the site's own server, on the page's origin. The panel's code is a module of its own,
// fetched the first time the badge opens it, so a page that never opens it pays only for this file.
import {version as bundled} from '../version.json';
import {startPageReports} from './reports.js';
import {createLive} from './live.js';

export const version = bundled;

// The messages that describe a state rather than an event: the last of each is kept, so that a panel opened late
// starts from what the session already said.
const remembered = new Set([
    'session.ready', 'site.info', 'models', 'workspace.list', 'changes', 'files', 'session.list', 'history.replay',
    'dev.status', 'vite.status', 'tuln.status', 'queue.status', 'dumps.status', 'gondal.status', 'ravlin.status',
    'autostart.status', 'worktree.busy', 'context.error', 'projects', 'opencode.providers', 'devtools.bundle',
    'session.non_git',
]);

const state = {version, status: 'starting', received: []};

class Connection {
    constructor(onStatus) {
        this.socket = null;
        this.attempt = 0;
        this.listeners = new Set();
        this.latest = new Map();
        this.live = createLive();
        this.onStatus = onStatus;
        this.status = 'starting';
        this.detail = '';
        this.timer = 0;
        this.pending = [];
    }

    on(listener) {
        this.listeners.add(listener);
        return () => this.listeners.delete(listener);
    }

    // While the socket is down, requests wait for the next one (a few, in order); false when that is full.
    send(message) {
        if (this.socket && this.socket.readyState === WebSocket.OPEN) {
            this.socket.send(JSON.stringify(message));
            return true;
        }
        if (this.pending.length >= 100) return false;
        this.pending.push(message);
        return true;
    }

    setStatus(status, detail) {
        this.status = status;
        this.detail = detail;
        state.status = status;
        this.onStatus(status, detail);
        for (const listener of this.listeners) listener({type: 'connection.status', status, detail});
    }

    // The token comes through the page's own site, which hands the request to Plix on a socket of the user's alone;
    // Plix asks the kernel whether this browser's connection is the user's. No request goes to a loopback port,
    // where another account may listen.
    async grant() {
        const answer = await fetch('/__plix/studio/token', {method: 'POST', cache: 'no-store', credentials: 'omit'});
        if (!answer.ok) throw new Error('no socket token (' + answer.status + ')');
        return answer.json();
    }

    address(granted) {
        const query = '?site=' + encodeURIComponent(granted.site) + '&token=' + encodeURIComponent(granted.token);
        return (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/__plix/ai/ws' + query;
    }

    async connect() {
        clearTimeout(this.timer);
        this.timer = 0;
        let granted;
        try {
            granted = await this.grant();
        } catch (error) {
            this.setStatus('offline', 'Plix is not reachable: ' + (error && error.message ? error.message : error));
            return this.retry();
        }
        this.site = granted.site;
        const socket = new WebSocket(this.address(granted));
        this.socket = socket;
        socket.addEventListener('open', () => {
            this.live.reset();
            // The build dashboard's page has no site session: its socket is ready once open.
            if (location.hostname.startsWith('__plix-build__.')) this.setStatus('ready', 'Plix Studio');
            else this.setStatus('open', 'Connected, waiting for the session');
            this.send({type: 'session.hello', sessionRuns: true, studio: true, bundleVersion: version});
            for (const message of this.pending.splice(0)) this.send(message);
        });
        socket.addEventListener('message', (event) => this.receive(event.data));
        socket.addEventListener('close', () => {
            if (this.socket !== socket) return;
            this.socket = null;
            if (this.status !== 'outdated') this.setStatus('closed', 'Plix is not reachable; trying again');
            this.retry();
        });
    }

    receive(data) {
        let message;
        try {
            message = JSON.parse(data);
        } catch (error) {
            return;
        }
        if (!message || typeof message.type !== 'string') return;
        if (state.received.length < 500) state.received.push(message.type);
        if (remembered.has(message.type)) this.latest.set(message.type, message);
        this.live.note(message);
        if (message.type === 'session.ready' || message.type === 'projects') {
            if (this.status !== 'ready') {
                this.attempt = 0;
                this.setStatus('ready', 'Plix Studio');
                if (message.type === 'session.ready')
                    this.send({type: 'analytics.track', event: 'studio_opened', props: {entry: state.entry, widget_version: version}});
            }
        } else if (message.type === 'devtools.bundle' && message.version !== version) {
            this.setStatus('outdated', 'Plix Studio ' + message.version + ' is installed: reload the page to use it');
        }
        for (const listener of this.listeners) {
            try {
                listener(message);
            } catch (error) {
                console.error('Plix Studio:', error);
            }
        }
    }

    // A new token and socket after a growing pause, at most half a minute; coming back online or to the page
    // tries at once.
    retry() {
        if (this.timer) return;
        const pause = Math.min(30000, 500 * 2 ** Math.min(this.attempt, 6));
        this.attempt += 1;
        this.timer = setTimeout(() => this.connect(), pause);
    }

    now() {
        if (this.timer && (!this.socket || this.socket.readyState > WebSocket.OPEN)) this.connect();
    }
}

const badgeStyle =
    ':host{all:initial;position:fixed;right:16px;bottom:16px;z-index:2147483646}' +
    'button{font:600 12px system-ui,sans-serif;border:0;border-radius:14px;padding:6px 12px;color:#fff;' +
    'background:#6b7280;box-shadow:0 2px 6px rgba(0,0,0,.3);cursor:pointer}' +
    'button:focus-visible{outline:2px solid #a5b4fc;outline-offset:2px}' +
    'button::before{content:"";display:inline-block;width:7px;height:7px;border-radius:50%;margin-right:6px;background:#d1d5db}' +
    ':host([data-state=ready]) button{background:#4f46e5}:host([data-state=ready]) button::before{background:#34d399}' +
    ':host([data-state=offline]) button::before,:host([data-state=closed]) button::before{background:#f87171}' +
    ':host([data-state=outdated]) button{background:#d97706}:host([data-open]) {display:none}';

function show(badge, status, title) {
    badge.dataset.state = status;
    badge.title = title;
    badge.shadowRoot.querySelector('button').setAttribute('aria-label', 'Plix Studio: ' + title);
}

let panel = null;
let loading = null;

// The panel's module, beside this one; imported once.
function loadPanel(connection, options) {
    if (!loading) {
        loading = import(new URL('panel.js', import.meta.url).href).then((module) => {
            panel = module.createPanel(connection, options);
            return panel;
        });
    }
    return loading;
}

export async function toggle(open) {
    const {connection, badge} = state;
    let current;
    try {
        current = await loadPanel(connection, {full: false, onClose: () => toggle(false)});
    } catch (error) {
        // The next click tries again.
        loading = null;
        show(badge, connection.status, 'The Studio panel could not load: ' + (error && error.message ? error.message : error));
        return;
    }
    const wanted = open === undefined ? !current.isOpen() : open;
    if (wanted) {
        badge.setAttribute('data-open', '');
        current.open();
    } else {
        current.close();
        badge.removeAttribute('data-open');
        badge.shadowRoot.querySelector('button').focus();
    }
    try {
        sessionStorage.setItem('plix-studio.open', wanted ? '1' : '0');
    } catch (error) {
        // storage may be off for the page
    }
}

// options.full: the page is the Studio itself (/plix-studio), the panel fills the window and no badge is shown.
export function mount(options = {}) {
    if (window.__PLIX_STUDIO__) return;
    window.__PLIX_STUDIO__ = state;
    state.entry = options.full ? (new URLSearchParams(location.search).get('from') || 'studio_page') : 'page';
    const badge = document.createElement('plix-studio-badge');
    const shadow = badge.attachShadow({mode: 'open'});
    shadow.innerHTML = '<style>' + badgeStyle + '</style><button type="button">Plix Studio</button>';
    const connection = new Connection((status, detail) => show(badge, status, detail));
    state.connection = connection;
    state.badge = badge;
    state.toggle = toggle;
    if (options.full) {
        loadPanel(connection, {full: true}).then((shown) => shown.open());
    } else {
        (document.body || document.documentElement).appendChild(badge);
        state.reports = startPageReports();
        shadow.querySelector('button').addEventListener('click', () => toggle());
        // Alt+Shift+S opens and closes the panel from anywhere in the page: this handler alone, the badge has no
        // access key (a browser would fire that too on the same chord, undoing the toggle).
        window.addEventListener('keydown', (event) => {
            if (event.repeat) return;
            if (event.altKey && event.shiftKey && (event.key === 'S' || event.code === 'KeyS')) {
                event.preventDefault();
                toggle();
            }
        });
        let reopen = false;
        try {
            reopen = sessionStorage.getItem('plix-studio.open') === '1';
        } catch (error) {
            // storage may be off for the page
        }
        if (reopen) toggle(true);
    }
    show(badge, 'starting', 'Plix Studio is starting');
    window.addEventListener('online', () => connection.now());
    document.addEventListener('visibilitychange', () => {
        if (document.visibilityState === 'visible') connection.now();
    });
    connection.connect();
}
