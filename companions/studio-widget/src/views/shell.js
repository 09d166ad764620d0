// PHP shell: a snippet run inside the site's application; its echoed output and value, or its error.
import {h, replace, storage, text} from '../dom.js';

export function createShell(context) {
    let history = storage.get('shell-history', []);
    let cursor = history.length;
    const code = h('textarea.mono', {rows: 6, 'aria-label': 'PHP code', placeholder: 'PHP code, e.g. return 6 * 7;   (Ctrl+Enter runs)',
        spellcheck: 'false'});
    const runButton = h('button.primary', {type: 'button', onclick: run}, 'Run');
    const stopButton = h('button.danger', {type: 'button', hidden: true, onclick: () => context.send({type: 'gondal.stop'})}, 'Stop');
    const result = h('div', {'data-role': 'shell-result', 'aria-live': 'polite'});
    const element = h('div.view', h('strong', 'PHP shell'), h('div.muted.small', 'Runs in the site’s project with its PHP version.'),
        code, h('div.row', runButton, stopButton), result);
    code.value = storage.get('shell-draft', '');
    code.addEventListener('input', () => storage.set('shell-draft', code.value));
    code.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
            event.preventDefault();
            run();
        } else if ((event.key === 'ArrowUp' || event.key === 'ArrowDown') && event.altKey && history.length) {
            event.preventDefault();
            cursor = Math.max(0, Math.min(history.length, cursor + (event.key === 'ArrowUp' ? -1 : 1)));
            code.value = history[cursor] || '';
        }
    });

    function run() {
        let snippet = code.value.trim();
        if (!snippet) return;
        if (!context.send({type: 'gondal.run', code: snippet.startsWith('<?php') ? snippet : '<?php\n' + snippet})) return;
        history = [...history.filter((entry) => entry !== code.value), code.value].slice(-50);
        cursor = history.length;
        storage.set('shell-history', history);
        replace(result, h('span.busy.muted', 'Running'));
    }

    return {
        id: 'shell',
        label: 'PHP',
        element,
        // The code box takes focus only from the user's click: nothing else focuses the shell.
        onShow() {
            context.send({type: 'gondal.status.request'});
        },
        onMessage(message) {
            if (message.type === 'gondal.status') {
                stopButton.hidden = !message.running;
                runButton.disabled = false;
            } else if (message.type === 'gondal.result') {
                if (message.success && message.data && typeof message.data === 'object') {
                    const data = message.data;
                    replace(result,
                        data.output ? [h('div.muted.small', 'Output'), h('pre', {'data-role': 'shell-output'}, text(data.output))] : [],
                        h('div.row.small.muted', h('span', 'Value'), h('span.badge', text(data.type)), data.time !== undefined && h('span', text(data.time) + ' ms')),
                        h('pre', {'data-role': 'shell-value'}, text(data.result)));
                } else {
                    replace(result, h('pre.error', {'data-role': 'shell-error'}, text(message.error) || 'The snippet failed'),
                        message.partial ? h('pre', text(message.partial)) : null);
                }
            }
        },
    };
}
