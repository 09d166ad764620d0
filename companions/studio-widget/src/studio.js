// Plix Studio's own document, on the Studio's origin, which no site shares: the panel, framed by a site's page
// (?site=<host>&origin=<the page's origin>) or filling a tab of its own (the full-page Studio, ?site=<host>). The
// page's scripts can neither read this document nor drive it: all the page gives is its context, as data, by
// postMessage; all this document asks of the page is the short list of messages the loader checks.
import {version as bundled} from '../version.json';
import {Connection} from './connection.js';
import {createPanel} from './panel.js';
import {h, replace} from './dom.js';

export const version = bundled;

const cut = (value, size) => (typeof value === 'string' ? value.slice(0, size) : '');

// The page the frame stands in: its origin must be one of the site's own, as the loader gave it.
function framingPage(query, site) {
    if (window.top === window) return null;
    try {
        const origin = new URL(query.get('origin') || '');
        // Where the browser names the framing page's origin, the address may not claim another (a page of one site
        // would show another site's Studio).
        const framer = location.ancestorOrigins && location.ancestorOrigins.length ? location.ancestorOrigins[0] : origin.origin;
        if ((origin.protocol === 'http:' || origin.protocol === 'https:') && origin.hostname === site &&
            origin.origin === query.get('origin') && framer === origin.origin)
            return origin.origin;
    } catch (error) {
        // no page to answer
    }
    return undefined;
}

// The site's page that led to the full-page Studio, as far as the browser tells (often its origin only).
function cameFrom(site) {
    try {
        const from = new URL(document.referrer);
        if ((from.protocol === 'http:' || from.protocol === 'https:') && from.hostname === site)
            return {url: cut(from.href, 2000), pathname: cut(from.pathname, 2000)};
    } catch (error) {
        // none
    }
    return {};
}

// Whether the user can see this frame, where the browser can tell: covered, zero-sized, transparent, moved out
// of sight or in a hidden tab, it refuses input. Browsers that report occlusion tell it all; the others tell size
// and position only.
function watchVisibility(onChange) {
    let inView = false;
    let since = 0;
    const visible = () => inView && document.visibilityState === 'visible';
    if (typeof IntersectionObserver === 'function') {
        const observer = new IntersectionObserver((entries) => {
            const entry = entries[entries.length - 1];
            const now = 'isVisible' in entry ? entry.isVisible : entry.isIntersecting && entry.intersectionRatio > 0;
            if (now !== inView) since = performance.now();
            inView = now;
            onChange(visible());
        }, {threshold: [0, 1], trackVisibility: true, delay: 100});
        observer.observe(document.documentElement);
    } else {
        inView = true;
    }
    document.addEventListener('visibilitychange', () => onChange(visible()));
    // A frame that just came into sight takes no input for a moment: a page cannot show it under a click that was
    // meant for something else.
    return () => visible() && performance.now() - since >= 300;
}

function refuseInputWhileHidden(canAct, notice) {
    for (const kind of ['pointerdown', 'mousedown', 'mouseup', 'click', 'dblclick', 'auxclick', 'contextmenu',
        'keydown', 'keypress', 'keyup', 'beforeinput', 'paste', 'drop', 'submit']) {
        window.addEventListener(kind, (event) => {
            if (event.isTrusted && canAct()) return;
            event.stopImmediatePropagation();
            event.preventDefault();
            notice();
        }, true);
    }
}

// options.site and options.page: for tests; otherwise from the address.
export function mount(options = {}) {
    if (window.__PLIX_STUDIO__) return;
    const query = new URLSearchParams(location.search);
    const site = String(options.site || query.get('site') || '').toLowerCase();
    const page = framingPage(query, site);
    const state = {version, status: 'starting', received: [], framed: Boolean(page)};
    window.__PLIX_STUDIO__ = state;
    if (!site || page === undefined) {
        document.body.append(h('p', {style: 'color:#888;font:14px system-ui;margin:2em'}, 'This Studio has no site to show.'));
        return;
    }
    state.entry = page ? 'page' : query.get('from') || 'studio_page';

    // To the page, at its exact origin, the few things the loader acts on.
    const tell = (message) => {
        if (page) window.parent.postMessage(message, page);
    };
    // The page's context as the loader last gave it. The full-page Studio is no page of the site: its prompts name
    // the site's page the user came from, when the browser tells it, or none.
    let context = page ? {} : cameFrom(site);
    let panel = null;
    window.addEventListener('message', (event) => {
        if (!page || event.source !== window.parent || event.origin !== page) return;
        const message = event.data;
        if (!message || typeof message !== 'object') return;
        if (message.type === 'page.context') {
            // Data, shown and sent as the page's: strings, cut, nothing else taken.
            context = {url: cut(message.url, 2000), pathname: cut(message.pathname, 2000), title: cut(message.title, 300)};
        } else if (message.type === 'studio.visible' && panel) {
            if (message.open === true) panel.open();
            else if (message.open === false) panel.close();
        }
    });

    const connection = new Connection(site, state, (status, detail) => tell({type: 'studio.status', status, detail: cut(detail, 300)}));
    state.connection = connection;
    const canAct = watchVisibility((shown) => {
        state.visible = shown;
    });
    state.canAct = canAct;
    const hint = h('div', {role: 'alert', hidden: true, 'data-role': 'hidden-input',
        style: 'position:fixed;left:8px;right:8px;bottom:8px;z-index:2;padding:6px 10px;border-radius:6px;' +
            'background:#b91c1c;color:#fff;font:12px system-ui'});
    let hintTimer = 0;
    refuseInputWhileHidden(canAct, () => {
        state.refused = (state.refused || 0) + 1;
        replace(hint, 'The Studio takes no input while it is covered or hidden.');
        hint.hidden = false;
        clearTimeout(hintTimer);
        hintTimer = setTimeout(() => (hint.hidden = true), 3000);
    });
    document.body.append(hint);

    panel = createPanel(connection, {
        full: true, framed: Boolean(page), site,
        page: () => context,
        onClose: () => tell({type: 'studio.close'}),
        onWidth: (width) => tell({type: 'studio.width', width}),
        onPage: (message) => tell(message),
    });
    state.panel = panel;
    panel.open();
    window.addEventListener('online', () => connection.now());
    document.addEventListener('visibilitychange', () => {
        if (document.visibilityState === 'visible') connection.now();
    });
    connection.connect();
    tell({type: 'studio.ready'});
}
