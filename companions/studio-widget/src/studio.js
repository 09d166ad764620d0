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
// frame it, and it checks that itself. Nothing of a page lies over it, but a page may open or raise it under the
// user's pointer and keys: after it opened, rose, resized or was shown another conversation it takes no click until
// the user's pointer has moved inside it and a moment has passed, and no key until the user's own press inside it
// since it got focus.
function watchWindow() {
    let since = performance.now();
    let origin = null; // where the pointer was first seen since then
    let moved = false;
    let pressed = false;
    const reset = () => {
        since = performance.now();
        origin = null;
        moved = false;
    };
    window.addEventListener('focus', () => {
        reset();
        pressed = false;
    });
    window.addEventListener('blur', () => (pressed = false));
    document.addEventListener('visibilitychange', reset);
    window.addEventListener('resize', reset);
    // A pointer that only came to rest where the window appeared has not moved: the first event says where it is.
    for (const kind of ['pointermove', 'mousemove']) {
        window.addEventListener(kind, (event) => {
            if (!event.isTrusted) return;
            if (!origin) origin = [event.screenX, event.screenY];
            else if (Math.abs(event.screenX - origin[0]) + Math.abs(event.screenY - origin[1]) > 2) moved = true;
        }, true);
    }
    const steady = () => document.visibilityState === 'visible' && moved && performance.now() - since >= settle;
    return {
        occlusion: true, whole: () => true, rise: reset,
        state: () => ({moved, pressed, steadyFor: performance.now() - since}),
        canAct: (kind = 'pointer') => {
            if (kind === 'key') return pressed && document.visibilityState === 'visible';
            const ok = steady();
            if (kind === 'press' && ok) pressed = true;
            return ok;
        },
    };
}

const pointerKinds = new Set(['pointerdown', 'mousedown', 'mouseup', 'click', 'dblclick', 'auxclick', 'contextmenu', 'drop']);

// The field an event is for, through the panel's shadow root.
const fieldOf = (event) => {
    const target = event.composedPath()[0];
    return target instanceof HTMLTextAreaElement || target instanceof HTMLInputElement ? target : null;
};

