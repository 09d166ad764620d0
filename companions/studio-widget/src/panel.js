// The Studio panel: filling the Studio's own document, which a site's page frames at its side (or which fills a tab
// on the full-page Studio), inside a shadow root of its own. Each tab is a view fed by the session's
// messages; what the session said before the panel loaded comes from the connection's remembered states.
import {h, replace, storage, text} from './dom.js';
import {isDashboard} from './connection.js';
import styles from './panel.css';
import terminalStyles from '@xterm/xterm/css/xterm.css';
import {createChat} from './views/chat.js';
import {createChanges} from './views/changes.js';
import {createWorkspaces} from './views/workspaces.js';
import {createTerminals} from './views/terminals.js';
import {createDumps} from './views/dumps.js';
import {createShell} from './views/shell.js';
import {createFiles} from './views/files.js';
import {createSite} from './views/site.js';
import {createDev} from './views/dev.js';
import {createProjects} from './views/projects.js';

const minimumWidth = 340;

// What grants a power is given only in the Studio window, which no page can frame, cover or focus: in a page's frame
// a view that would run what the user types shows where that is instead, and starts nothing.
function inStudioWindow(context, id, label, what) {
    const element = h('div.view', h('p', what),
        h('div.row', h('button.primary', {type: 'button', 'data-studio-window': '', onclick: () => context.openWindow({tab: id})},
            'Open in the Studio window')));
    return {id, label, element};
}

// A Studio window's view that runs what the user types (terminals, the PHP shell): made once the host says this
// window has the powers for it; a window without them (one a page opened) says where that is instead.
function withPowers(context, id, label, what, make) {
    const element = h('div.view.fill');
    const note = h('div.view', h('p', what), h('p.muted.small', context.answerWhere()));
    let made = null;
    const view = {id, label, element};
    const build = () => {
        if (made || !context.powers) return;
        made = make(context);
        made.element.hidden = false;
        replace(element, made.element);
        for (const message of context.connection.latest.values()) made.onMessage?.(message);
    };
    replace(element, note);
    for (const hook of ['onHide', 'onResize', 'onTheme', 'onConnection', 'onMessage', 'contents'])
        view[hook] = (...args) => made?.[hook]?.(...args);
    view.onShow = () => {
        build();
        made?.onShow?.();
    };
    view.onPowers = () => {
        build();
        if (made && !element.hidden) made.onShow?.();
    };
    return view;
}

// The page that frames the panel clamps it to its own width as well.
function clampWidth(width) {
    const most = Math.max(minimumWidth, 1400);
    return Math.round(Math.max(minimumWidth, Math.min(most, width)));
}

