// Terminals: shells in the worktree, run by the devtools sidecar; several per site, each in a real terminal
// emulator. The open terminals are remembered for the site: after a reload each is offered again, and the user's
// click attaches it, which replays its output.
import {Terminal} from '@xterm/xterm';
import {FitAddon} from '@xterm/addon-fit';
import {h, replace, storage, text} from '../dom.js';

// Terminals of the session's own processes; the Dev tab shows their output.
export const runnerTerminals = new Set(['vite', 'tuln-logs', 'queue-listen', 'tolvane-dev', 'cloud-deploy']);

const darkTheme = {background: '#101014', foreground: '#e5e5ea', cursor: '#a5b4fc', selectionBackground: '#3b3b55'};
const lightTheme = {background: '#fbfbfd', foreground: '#1c1c22', cursor: '#4f46e5', selectionBackground: '#c7d2fe'};

export function createTerminals(context) {
    const terminals = new Map(); // id → {terminal, fit, element, exited}
    const later = new Set(); // remembered terminals not attached again yet
    let shown = null;
    let dark = true;
    let started = false;
    let connectedBefore = context.connection.status === 'ready';
    const tabs = h('div.terminal-tabs', {role: 'tablist', 'aria-label': 'Terminals'});
    const area = h('div.terminal-host', {'data-role': 'terminal', hidden: true});
    // With no terminal open the view says what to click: one click starts one, nothing else does.
    const empty = h('div.terminal-empty', {'data-role': 'no-terminal'},
        h('p', 'No terminal is open' + (context.site ? ' for ' + context.site : '') + '. A terminal is a shell in the project\u2019s folder, as you.'),
        h('button.primary', {type: 'button', 'data-role': 'start-terminal', onclick: () => fresh()}, 'Start a terminal'));
    const element = h('div.view.fill', tabs, area, empty);

    // Kept per site: every site's Studio window shares the Studio's one origin, and its storage with it.
    const rememberedKey = 'terminals.' + context.site;
    function remembered() {
        const ids = storage.get(rememberedKey, []);
        return Array.isArray(ids) ? ids.filter((id) => typeof id === 'string') : [];
    }
    function remember() {
        storage.set(rememberedKey, [...new Set([...terminals.keys(), ...later])]);
    }
    function size(entry) {
        return {cols: entry.terminal.cols, rows: entry.terminal.rows};
    }
    function open(id, spawn) {
        if (terminals.has(id)) return select(id);
        later.delete(id);
        const holder = h('div', {'data-terminal': id});
        const terminal = new Terminal({
            fontFamily: 'ui-monospace, "Fira Code", "DejaVu Sans Mono", monospace', fontSize: 12, cursorBlink: true,
            scrollback: 5000, theme: dark ? darkTheme : lightTheme, allowProposedApi: false,
        });
        const fit = new FitAddon();
        terminal.loadAddon(fit);
        const entry = {terminal, fit, element: holder, exited: false};
        terminals.set(id, entry);
        area.append(holder);
        terminal.open(holder);
        terminal.onData((data) => context.send({type: 'term.write', terminalId: id, data}));
        terminal.onResize(({cols, rows}) => context.send({type: 'term.resize', terminalId: id, cols, rows}));
        select(id);
        if (spawn) context.send({type: 'term.spawn', terminalId: id, ...size(entry)});
        remember();
        renderTabs();
    }
    function select(id) {
        shown = id;
        for (const [key, entry] of terminals) entry.element.hidden = key !== id;
        renderTabs();
        requestAnimationFrame(() => {
            const entry = terminals.get(id);
            if (!entry || element.hidden) return;
            try {
                entry.fit.fit();
            } catch (error) {
                // not laid out yet
            }
            entry.terminal.focus();
        });
    }
    function kill(id) {
        const entry = terminals.get(id);
        if (!entry) return;
        context.send({type: 'term.kill', terminalId: id});
        entry.terminal.dispose();
        entry.element.remove();
        terminals.delete(id);
        remember();
        if (shown === id) {
            const next = [...terminals.keys()][0];
            if (next) select(next);
            else shown = null;
        }
        renderTabs();
    }
    function fresh() {
        let n = 1;
        while (terminals.has('shell-' + n) || later.has('shell-' + n)) n += 1;
        open('shell-' + n, true);
    }
    function renderTabs() {
        const buttons = [...terminals.entries()].map(([id, entry], index) => h('span.row',
            h('button' + (id === shown ? '.current' : ''), {type: 'button', role: 'tab', 'aria-selected': String(id === shown),
                'data-terminal-tab': id, onclick: () => select(id)}, 'Terminal ' + (index + 1) + (entry.exited ? ' (ended)' : '')),
            h('button.icon', {type: 'button', title: 'Kill this terminal', 'aria-label': 'Kill terminal ' + (index + 1),
                'data-kill': id, onclick: () => kill(id)}, '×')));
        const waiting = [...later].map((id) => h('button', {type: 'button', 'data-attach': id, onclick: () => open(id, true)},
            'Attach ' + id.replace(/^shell-/, 'terminal ')));
        replace(tabs, buttons, waiting, h('button', {type: 'button', onclick: fresh, 'data-role': 'new-terminal'}, '+ Terminal'));
        // With none open the card's button starts the first: no empty area to type into, no second button.
        const none = terminals.size === 0;
        area.hidden = none;
        empty.hidden = !none;
        tabs.lastElementChild.hidden = none;
        tabs.hidden = none && tabs.childElementCount === 1;
    }
    function start() {
        if (started) return;
        started = true;
        // A shell starts only on the user's own "+ Terminal", and a remembered one is attached again only on the
        // user's click: no address, tab or stored state opens, attaches or focuses one.
        for (const id of remembered()) later.add(id);
        renderTabs();
    }

    return {
        id: 'terminals',
        label: 'Terminals',
        element,
        onShow() {
            start();
            if (shown) select(shown);
        },
        onResize() {
            if (shown && !element.hidden) select(shown);
        },
        onTheme(isDark) {
            dark = isDark;
            for (const entry of terminals.values()) entry.terminal.options.theme = dark ? darkTheme : lightTheme;
        },
        onConnection(status) {
            // After a lost socket the session has a new browser: attach the terminals again, which replays them.
            if (status !== 'ready') return;
            if (connectedBefore && started) {
                for (const [id, entry] of terminals) {
                    if (entry.exited) continue;
                    entry.terminal.reset();
                    context.send({type: 'term.spawn', terminalId: id, ...size(entry)});
                }
            }
            connectedBefore = true;
        },
        onMessage(message) {
            if (message.type !== 'term.data' && message.type !== 'term.exited') return;
            const id = typeof message.terminalId === 'string' ? message.terminalId : null;
            if (id === null || runnerTerminals.has(id)) return;
            const entry = terminals.get(id);
            if (!entry) return;
            if (message.type === 'term.data') {
                entry.terminal.write(text(message.data));
            } else {
                entry.exited = true;
                entry.terminal.write('\r\n\x1b[2m[exited with code ' + text(message.exitCode) + ']\x1b[0m\r\n');
                renderTabs();
            }
        },
        // What a terminal shows, for the page's own checks.
        contents(id) {
            const entry = terminals.get(id || shown);
            if (!entry) return '';
            const buffer = entry.terminal.buffer.active;
            const lines = [];
            for (let i = 0; i < buffer.length; i += 1) lines.push(buffer.getLine(i)?.translateToString(true) || '');
            return lines.join('\n');
        },
    };
}