// Every input the guard does not let through is stopped before any of the Studio's own handlers sees it. The
// controls that grant nothing (the link to the Studio window, closing the panel) work wherever the panel shows.
// Text that comes without a key (an input method's commit, a dropped or inserted text, which the browser may not
// let a handler stop) is guarded as keys are: a field keeps what it held before.
function refuseInputUnlessSeen(watcher, notice) {
    const kept = new WeakMap(); // a field → its value as the guard last let it be
    document.addEventListener('focusin', (event) => {
        const field = fieldOf(event);
        if (field) kept.set(field, field.value);
    }, true);
    window.addEventListener('input', (event) => {
        const field = fieldOf(event);
        if (!field) return;
        if (event.isTrusted && watcher.canAct('key')) return kept.set(field, field.value);
        event.stopImmediatePropagation();
        field.value = kept.has(field) ? kept.get(field) : '';
        notice();
    }, true);
    for (const kind of ['pointerdown', 'mousedown', 'mouseup', 'click', 'dblclick', 'auxclick', 'contextmenu',
        'keydown', 'keypress', 'keyup', 'beforeinput', 'textInput', 'compositionstart', 'compositionupdate',
        'compositionend', 'paste', 'drop', 'submit']) {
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
    const state = {version, status: 'starting', received: [], refusedPowers: [], framed: Boolean(page)};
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
    // The page's context: in the frame, as its loader last gave it; in the Studio window, as the host last heard
    // from the page the user is on (its page reports), never from a window that opened it. Until then the window's
    // prompts name the site's page the user came from, when the browser tells it, or none.
    let context = page ? {} : cameFrom(site);
    let panel = null;
    const takeContext = (message) => {
        // Data, shown and sent as the page's: strings, cut, nothing else taken.
        context = {url: cut(message.url, 2000), pathname: cut(message.pathname, 2000), title: cut(message.title, 300)};
        panel?.pageChanged();
    };
    window.addEventListener('message', (event) => {
        const message = event.data;
        if (!message || typeof message !== 'object') return;
        if (page && event.source === window.parent && event.origin === page) {
            if (message.type === 'page.context') takeContext(message);
            else if (message.type === 'studio.visible' && panel) {
                if (message.open === true) panel.open();
                else if (message.open === false) panel.close();
            }
        }
    });

    const connection = new Connection(site, state, (status, detail) => tell({type: 'studio.status', status, detail: cut(detail, 300)}));
    // Where the user answers when this Studio cannot: in a Studio window of the user's own.
    const own = new URL('/', location.origin);
    own.searchParams.set('site', site);
    const answerWhere = () => 'Answer in a Studio window you open yourself: the Studio entry of Plix\u2019s tray menu, or ' +
        own.href + ' typed into the address bar. A window a page opened answers nothing.';
    // The Studio window at a tab (and a conversation), on the user's click, which grants nothing by itself. A window
    // that is open already is brought to it by the host, keeping what is typed in it; a new one is opened with no
    // name and no reference to it, so that no page can navigate, reach or raise it. A Studio without powers opens
    // none: a page may have opened it, and what it opened would have them.
    let pendingShow = null;
    const openWindow = (where = {}) => {
        if (!page && !connection.powers) return panel?.notify(answerWhere(), 'info');
        const conversation = typeof where.conversation === 'string' ? where.conversation : '';
        if (connection.windows > (page ? 0 : 1) && connection.send({type: 'studio.show', ...(conversation ? {sessionId: conversation} : {})})) {
            pendingShow = where;
            return;
        }
        const address = new URL('/', location.origin);
        address.searchParams.set('site', site);
        for (const key of ['tab', 'conversation']) if (typeof where[key] === 'string' && where[key]) address.searchParams.set(key, where[key]);
        window.open(address.href, '_blank', 'noopener');
    };
    state.openWindow = openWindow;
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
        answerWhere,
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
    window.addEventListener('pagehide', () => connection.pause());
    window.addEventListener('pageshow', (event) => {
        if (event.persisted) connection.resume();
    });
    document.addEventListener('visibilitychange', () => {
        if (document.visibilityState === 'visible') connection.now();
    });
    connection.on((message) => {
        if (!page && message.type === 'page.context') takeContext(message);
        // The host brings this window to a conversation the user asked for elsewhere: what is shown changed under
        // the pointer, so the window takes no click until the pointer moves again.
        if (!page && message.type === 'studio.show' && connection.powers) {
            watcher.rise();
            panel.select('chat');
            panel.view('chat')?.showConversation?.(typeof message.sessionId === 'string' ? message.sessionId : '');
            window.focus();
        }
        // The panel hears whether an open window took it; where none was any more, the next click opens one.
        if (message.type === 'studio.shown' && pendingShow) {
            const where = pendingShow;
            pendingShow = null;
            if (message.windows > 0)
                panel.notify('The question waits in your open Studio window. If the browser did not bring it to the front, switch to it.', 'info');
            else
                panel.notify('No Studio window is open any more.', 'info', {label: 'Open the Studio window', run: () => {
                    connection.windows = 0;
                    openWindow(where);
                }});
        }
        // Told again on each connection: a window whose powers came back (Plix started again) says nothing more.
        if (!page && message.type === 'studio.powers') powerless.hidden = connection.powers;
    });
    // A Studio window that a page opened, navigated or linked to shows what waits and answers nothing.
    const powerless = h('div', {role: 'note', hidden: true, 'data-role': 'no-powers',
        style: 'position:fixed;left:8px;right:8px;top:8px;z-index:2147483647;padding:8px 10px;border-radius:6px;' +
            'background:#92400e;color:#fff;font:12px system-ui'},
    'This window shows the Studio but answers, runs and changes nothing: a page may have opened it. ' + answerWhere());
    document.body.append(powerless);
    connection.connect();
    tell({type: 'studio.ready'});
}
