// Plix Studio's own document, on the Studio's origin, which no site shares: the panel, framed by a site's page
// (?site=<host>&origin=<the page's origin>) or filling a tab of its own (the full-page Studio, ?site=<host>). The
// page's scripts can neither read this document nor drive it: all the page gives is its context, as data, by
// postMessage; all this document asks of the page is the short list of messages the loader checks.
import {version as bundled} from '../version.json';
import {Connection, isDashboard} from './connection.js';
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

// The page that opened the Studio window through its loader (?page=<its origin>), one of the site's own.
function openingPage(query, site) {
    try {
        const origin = new URL(query.get('page') || '');
        if ((origin.protocol === 'http:' || origin.protocol === 'https:') && origin.hostname === site && origin.origin === query.get('page'))
            return origin.origin;
    } catch (error) {
        // none
    }
    return null;
}

// How long the Studio must have stood still, whole and in sight, before it takes a click: a page cannot show it,
// grow it or move it under a click that was meant for something else.
const settle = 500;

// Whether the user's input on the frame is the user's own answer to what the frame shows. The page owns the frame's
// box: it may clip it, scale it, move it or make it transparent, cover it and focus it. A click counts only while
// the browser reports the whole frame in view, unscaled and uncovered, and neither the frame nor its place on the
// screen changed for a moment; keys count only after the user's own press inside the frame since it last got focus.
// A browser that cannot report occlusion gets nothing taken at all.
function watchFrame() {
    let whole = false;
    let wholeSince = 0;
    let placeSince = 0;
    let place = null;
    let pressed = false;
    const now = () => performance.now();
    const watcher = {occlusion: false, whole: () => whole};
    if (typeof IntersectionObserver === 'function') {
        const observer = new IntersectionObserver((entries) => {
            const entry = entries[entries.length - 1];
            watcher.occlusion = 'isVisible' in entry;
            // The document fills the frame: what of it the browser shows must be the frame's whole viewport.
            const box = entry.boundingClientRect, seen = entry.intersectionRect;
            const now_ = watcher.occlusion && entry.isVisible === true && window.innerWidth > 0 && window.innerHeight > 0 &&
                seen.width >= window.innerWidth - 0.5 && seen.height >= window.innerHeight - 0.5;
            if (now_ !== whole) wholeSince = now();
            whole = now_;
            watcher.seen = {visible: entry.isVisible, box: [box.width, box.height], seen: [seen.width, seen.height],
                size: [window.innerWidth, window.innerHeight]};
            watcher.reported?.();
        }, {threshold: [0, 0.5, 0.99, 1], trackVisibility: true, delay: 100});
        observer.observe(document.documentElement);
        // The browser reports only changes of ratio or visibility: one taken mid-resize (or while a panel slid open)
        // would stand once the frame is whole again. Observing anew asks for a fresh report.
        watcher.ask = () => {
            observer.unobserve(document.documentElement);
            observer.observe(document.documentElement);
        };
    }
    window.addEventListener('resize', () => {
        wholeSince = now();
        placeSince = now();
        watcher.ask?.();
    });
    document.addEventListener('visibilitychange', () => {
        wholeSince = now();
        watcher.ask?.();
    });
    window.addEventListener('pointerover', (event) => {
        if (event.isTrusted && !whole) watcher.ask?.();
    }, true);
    window.addEventListener('blur', () => (pressed = false));
    // Where the frame's own corner is on the screen, as each pointer event over it tells: a frame moved under a
    // resting pointer shows at the next event, the click at the latest.
    const follow = (event) => {
        if (!event.isTrusted) return;
        const at = [Math.round(event.screenX - event.clientX), Math.round(event.screenY - event.clientY)];
        if (!place || Math.abs(place[0] - at[0]) > 1 || Math.abs(place[1] - at[1]) > 1) placeSince = now();
        place = at;
    };
    for (const kind of ['pointerover', 'pointerenter', 'pointermove', 'pointerdown', 'mousemove', 'mousedown'])
        window.addEventListener(kind, follow, true);
    const steady = () => whole && document.visibilityState === 'visible' && place !== null &&
        now() - wholeSince >= settle && now() - placeSince >= settle;
    // What the guard knows, for a report of a refused click.
    watcher.state = () => ({whole, place, pressed, steadyFor: Math.min(now() - wholeSince, now() - placeSince), ...watcher.seen});
    // kind: 'press' for a pointer press, 'pointer' for what follows it, 'key' for keys and text.
    watcher.canAct = (kind = 'pointer') => {
        if (kind === 'key') return pressed && steady();
        const ok = steady();
        if (kind === 'press') pressed = ok;
        return ok;
    };
    return watcher;
}

