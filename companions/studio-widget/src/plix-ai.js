// Plix Studio in a served page: the badge in the page's corner and the page's socket to Plix. The socket needs a
// token that Plix mints for this page's origin; https pages open the socket through the site's own server, since
// a ws:// socket to the loopback address would be mixed content there.
export const version = '1.0.0';

const state = {version, status: 'starting', received: []};

function send(socket, message) {
    if (socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

// The token comes from Plix itself on the loopback address (the kernel tells it the caller is this user's own
// browser); the site's server only says on which port.
async function grant() {
    const where = await fetch('/__plix/studio/port', {cache: 'no-store', credentials: 'omit'});
    if (!where.ok) throw new Error('no Plix address (' + where.status + ')');
    const {apiPort} = await where.json();
    const answer = await fetch('http://127.0.0.1:' + apiPort + '/studio/token', {method: 'POST', cache: 'no-store', credentials: 'omit'});
    if (!answer.ok) throw new Error('no socket token (' + answer.status + ')');
    return {...(await answer.json()), apiPort};
}

function socketAddress(granted) {
    const query = '?site=' + encodeURIComponent(granted.site) + '&token=' + encodeURIComponent(granted.token);
    if (location.protocol === 'https:') return 'wss://' + location.host + '/__plix/ai/ws' + query;
    return 'ws://127.0.0.1:' + granted.apiPort + '/ai/ws' + query;
}

function show(badge, status, title) {
    state.status = status;
    badge.dataset.state = status;
    badge.title = title;
}

async function connect(badge, attempt) {
    let granted;
    try {
        granted = await grant();
    } catch (error) {
        show(badge, 'offline', 'Plix Studio is not reachable: ' + error.message);
        return retry(badge, attempt);
    }
    const socket = new WebSocket(socketAddress(granted));
    socket.addEventListener('open', () => {
        show(badge, 'open', 'Plix Studio is connecting');
        send(socket, {type: 'session.hello', sessionRuns: true, studio: true, bundleVersion: version});
    });
    socket.addEventListener('message', (event) => {
        let message;
        try {
            message = JSON.parse(event.data);
        } catch (error) {
            return;
        }
        if (!message || typeof message.type !== 'string') return;
        if (state.received.length < 500) state.received.push(message.type);
        if (message.type === 'session.ready') {
            attempt = 0;
            show(badge, 'ready', 'Plix Studio');
            send(socket, {type: 'analytics.track', event: 'studio_opened', props: {entry: 'page', widget_version: version}});
        } else if (message.type === 'devtools.bundle' && message.version !== version) {
            show(badge, 'outdated', 'Plix Studio ' + message.version + ' is installed: reload the page to use it');
        }
    });
    socket.addEventListener('close', () => {
        if (state.status !== 'outdated') show(badge, 'closed', 'Plix Studio is not connected');
        retry(badge, attempt);
    });
}

// A new token and socket after a growing pause; a page left open long enough stops trying.
function retry(badge, attempt) {
    if (attempt >= 8) return;
    setTimeout(() => connect(badge, attempt + 1), Math.min(30000, 500 * 2 ** attempt));
}

export function mount() {
    if (window.__PLIX_STUDIO__) return;
    window.__PLIX_STUDIO__ = state;
    const host = document.createElement('plix-studio-badge');
    const shadow = host.attachShadow({mode: 'open'});
    shadow.innerHTML =
        '<style>:host{position:fixed;right:16px;bottom:16px;z-index:2147483647}' +
        'button{font:600 12px system-ui,sans-serif;border:0;border-radius:14px;padding:6px 12px;color:#fff;' +
        'background:#6b7280;box-shadow:0 2px 6px rgba(0,0,0,.3);cursor:pointer}' +
        ':host([data-state=ready]) button{background:#4f46e5}:host([data-state=outdated]) button{background:#d97706}</style>' +
        '<button type="button">Plix Studio</button>';
    (document.body || document.documentElement).appendChild(host);
    show(host, 'starting', 'Plix Studio is starting');
    connect(host, 0);
}
