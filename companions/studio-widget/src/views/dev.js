// Dev: the framework's dev stack, Vite, the log tail and the queue worker, each with its status, start/stop and
// output; a compiled app server is the site's dev stack, shown as the one "App server" row with its output (the dev
// stack's "app" lines), its state as the dev status tells it, and Start, Stop and Restart.
import {h, replace, text} from '../dom.js';

const maxLines = 2000;
// Escape sequences of terminal output, which the output panes show as plain text.
const escapes = /\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b\][^\x07]*\x07|\r(?!\n)/g;

function pane(title, role) {
    const output = h('pre.output', {'data-role': role});
    const status = h('span.badge');
    const button = h('button', {type: 'button'});
    const extra = h('span.small.muted');
    const element = h('div', h('div.row', h('strong', title), status, extra, h('span.spacer'), button,
        h('button', {type: 'button', title: 'Clear the output', onclick: () => replace(output)}, 'Clear')), output);
    return {
        element, output, status, button, extra,
        write(chunk) {
            const atBottom = output.scrollTop + output.clientHeight >= output.scrollHeight - 4;
            output.append(text(chunk).replace(escapes, ''));
            if (output.textContent.length > 200000) output.textContent = output.textContent.slice(-150000);
            if (atBottom) output.scrollTop = output.scrollHeight;
        },
        set(running, label, available = true) {
            status.textContent = label;
            status.classList.toggle('on', Boolean(running));
            button.textContent = running ? 'Stop' : 'Start';
            button.disabled = !available;
            button.dataset.running = running ? '1' : '0';
        },
    };
}

export function createDev(context) {
    const dev = pane('Dev stack', 'dev-output');
    const vite = pane('Vite', 'vite-output');
    const logs = pane('Log tail', 'logs-output');
    const queue = pane('Queue worker', 'queue-output');
    // An app-server site's app is its dev stack: one row for the one process, which follows its state.
    const app = pane('App server', 'app-output');
    app.element.hidden = true;
    const restart = h('button', {type: 'button', 'data-role': 'app-restart', onclick: () => context.send({type: 'dev.restart'})}, 'Restart');
    app.button.after(restart);
    let appServer = false;
    function showApp(running, state, command) {
        appServer = true;
        app.element.hidden = false;
        dev.element.hidden = true;
        app.set(running, state || 'stopped', true);
        if (command !== undefined) app.extra.textContent = text(command);
    }
    const byTerminal = {vite, 'tuln-logs': logs, 'queue-listen': queue, 'tolvane-dev': dev};
    const toggle = (which, kind) => which.button.addEventListener('click', () =>
        context.send({type: kind + (which.button.dataset.running === '1' ? '.stop' : '.start')}));
    toggle(dev, 'dev');
    toggle(vite, 'vite');
    toggle(logs, 'logs');
    toggle(queue, 'queue');
    toggle(app, 'dev');
    const element = h('div.view', dev.element, vite.element, logs.element, queue.element, app.element);
    let lines = 0;

    function devLine(entry) {
        if (!entry) return;
        const label = text(entry.label);
        const target = label === 'app' ? app : label === 'vite' ? vite : dev;
        if (label === 'app') app.element.hidden = false;
        target.write((label && target === dev ? '[' + label + '] ' : '') + text(entry.text) + (text(entry.text).endsWith('\n') ? '' : '\n'));
        lines += 1;
        if (lines > maxLines) lines = 0;
    }

    return {
        id: 'dev',
        label: 'Dev',
        element,
        onShow() {
            context.send({type: 'dev.status.request'});
        },
        onMessage(message) {
            switch (message.type) {
            case 'site.info':
                if (message.site) {
                    logs.element.hidden = message.site.hasTuln === false;
                    queue.element.hidden = message.site.hasQueue === false;
                    // The state when the page loaded; the dev status tells it from then on.
                    if (message.site.appServer && !appServer)
                        showApp(message.site.appServerState === 'running', text(message.site.appServerState), message.site.appServerCommand);
                }
                break;
            case 'dev.status': {
                if (message.appServer) {
                    const process = Array.isArray(message.processes) && message.processes[0] ? message.processes[0] : {};
                    const state = text(process.state) + (process.exitCode !== undefined ? ' ' + text(process.exitCode) : '');
                    showApp(Boolean(message.running), state, message.command);
                    break;
                }
                const names = Array.isArray(message.processes) ? message.processes.map((process) => text(process.label || process.name)).filter(Boolean) : [];
                dev.set(message.running, message.running ? 'running' : message.bootFailed ? 'failed to start' : message.exitCode !== undefined ? 'exited ' + message.exitCode : 'stopped',
                    message.available !== false || message.running);
                dev.extra.textContent = names.join(', ') + (message.externalVite ? ' · Vite runs outside Plix' : '');
                break;
            }
            case 'dev.output':
                devLine(message);
                break;
            case 'dev.replay':
                for (const entry of Array.isArray(message.lines) ? message.lines : []) devLine({label: message.label, ...entry});
                break;
            case 'vite.status': {
                const state = text(message.state);
                const running = state.startsWith('running') || state === 'starting';
                vite.set(running, state.replace(/_/g, ' ') || 'unknown', state !== 'not_applicable');
                vite.extra.textContent = message.packageManager ? text(message.packageManager) : '';
                break;
            }
            case 'tuln.status':
                logs.set(message.running, message.running ? 'running' : 'stopped');
                break;
            case 'queue.status':
                queue.set(message.running, message.running ? 'running' : 'stopped');
                break;
            case 'term.data': {
                const target = byTerminal[message.terminalId];
                if (target) target.write(message.data);
                break;
            }
            case 'term.exited': {
                const target = byTerminal[message.terminalId];
                if (target) target.write('\n[exited with code ' + text(message.exitCode) + ']\n');
                break;
            }
            default:
                break;
            }
        },
    };
}