// The Studio window (and the full-page Studio), top level of the Studio's own origin: the web server lets no page
// frame it, and it checks that itself. Nothing of a page lies over it; a window a page has just opened or raised
// takes no input for a moment.
function watchWindow() {
    let since = performance.now();
    const reset = () => (since = performance.now());
    window.addEventListener('focus', reset);
    document.addEventListener('visibilitychange', reset);
    window.addEventListener('resize', reset);
    return {occlusion: true, whole: () => true, canAct: () => document.visibilityState === 'visible' && performance.now() - since >= settle};
}

const pointerKinds = new Set(['pointerdown', 'mousedown', 'mouseup', 'click', 'dblclick', 'auxclick', 'contextmenu', 'drop']);

// Every input the guard does not let through is stopped before any of the Studio's own handlers sees it. The
// controls that grant nothing (the link to the Studio window, closing the panel) work wherever the panel shows.
function refuseInputUnlessSeen(watcher, notice) {
    for (const kind of ['pointerdown', 'mousedown', 'mouseup', 'click', 'dblclick', 'auxclick', 'contextmenu',
        'keydown', 'keypress', 'keyup', 'beforeinput', 'paste', 'drop', 'submit']) {
        window.addEventListener(kind, (event) => {
            const press = kind === 'pointerdown' || kind === 'mousedown';
            const what = press ? 'press' : pointerKinds.has(kind) ? 'pointer' : 'key';
            if (event.isTrusted && watcher.canAct(what)) return;
            // Alt+Shift+S closes the panel, which grants nothing.
            if (event.isTrusted && kind.startsWith('key') && event.altKey && event.shiftKey && event.code === 'KeyS') return;
            if (pointerKinds.has(kind) && event.isTrusted && event.composedPath().some((node) => node instanceof Element &&
                (node.hasAttribute('data-studio-window') || node.hasAttribute('data-grants-nothing')))) return;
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
    // The page's context as the loader last gave it. The Studio window is no page of the site: until a page that
    // opened it (through its loader or through its frame of the Studio) gives its own, its prompts name the site's
    // page the user came from, when the browser tells it, or none.
    let context = page ? {} : cameFrom(site);
    const takeContext = (message) => {
        // Data, shown and sent as the page's: strings, cut, nothing else taken.
        context = {url: cut(message.url, 2000), pathname: cut(message.pathname, 2000), title: cut(message.title, 300)};
        if (studioWindow && !studioWindow.closed) studioWindow.postMessage({type: 'page.context', ...context}, location.origin);
    };
    // The Studio window this frame opened last, which it hands the page's context on to.
    let studioWindow = null;
    // The page that opened this window through its loader, when the page's policy forbids it the frame.
    const opener = page ? null : openingPage(query, site);
    let panel = null;
    window.addEventListener('message', (event) => {
        const message = event.data;
        if (!message || typeof message !== 'object') return;
        if (page && event.source === window.parent && event.origin === page) {
            if (message.type === 'page.context') takeContext(message);
            else if (message.type === 'studio.visible' && panel) {
                if (message.open === true) panel.open();
                else if (message.open === false) panel.close();
            }
        } else if (page && studioWindow && event.source === studioWindow && event.origin === location.origin) {
            if (message.type === 'studio.ready') studioWindow.postMessage({type: 'page.context', ...context}, location.origin);
        } else if (!page && window.opener && event.source === window.opener &&
                   (event.origin === location.origin || event.origin === opener) && message.type === 'page.context') {
            takeContext(message);
        }
    });
    // The Studio window at a tab (and a conversation): opened by the user's click, which grants nothing by itself.
    const openWindow = (where = {}) => {
        const address = new URL('/', location.origin);
        address.searchParams.set('site', site);
        for (const key of ['tab', 'conversation']) if (typeof where[key] === 'string' && where[key]) address.searchParams.set(key, where[key]);
        studioWindow = window.open(address.href, 'plix-studio-' + site) || studioWindow;
        if (studioWindow) studioWindow.focus();
    };
    state.openWindow = openWindow;

    const connection = new Connection(site, state, (status, detail) => tell({type: 'studio.status', status, detail: cut(detail, 300)}));
    state.connection = connection;
    const watcher = page ? watchFrame() : watchWindow();
    state.canAct = () => watcher.canAct('pointer');
    state.watcher = watcher;
    const hint = h('div', {role: 'alert', hidden: true, 'data-role': 'hidden-input',
        style: 'position:fixed;left:8px;right:8px;bottom:8px;z-index:2147483647;pointer-events:none;padding:6px 10px;border-radius:6px;' +
            'background:#b91c1c;color:#fff;font:12px system-ui'});
    let hintTimer = 0;
    refuseInputUnlessSeen(watcher, () => {
        state.refused = (state.refused || 0) + 1;
        replace(hint, !watcher.occlusion
            ? 'This browser cannot tell whether the page covers the Studio: answer in the Studio window.'
            : watcher.whole() ? 'Click again: the Studio takes input once it has stood still in sight for a moment.'
                : 'The Studio takes no input while it is covered, cut, scaled or hidden.');
        hint.hidden = false;
        clearTimeout(hintTimer);
        hintTimer = setTimeout(() => (hint.hidden = true), 3000);
    });
    // The note goes over the panel, which the document appends when it opens.
    const notes = [hint];
    // Where the browser cannot tell whether the page covers the frame, the panel takes nothing: it shows only the
    // way to the Studio window, in plain view, and what waits there.
    const away = !page ? null : h('div.only-window', {role: 'note', 'data-role': 'no-occlusion'},
        h('p', 'This browser cannot tell whether the page covers the Studio panel, so the panel takes no input here.'),
        h('p', {'data-role': 'no-occlusion-waits'}, 'Prompts, answers and terminals of ' + site + ' work in the Studio window.'),
        h('button.primary', {type: 'button', 'data-studio-window': '',
            onclick: () => openWindow({tab: 'chat', conversation: connection.live.waitingIn() || ''})}, 'Open the Studio window'),
        h('button', {type: 'button', 'data-grants-nothing': '', onclick: () => tell({type: 'studio.close'})}, 'Close the panel'));

    panel = createPanel(connection, {
        full: true, framed: Boolean(page), site,
        page: () => context,
        onClose: () => tell({type: 'studio.close'}),
        onWidth: (width) => tell({type: 'studio.width', width}),
        onPage: (message) => tell(message),
        openWindow,
        onlyWindow: away,
    });
    state.panel = panel;
    if (away) {
        panel.onlyWindow(typeof IntersectionObserver !== 'function');
        watcher.reported = () => panel.onlyWindow(!watcher.occlusion);
    }
    // The window's own title names its site, so that two sites' windows differ in the window list too, and says
    // when a question waits; the page's badge says it as well.
    const title = isDashboard(site) ? 'Plix Studio' : site + ' \u2014 Plix Studio';
    let waiting = -1;
    const showWaiting = () => {
        const now = connection.live.waiting();
        if (now === waiting) return;
        waiting = now;
        if (!page) document.title = (now ? '(' + now + ') ' : '') + title;
        tell({type: 'studio.waiting', count: now});
        if (away) replace(away.querySelector('[data-role=no-occlusion-waits]'), now
            ? (now === 1 ? 'A question of the agent waits' : now + ' questions of the agent wait') + ' for your answer in the Studio window of ' + site + '.'
            : 'Prompts, answers and terminals of ' + site + ' work in the Studio window.');
    };
    connection.on(showWaiting);
    showWaiting();
    panel.open();
    document.body.append(...notes);
    window.addEventListener('online', () => connection.now());
    document.addEventListener('visibilitychange', () => {
        if (document.visibilityState === 'visible') connection.now();
    });
    connection.connect();
    tell({type: 'studio.ready'});
    if (!page && window.opener) {
        // The page's context, from whichever opened this window: the Studio's frame, or the page's loader.
        for (const origin of new Set([location.origin, opener].filter(Boolean))) {
            try {
                window.opener.postMessage({type: 'studio.ready'}, origin);
            } catch (error) {
                // the opener went elsewhere
            }
        }
    }
}
