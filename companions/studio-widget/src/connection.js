// The Studio's socket to Plix, from the Studio's own document: a token for this origin and the site, then the
// socket, again after a growing pause when either fails. What the session says is handed to the listeners, and the
// last of each state message is kept for views that come later.
import {version} from '../version.json';
import {createLive} from './live.js';

// The build dashboard's page has no site session: its socket is ready once open.
export const isDashboard = (site) => String(site).startsWith('__plix-build__.');

// The messages that describe a state rather than an event: the last of each is kept, so that a panel opened late
// starts from what the session already said.
const remembered = new Set([
    'session.ready', 'site.info', 'models', 'workspace.list', 'changes', 'files', 'session.list', 'history.replay',
    'dev.status', 'vite.status', 'tuln.status', 'queue.status', 'dumps.status', 'gondal.status', 'ravlin.status',
    'autostart.status', 'worktree.busy', 'context.error', 'projects', 'opencode.providers', 'devtools.bundle',
    'session.non_git', 'studio.powers', 'studio.windows', 'page.context',
]);

export class Connection {
    // site: the host of the site whose Studio this is; state: what the tests and the page's badge read.
    constructor(site, state, onStatus) {
        this.site = site;
        this.state = state;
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
        // What this socket may do, as the host says ("studio.powers"): whether it has the Studio window's powers,
        // and the message types that need them, which it then does not send at all.
        this.powers = false;
        this.needed = new Set();
        // How many Studio windows with powers the site has open ("studio.windows").
        this.windows = 0;
    }

    // Whether a message of the type needs the Studio window's powers (a type ending in "." takes all it begins).
    needsPower(type) {
        if (this.needed.has(type)) return true;
        for (const prefix of this.needed) if (prefix.endsWith('.') && String(type).startsWith(prefix)) return true;
        return false;
    }

    on(listener) {
        this.listeners.add(listener);
        return () => this.listeners.delete(listener);
    }

    // While the socket is down, requests wait for the next one (a few, in order); false when that is full.
    send(message) {
        // Refused here as the host would: no view of a Studio without powers sends what needs them.
        if (!this.powers && message && this.needsPower(message.type)) {
            if (this.state.refusedPowers && this.state.refusedPowers.length < 100) this.state.refusedPowers.push(message.type);
            return false;
        }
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
        this.state.status = status;
        this.onStatus(status, detail);
        for (const listener of this.listeners) listener({type: 'connection.status', status, detail});
    }

    // The token comes through the Studio's own origin, which the web server hands to Plix on a socket of the user's
    // alone; Plix asks the kernel whether this browser's connection is the user's, and mints tokens for this origin
    // only, which no site's script can speak for. No request goes to a loopback port, where another account may
    // listen.
    async grant() {
        // The Studio window's document, as the web server named it when it served it: the host gives its token the
        // window's powers only where the user's own navigation loaded it, never a page's.
        const named = window.top === window ? document.querySelector('meta[name="plix-window"]') : null;
        const address = '/__plix/studio/token?site=' + encodeURIComponent(this.site) +
            (named && named.content ? '&window=' + encodeURIComponent(named.content) : '');
        const answer = await fetch(address, {method: 'POST', cache: 'no-store', credentials: 'omit'});
        if (!answer.ok) {
            // Refused as another account's browser: the web server at this address is that account's, as the
            // site cards say it.
            const reason = answer.status === 403 ? await answer.text().catch(() => '') : '';
            if (reason.includes("another account's web server"))
                throw new Error("the web server on this computer is another account's, and this address shows " +
                    "that account's Studio until its Plix stops");
            // Plix names why it gave none (a site it does not serve, a page that is not the Studio's).
            let cause = '';
            try {
                const error = JSON.parse(reason).error;
                if (typeof error === 'string') cause = ': ' + error.slice(0, 200);
            } catch (_) {
                cause = '';
            }
            throw new Error('no socket token (' + answer.status + ')' + cause);
        }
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
        const socket = new WebSocket(this.address(granted));
        this.socket = socket;
        socket.addEventListener('open', () => {
            this.live.reset();
            // The build dashboard's page has no site session: its socket is ready once open.
            if (isDashboard(this.site)) this.setStatus('ready', 'Plix Studio');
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
        if (this.state.received.length < 500) this.state.received.push(message.type);
        if (message.type === 'studio.powers') {
            this.powers = message.powers === true;
            this.needed = new Set(Array.isArray(message.needed) ? message.needed.filter((type) => typeof type === 'string') : []);
            this.state.powers = this.powers;
        } else if (message.type === 'studio.windows') {
            this.windows = Number.isInteger(message.open) ? message.open : 0;
        }
        if (remembered.has(message.type)) this.latest.set(message.type, message);
        this.live.note(message);
        if (message.type === 'session.ready' || message.type === 'projects') {
            if (this.status !== 'ready') {
                this.attempt = 0;
                this.setStatus('ready', 'Plix Studio');
                if (message.type === 'session.ready')
                    this.send({type: 'analytics.track', event: 'studio_opened', props: {entry: this.state.entry, widget_version: version}});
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

    // Put away with its document (the browser may keep a page it left, socket and all, to show it again): the
    // socket closes, so that the host does not count a window nobody sees; shown again, it connects anew.
    pause() {
        clearTimeout(this.timer);
        this.timer = 0;
        const socket = this.socket;
        this.socket = null;
        if (socket) socket.close();
    }

    resume() {
        if (!this.socket && !this.timer) this.connect();
    }

    now() {
        if (this.timer && (!this.socket || this.socket.readyState > WebSocket.OPEN)) this.connect();
    }
}