export function createPanel(connection, options = {}) {
    const full = Boolean(options.full);
    // Framed by the site's page: closed and resized through the page's loader.
    const framed = Boolean(options.framed);
    const docked = !full || framed;
    const dashboard = isDashboard(options.site || location.hostname);
    const host = document.createElement('plix-studio-panel');
    const shadow = host.attachShadow({mode: 'open'});
    let theme = storage.get('theme', 'auto');
    let width = clampWidth(storage.get('width', 520));
    let opened = false;

    const status = h('span.status', {role: 'status', 'aria-live': 'polite'});
    const notice = h('div.notice', {role: 'alert', hidden: true});
    const tabList = h('div.tabs', {role: 'tablist', 'aria-label': 'Studio'});
    const body = h('div.body');
    const themeButton = h('button.icon', {type: 'button', 'data-grants-nothing': '', title: 'Dark or light', 'aria-label': 'Dark or light', onclick: cycleTheme}, '◐');
    const closeButton = !docked ? null : h('button.icon', {type: 'button', 'data-grants-nothing': '', title: 'Close (Esc)', 'aria-label': 'Close the Studio', onclick: () => close(true)}, '×');
    const grip = !docked ? null : h('div.grip', {role: 'separator', 'aria-orientation': 'vertical', 'aria-label': 'Resize the Studio', tabindex: '0'});
    // Two sites' Studios side by side differ at a glance: each names its site.
    const site = dashboard ? '' : String(options.site || '');
    const frame = h('div.frame', {role: 'dialog', 'aria-label': site ? 'Plix Studio of ' + site : 'Plix Studio'},
        grip,
        h('header', h('strong', 'Plix Studio'), site ? h('span.site', {'data-role': 'site'}, site) : null, status,
            h('span.spacer'), themeButton, closeButton),
        notice, tabList, body, options.onlyWindow || null);
    shadow.append(h('style', styles + '\n' + terminalStyles), frame);
    host.toggleAttribute('data-full', full);

    function applyTheme() {
        const dark = theme === 'dark' || (theme === 'auto' && window.matchMedia('(prefers-color-scheme: dark)').matches);
        frame.dataset.theme = dark ? 'dark' : 'light';
        for (const view of views) view.onTheme?.(dark);
    }
    function cycleTheme() {
        theme = theme === 'auto' ? 'dark' : theme === 'dark' ? 'light' : 'auto';
        storage.set('theme', theme);
        themeButton.title = 'Theme: ' + theme;
        applyTheme();
    }
    window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', applyTheme);

    function applyWidth() {
        host.style.setProperty('--plix-width', full ? '100vw' : width + 'px');
        if (framed) options.onWidth?.(width);
    }

    // Errors the session sends, and our own, as text at the top of the panel until dismissed or replaced.
    // action: a button beside the text, {label, run}.
    function notify(message, kind = 'error', action = null) {
        if (!message) {
            notice.hidden = true;
            return;
        }
        notice.dataset.kind = kind;
        replace(notice, h('span', message), action ? h('button', {type: 'button', onclick: action.run}, action.label) : null,
            h('button.icon', {type: 'button', 'aria-label': 'Dismiss', onclick: () => (notice.hidden = true)}, '×'));
        notice.hidden = false;
    }

    const context = {
        connection,
        full,
        // The site this Studio is of, as its questions and notes name it.
        site,
        // What the prompt says of the page: the framing page's context as its loader gave it.
        page: () => (options.page ? options.page() : {url: location.href, pathname: location.pathname, title: document.title}),
        send(message) {
            if (connection.send(message)) return true;
            notify('Plix is not reachable: the request was not sent. The Studio reconnects by itself.');
            return false;
        },
        notify,
        // What the framing page may be asked (its loader checks each): {type: 'page.reload'}, {type: 'page.go', url}
        // of the page's own origin, {type: 'page.show', selector}.
        askPage: (message) => options.onPage?.(message),
        // Framed by a page, the Studio grants no power: questions are answered, terminals and the PHP shell used in
        // the Studio window, which this opens at a tab ({tab, conversation}). A Studio window has them only when the
        // host says so: a window a page opened has none.
        framed,
        get powers() {
            return !framed && connection.powers;
        },
        openWindow: (where) => options.openWindow?.(where),
        // Where the user answers when this Studio cannot.
        answerWhere: () => options.answerWhere?.() || '',
        latest: (type) => connection.latest.get(type),
        // What runs and what waits for an answer in each conversation, kept since the connection's first message.
        live: connection.live,
        show: (id) => select(id, true),
        view: (id) => views.find((view) => view.id === id),
        // A tab waiting for the user (a question of the agent) is marked until it is opened.
        mark(id, on = true) {
            const button = buttons.get(id);
            if (!button) return;
            if (on && current?.id !== id) button.dataset.attention = '1';
            else delete button.dataset.attention;
        },
    };

    const views = dashboard
        ? [createProjects(context)]
        : [createChat(context), createChanges(context), createWorkspaces(context),
            framed ? inStudioWindow(context, 'terminals', 'Terminals', 'Terminals run in the Studio window, where no page can reach what you type.')
                : withPowers(context, 'terminals', 'Terminals', 'Terminals run only in a Studio window you opened yourself.', createTerminals),
            createDumps(context),
            framed ? inStudioWindow(context, 'shell', 'PHP', 'The PHP shell runs in the Studio window, where no page can reach what you type.')
                : withPowers(context, 'shell', 'PHP', 'The PHP shell runs only in a Studio window you opened yourself.', createShell),
            createFiles(context), createSite(context), createDev(context)];
    let current = null;
    const buttons = new Map();
    for (const view of views) {
        view.element.setAttribute('role', 'tabpanel');
        view.element.id = 'panel-' + view.id;
        view.element.hidden = true;
        body.append(view.element);
        const button = h('button.tab', {type: 'button', role: 'tab', id: 'tab-' + view.id, 'aria-controls': 'panel-' + view.id,
            'data-tab': view.id, onclick: () => select(view.id, true)}, view.label);
        buttons.set(view.id, button);
        tabList.append(button);
    }
    tabList.addEventListener('keydown', (event) => {
        const index = views.indexOf(current);
        const step = event.key === 'ArrowRight' ? 1 : event.key === 'ArrowLeft' ? -1 : 0;
        if (!step) return;
        event.preventDefault();
        const next = views[(index + step + views.length) % views.length];
        select(next.id, true);
        buttons.get(next.id).focus();
    });

    function select(id, remember) {
        const view = views.find((candidate) => candidate.id === id) || views[0];
        if (current === view) return;
        if (current) {
            current.element.hidden = true;
            buttons.get(current.id).setAttribute('aria-selected', 'false');
            buttons.get(current.id).tabIndex = -1;
            current.onHide?.();
        }
        current = view;
        view.element.hidden = false;
        buttons.get(view.id).setAttribute('aria-selected', 'true');
        buttons.get(view.id).tabIndex = 0;
        delete buttons.get(view.id).dataset.attention;
        if (remember) storage.set('tab', view.id);
        view.onShow?.();
    }

    function showStatus(state, detail) {
        status.dataset.state = state;
        status.textContent = state === 'ready' ? '' : detail || state;
        status.title = detail || '';
        if (state === 'ready') notify('');
        else if (state === 'offline' || state === 'closed') notify(detail || 'Plix is not reachable', 'offline');
        else if (state === 'outdated') {
            // Framed, the page reloads, and the Studio's frame with it.
            const reload = framed ? () => context.askPage({type: 'page.reload'}) : () => location.reload();
            notify(detail, 'info', {label: 'Reload', run: reload});
        }
    }

    // What needs the Studio window's powers (the host's table, `needed`) shows, in a Studio without them, as the
    // way to the window: a button opens the window at this tab instead, a field takes nothing. The host refuses such
    // a message from here anyway.
    const plain = new WeakMap(); // a marked control → its own label and title
    function markPowers() {
        const without = !context.powers;
        for (const control of shadow.querySelectorAll('[data-needs]')) {
            const needs = without && connection.needsPower(control.dataset.needs);
            if (needs && !plain.has(control)) {
                plain.set(control, {label: control.tagName === 'BUTTON' ? control.textContent : null, title: control.title});
                control.title = 'Done in the Studio window you opened yourself';
                // It grants nothing now: it opens the window, which works wherever the panel shows.
                control.setAttribute('data-studio-window', '');
            }
            if (needs && control.tagName === 'BUTTON' && control.textContent !== 'Open in the Studio window')
                control.textContent = 'Open in the Studio window';
            if (needs && control.tagName !== 'BUTTON') control.disabled = true;
            if (!needs && plain.has(control)) {
                const before = plain.get(control);
                plain.delete(control);
                if (before.label !== null) control.textContent = before.label;
                else control.disabled = false;
                control.title = before.title;
                control.removeAttribute('data-studio-window');
            }
        }
    }
    new MutationObserver(markPowers).observe(shadow, {childList: true, subtree: true});
    shadow.addEventListener('click', (event) => {
        const control = event.target instanceof Element ? event.target.closest('[data-needs]') : null;
        if (!control || context.powers || !connection.needsPower(control.dataset.needs)) return;
        event.stopImmediatePropagation();
        event.preventDefault();
        context.openWindow({tab: current?.id || 'chat'});
    }, true);

    connection.on((message) => {
        if (message.type === 'studio.powers') {
            markPowers();
            for (const view of views) view.onPowers?.();
        }
        if (message.type === 'connection.status') {
            showStatus(message.status, message.detail);
            for (const view of views) view.onConnection?.(message.status);
            return;
        }
        if (message.type === 'error' && !message.sessionId && typeof message.message === 'string' && !current?.handlesErrors) notify(message.message);
        if (message.type === 'host.unsupported') notify('This Plix does not handle "' + text(message.request) + '" yet.', 'info');
        for (const view of views) {
            try {
                view.onMessage?.(message);
            } catch (error) {
                console.error('Plix Studio:', message.type, error);
            }
        }
    });
    // What the session said before the panel came.
    for (const message of connection.latest.values())
        for (const view of views) view.onMessage?.(message);
    showStatus(connection.status, connection.detail);

    if (grip) {
        // Framed, the frame's left edge is the panel's: a drag moves it by the pointer's offset from there.
        const resizeTo = (clientX) => {
            width = clampWidth(framed ? width - clientX : window.innerWidth - clientX);
            applyWidth();
        };
        grip.addEventListener('pointerdown', (event) => {
            event.preventDefault();
            grip.setPointerCapture(event.pointerId);
            const move = (moved) => resizeTo(moved.clientX);
            const up = () => {
                grip.removeEventListener('pointermove', move);
                grip.removeEventListener('pointerup', up);
                storage.set('width', width);
                for (const view of views) view.onResize?.();
            };
            grip.addEventListener('pointermove', move);
            grip.addEventListener('pointerup', up);
        });
        grip.addEventListener('keydown', (event) => {
            const step = event.key === 'ArrowLeft' ? 24 : event.key === 'ArrowRight' ? -24 : 0;
            if (!step) return;
            event.preventDefault();
            width = clampWidth(width + step);
            applyWidth();
            storage.set('width', width);
            for (const view of views) view.onResize?.();
        });
    }
    window.addEventListener('resize', () => {
        width = clampWidth(width);
        applyWidth();
        for (const view of views) view.onResize?.();
    });
    // The page's Alt+Shift+S does not reach into the frame: here it closes the panel.
    if (framed) {
        window.addEventListener('keydown', (event) => {
            if (!event.repeat && event.altKey && event.shiftKey && (event.key === 'S' || event.code === 'KeyS')) {
                event.preventDefault();
                close(true);
            }
        });
    }
    shadow.addEventListener('keydown', (event) => {
        if (event.key === 'Escape' && docked && !event.defaultPrevented && !event.target.closest?.('.xterm')) close(true);
    });

    function open() {
        if (!host.isConnected) (document.body || document.documentElement).appendChild(host);
        host.hidden = false;
        opened = true;
        applyWidth();
        applyTheme();
        if (!current) select(new URLSearchParams(location.search).get('tab') || storage.get('tab', views[0].id), false);
        else current.onShow?.();
        (buttons.get(current.id)).focus({preventScroll: true});
    }
    function close(fromPanel) {
        host.hidden = true;
        opened = false;
        current?.onHide?.();
        if (fromPanel && options.onClose) options.onClose();
    }

    // Where the panel can take no input at all, it shows only what it can do: the options' onlyWindow element, in
    // place of the tabs and views.
    function onlyWindow(on) {
        frame.toggleAttribute('data-only-window', Boolean(on));
    }

    return {open, close: () => close(false), isOpen: () => opened, element: host, select: (id) => select(id, true), onlyWindow,
        view: (id) => views.find((view) => view.id === id), notify,
        // The page that goes with the prompts changed.
        pageChanged: () => {
            for (const view of views) view.onPage?.();
        }};
}
