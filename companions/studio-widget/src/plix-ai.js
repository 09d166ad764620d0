// Plix Studio in a served page: only the loader's part. The badge in the page's corner, the page's error reports,
// and the frame of the Studio, whose document is of the Studio's own origin: no script of the page can read it,
// type into it or answer for the user. The page hands the frame its context as data, by postMessage to the
// Studio's exact origin, and does for the frame only what the short list of messages below asks, after checking it.
import {version as bundled} from '../version.json';
import {startPageReports} from './reports.js';

export const version = bundled;

const badgeStyle =
    ':host{all:initial;position:fixed;right:16px;bottom:16px;z-index:2147483646}' +
    'button{font:600 12px system-ui,sans-serif;border:0;border-radius:14px;padding:6px 12px;color:#fff;' +
    'background:#6b7280;box-shadow:0 2px 6px rgba(0,0,0,.3);cursor:pointer}' +
    'button:focus-visible{outline:2px solid #a5b4fc;outline-offset:2px}' +
    'button::before{content:"";display:inline-block;width:7px;height:7px;border-radius:50%;margin-right:6px;background:#d1d5db}' +
    ':host([data-state=ready]) button{background:#4f46e5}:host([data-state=ready]) button::before{background:#34d399}' +
    ':host([data-state=offline]) button::before,:host([data-state=closed]) button::before{background:#f87171}' +
    ':host([data-waiting]) button{background:#b45309}:host([data-waiting]) button::before{background:#fde047;animation:plix-wait 1.2s infinite}' +
    '@keyframes plix-wait{50%{opacity:.3}}' +
    ':host([data-state=outdated]) button{background:#d97706}:host([data-state=blocked]) button{background:#b45309}:host([data-open]) {display:none}';

function show(badge, status, title) {
    badge.dataset.state = status;
    badge.title = title;
    state.badgeButton.setAttribute('aria-label', 'Plix Studio: ' + title + (state.waiting ? ' (' + state.waiting + ')' : ''));
}

const frameStyle =
    ':host{all:initial;position:fixed;top:0;right:0;bottom:0;z-index:2147483647;width:var(--plix-width,520px);' +
    'max-width:100vw;display:block}:host([hidden]){display:none}' +
    'iframe{border:0;width:100%;height:100%;display:block;color-scheme:normal;background:transparent}';

const widthBounds = (width) => Math.round(Math.max(340, Math.min(Number(width) || 520, window.innerWidth - 48)));

// The page's context for the Studio's prompts: what the page is, as text.
function pageContext() {
    return {type: 'page.context', url: location.href, pathname: location.pathname, title: String(document.title).slice(0, 300)};
}

// What the frame may ask of the page, each checked: nothing else it sends does anything.
function act(state, message) {
    if (state.blocked) return;
    if (!message || typeof message !== 'object') return;
    switch (message.type) {
    case 'studio.ready':
        state.frameReady = true;
        state.post(pageContext());
        if (state.open) state.post({type: 'studio.visible', open: true});
        return;
    case 'studio.status':
        if (typeof message.status === 'string' && typeof message.detail === 'string') {
            state.status = message.status;
            show(state.badge, message.status.slice(0, 20), message.detail.slice(0, 300));
        }
        return;
    case 'studio.waiting': {
        // A question of the agent waits: the badge says so while the panel is closed.
        const count = Number.isInteger(message.count) && message.count > 0 ? Math.min(message.count, 99) : 0;
        state.waiting = count === 0 ? '' : count === 1 ? 'a question waits' : count + ' questions wait';
        state.badge.toggleAttribute('data-waiting', count > 0);
        state.badgeButton.textContent = count ? 'Plix Studio \u00b7 ' + state.waiting : 'Plix Studio';
        show(state.badge, state.badge.dataset.state, state.badge.title);
        return;
    }
    case 'studio.close':
        toggle(false);
        return;
    case 'studio.width':
        state.holder.style.setProperty('--plix-width', widthBounds(message.width) + 'px');
        return;
    case 'page.reload':
        location.reload();
        return;
    case 'page.go': {
        // Only an address of this very page's origin.
        let address;
        try {
            address = new URL(String(message.url), location.href);
        } catch (error) {
            return;
        }
        if (address.origin === location.origin) location.assign(address.href);
        return;
    }
    case 'page.show': {
        let element = null;
        try {
            element = typeof message.selector === 'string' && message.selector.length <= 300 ? document.querySelector(message.selector) : null;
        } catch (error) {
            return;
        }
        if (!element) return;
        element.scrollIntoView({block: 'center', behavior: 'smooth'});
        const before = element.style.outline;
        element.style.outline = '3px solid #6366f1';
        setTimeout(() => (element.style.outline = before), 2000);
        return;
    }
    default:
    }
}

function createFrame(state, studioOrigin) {
    const holder = document.createElement('plix-studio-frame');
    // Closed: the page's later scripts find no frame here to restyle or point elsewhere. Whatever the page still does
    // to the frame's box (a script that ran first can keep the root), the frame's own guard refuses input under it.
    const shadow = holder.attachShadow({mode: 'closed'});
    const frame = document.createElement('iframe');
    const address = new URL('/', studioOrigin);
    address.searchParams.set('site', location.hostname);
    address.searchParams.set('origin', location.origin);
    const tab = new URLSearchParams(location.search).get('tab');
    if (tab) address.searchParams.set('tab', tab);
    // A page whose own Content-Security-Policy forbids the frame has no panel: the badge says so and opens the
    // Studio window instead. Only the browser's own report counts: an event the page's script dispatches is not one.
    document.addEventListener('securitypolicyviolation', (event) => {
        if (!event.isTrusted) return;
        const directive = String(event.effectiveDirective || event.violatedDirective || '');
        if (!/^(frame-src|child-src|default-src)/.test(directive)) return;
        if (!String(event.blockedURI || '').startsWith(studioOrigin)) return;
        blocked(state);
    });
    frame.src = address.href;
    frame.title = 'Plix Studio';
    frame.allow = 'clipboard-write; microphone';
    shadow.innerHTML = '<style>' + frameStyle + '</style>';
    shadow.append(frame);
    holder.hidden = true;
    state.holder = holder;
    state.post = (message) => {
        if (frame.contentWindow) frame.contentWindow.postMessage(message, studioOrigin);
    };
    window.addEventListener('message', (event) => {
        if (event.origin !== studioOrigin) return;
        if (event.source === frame.contentWindow) act(state, event.data);
    });
    (document.body || document.documentElement).appendChild(holder);
    return holder;
}

const state = {version, status: 'starting', open: false};

function blocked(state) {
    if (state.blocked) return;
    state.blocked = true;
    state.frameReady = false;
    if (state.open) toggle(false);
    show(state.badge, 'blocked', "This page's policy blocks the Studio panel: the badge opens the Studio window");
}

// The Studio window, top level of the Studio's own origin: opened on the user's click on the badge where the page
// cannot frame the panel, with no name and no reference kept, so that nothing of the page reaches it. It learns the
// page's context from Plix (the page's reports); opened by a page, it shows and answers nothing.
function openStudioWindow(state) {
    const address = new URL('/', state.studioOrigin);
    address.searchParams.set('site', location.hostname);
    window.open(address.href, '_blank', 'noopener');
}

// A single-page app changes its address without a load: the frame is told the new context each time, once the
// navigation's own code has run (a router sets the title after it pushes the address), and again whenever the title
// changes. A router may hold the
// history methods from before the loader ran; the browser's own navigation events see those calls too.
function followNavigation() {
    let pending = false;
    const tell = () => {
        if (pending) return;
        pending = true;
        setTimeout(() => {
            pending = false;
            if (state.frameReady) state.post(pageContext());
            // The Studio window follows the page through Plix.
            state.reports?.navigated();
        }, 0);
    };
    for (const name of ['pushState', 'replaceState']) {
        const original = history[name];
        if (typeof original !== 'function') continue;
        history[name] = function (...args) {
            try {
                return original.apply(this, args);
            } finally {
                tell();
            }
        };
    }
    window.addEventListener('popstate', tell);
    window.addEventListener('hashchange', tell);
    // A title the app sets later (once the new route's data came) is told as well.
    let title = document.title;
    if (typeof MutationObserver === 'function') {
        new MutationObserver(() => {
            if (document.title === title) return;
            title = document.title;
            tell();
        }).observe(document.head || document.documentElement, {childList: true, subtree: true, characterData: true});
    }
    if (window.navigation && typeof window.navigation.addEventListener === 'function') {
        window.navigation.addEventListener('currententrychange', tell);
    }
}

export function toggle(open) {
    if (state.blocked && open !== false) {
        openStudioWindow(state);
        return;
    }
    const wanted = open === undefined ? !state.open : Boolean(open);
    state.open = wanted;
    state.holder.hidden = !wanted;
    state.badge.toggleAttribute('data-open', wanted);
    if (state.frameReady) {
        state.post(pageContext());
        state.post({type: 'studio.visible', open: wanted});
    }
    if (!wanted) state.badgeButton.focus();
    try {
        sessionStorage.setItem('plix-studio.open', wanted ? '1' : '0');
    } catch (error) {
        // storage may be off for the page
    }
}

// studioOrigin: the origin of the Studio's own documents, which the web server names for the loader.
export function mount(studioOrigin) {
    if (window.__PLIX_STUDIO__) return;
    window.__PLIX_STUDIO__ = state;
    const badge = document.createElement('plix-studio-badge');
    const shadow = badge.attachShadow({mode: 'open'});
    shadow.innerHTML = '<style>' + badgeStyle + '</style><button type="button">Plix Studio</button>';
    state.badge = badge;
    state.badgeButton = shadow.querySelector('button');
    state.studioOrigin = studioOrigin;
    (document.body || document.documentElement).appendChild(badge);
    show(badge, 'starting', 'Plix Studio is starting');
    state.reports = startPageReports();
    createFrame(state, studioOrigin);
    shadow.querySelector('button').addEventListener('click', () => toggle());
    // Alt+Shift+S opens and closes the panel from anywhere in the page: this handler alone, the badge has no
    // access key (a browser would fire that too on the same chord, undoing the toggle). Inside the frame, the
    // frame's own handler closes it.
    window.addEventListener('keydown', (event) => {
        if (event.repeat) return;
        if (event.altKey && event.shiftKey && (event.key === 'S' || event.code === 'KeyS') && !state.blocked) {
            event.preventDefault();
            toggle();
        }
    });
    followNavigation();
    let reopen = false;
    try {
        reopen = sessionStorage.getItem('plix-studio.open') === '1';
    } catch (error) {
        // storage may be off for the page
    }
    if (reopen) toggle(true);
}
