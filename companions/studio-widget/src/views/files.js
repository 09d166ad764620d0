// Files: search the project (matches with their line as a preview), open a file, edit and save it; PHP files get
// the language server's diagnostics as they are edited.
import {h, replace, text, uniqueId} from '../dom.js';

function highlighted(preview, column, length) {
    const line = text(preview);
    const start = Math.max(0, (Number(column) || 1) - 1);
    const size = Math.max(0, Number(length) || 0);
    if (!size || start >= line.length) return [line];
    return [line.slice(0, start), h('mark', line.slice(start, start + size)), line.slice(start + size)];
}

export function createFiles(context) {
    let pendingSearch = null;
    let projectFiles = [];
    let sitePath = null;
    let openPath = null;
    let saved = '';
    let lsp = {state: 'off', id: 0, version: 0, opened: new Set(), pending: new Map()};

    const query = h('input.grow', {type: 'search', placeholder: 'Search the project', 'aria-label': 'Search the project'});
    const regex = h('input', {type: 'checkbox'});
    const caseSensitive = h('input', {type: 'checkbox'});
    const include = h('input', {placeholder: 'Only in (e.g. *.php)', 'aria-label': 'Only in files', size: 14});
    const results = h('div.list', {'data-role': 'search-results'});
    const summary = h('div.small.muted');
    const pathInput = h('input.grow.mono', {list: 'plix-files', placeholder: 'Open a file by its path', 'aria-label': 'File path'});
    const fileList = h('datalist', {id: 'plix-files'});
    const editor = h('textarea.editor', {spellcheck: 'false', 'aria-label': 'File contents', hidden: true});
    const editorTitle = h('div.row');
    const diagnostics = h('div', {'data-role': 'diagnostics'});
    const saveButton = h('button.primary', {type: 'button', 'data-needs': 'file.save', onclick: save, disabled: true}, 'Save');
    const fileState = h('span.small', {'aria-live': 'polite'});
    const element = h('div.view',
        h('form.row.grow', {onsubmit: (event) => {
            event.preventDefault();
            search();
        }}, query, h('button', {type: 'submit'}, 'Search')),
        h('div.row.small', h('label', regex, 'Regular expression'), h('label', caseSensitive, 'Match case'), include),
        summary, results,
        h('form.row.grow', {onsubmit: (event) => {
            event.preventDefault();
            open(pathInput.value.trim());
        }}, pathInput, fileList, h('button', {type: 'submit'}, 'Open')),
        editorTitle, editor, diagnostics);
    editor.addEventListener('input', () => {
        saveButton.disabled = editor.value === saved;
        fileState.textContent = editor.value === saved ? '' : 'Edited';
        changed();
    });
    editor.addEventListener('keydown', (event) => {
        if (event.key === 's' && (event.ctrlKey || event.metaKey)) {
            event.preventDefault();
            save();
        } else if (event.key === 'Tab' && !event.shiftKey && !event.ctrlKey && !event.altKey) {
            // Tab indents; Escape then Tab leaves the editor (keyboard users are not trapped).
            if (editor.dataset.escaped === '1') return;
            event.preventDefault();
            editor.setRangeText('    ', editor.selectionStart, editor.selectionEnd, 'end');
            editor.dispatchEvent(new Event('input'));
        } else if (event.key === 'Escape') {
            editor.dataset.escaped = '1';
            event.preventDefault();
        } else {
            editor.dataset.escaped = '0';
        }
    });

    function search() {
        const wanted = query.value;
        if (!wanted.trim()) return;
        pendingSearch = uniqueId('search');
        const request = {type: 'file.search', requestId: pendingSearch, query: wanted, isRegex: regex.checked, caseSensitive: caseSensitive.checked};
        if (include.value.trim()) request.include = include.value.trim();
        if (context.send(request)) replace(summary, h('span.busy', 'Searching'));
    }
    function open(path) {
        if (!path) return;
        if (context.send({type: 'file.read', path})) {
            openPath = path;
            replace(fileState, h('span.busy', 'Opening'));
        }
    }
    function save() {
        if (!openPath || editor.hidden) return;
        if (context.send({type: 'file.save', path: openPath, content: editor.value})) replace(fileState, h('span.busy', 'Saving'));
    }

    // The language server, for PHP files: started on the first PHP file opened.
    const isPhp = (path) => /\.(php|phtml|inc)$/i.test(path || '');
    const uri = (path) => 'file://' + encodeURI((sitePath || '').replace(/\/$/, '') + '/' + path.replace(/^\/+/, ''));
    function rpc(method, params, withId) {
        const payload = {jsonrpc: '2.0', method, params};
        if (withId) {
            lsp.id += 1;
            payload.id = lsp.id;
        }
        context.send({type: 'lsp.tx', payload});
        return payload.id;
    }
    function startLsp() {
        if (lsp.state !== 'off' || !sitePath) return;
        lsp.state = 'starting';
        context.send({type: 'lsp.start'});
    }
    function didOpen() {
        if (lsp.state !== 'ready' || !openPath || !isPhp(openPath)) return;
        const target = uri(openPath);
        lsp.version += 1;
        if (lsp.opened.has(target)) {
            rpc('textDocument/didChange', {textDocument: {uri: target, version: lsp.version}, contentChanges: [{text: editor.value}]});
        } else {
            lsp.opened.add(target);
            rpc('textDocument/didOpen', {textDocument: {uri: target, languageId: 'php', version: lsp.version, text: editor.value}});
        }
    }
    let changeTimer = 0;
    function changed() {
        clearTimeout(changeTimer);
        changeTimer = setTimeout(didOpen, 300);
    }
    function showDiagnostics(params) {
        if (!openPath || params.uri !== uri(openPath)) return;
        const items = Array.isArray(params.diagnostics) ? params.diagnostics : [];
        replace(diagnostics, items.length ? [h('h3', 'Problems'), items.map((item) => h('div.diagnostic.severity-' + (item.severity || 1),
            'Line ' + ((item.range && item.range.start ? item.range.start.line : 0) + 1) + ': ' + text(item.message)))]
            : h('div.small.ok', isPhp(openPath) ? 'No problems found' : ''));
    }

    return {
        id: 'files',
        label: 'Files',
        element,
        onShow() {
            if (!projectFiles.length) context.send({type: 'files.refresh'});
            query.focus({preventScroll: true});
        },
        onConnection(status) {
            if (status !== 'ready') lsp = {state: 'off', id: 0, version: 0, opened: new Set(), pending: new Map()};
        },
        onMessage(message) {
            switch (message.type) {
            case 'site.info':
                if (message.site && message.site.path) sitePath = message.site.path;
                break;
            case 'files':
                projectFiles = Array.isArray(message.files) ? message.files.filter((file) => typeof file === 'string') : [];
                replace(fileList, projectFiles.slice(0, 2000).map((file) => h('option', {value: file})));
                break;
            case 'file.search.results': {
                if (message.requestId !== pendingSearch) break;
                const matches = Array.isArray(message.matches) ? message.matches : [];
                replace(summary, matches.length + (matches.length === 1 ? ' match' : ' matches') + (message.truncated ? ' (more not shown)' : ''));
                replace(results, matches.map((match) => h('div.item.match', {tabindex: '0', role: 'button', 'data-path': text(match.path),
                    onclick: () => open(text(match.path)), onkeydown: (event) => event.key === 'Enter' && open(text(match.path))},
                h('div.grow', h('div.mono.small', text(match.path) + ':' + text(match.line)),
                    h('div.mono.small', highlighted(match.preview, match.column, match.length))))));
                break;
            }
            case 'file.search.error':
                if (message.requestId === pendingSearch) replace(summary, h('span.error', text(message.error || message.message)));
                break;
            case 'file.contents':
                if (message.path !== openPath) break;
                saved = text(message.content);
                editor.value = saved;
                editor.hidden = false;
                saveButton.disabled = true;
                replace(editorTitle, h('strong.mono.grow', openPath), saveButton, fileState);
                fileState.textContent = '';
                replace(diagnostics);
                if (isPhp(openPath)) {
                    if (lsp.state === 'ready') didOpen();
                    else startLsp();
                }
                break;
            case 'file.saved':
                if (message.path !== openPath) break;
                saved = editor.value;
                saveButton.disabled = true;
                replace(fileState, h('span.ok', 'Saved'));
                break;
            case 'file.save.error':
            case 'file.save_error':
                if (message.path === openPath) replace(fileState, h('span.error', text(message.error) || 'It could not be saved'));
                break;
            case 'lsp.ready':
                if (!message.alreadyInitialized && lsp.state !== 'ready') {
                    lsp.state = 'initializing';
                    lsp.initialize = rpc('initialize', {processId: null, rootUri: uri(''), capabilities: {
                        textDocument: {publishDiagnostics: {relatedInformation: false}, synchronization: {didSave: true}}}}, true);
                } else {
                    lsp.state = 'ready';
                    didOpen();
                }
                break;
            case 'lsp.rx': {
                const payload = message.payload || {};
                if (payload.id !== undefined && payload.id === lsp.initialize && !payload.method) {
                    rpc('initialized', {});
                    lsp.state = 'ready';
                    didOpen();
                } else if (payload.method === 'textDocument/publishDiagnostics') {
                    showDiagnostics(payload.params || {});
                }
                break;
            }
            case 'lsp.error':
                lsp.state = 'off';
                replace(diagnostics, h('div.small.error', 'The PHP language server did not start: ' + text(message.error)));
                break;
            case 'lsp.exit':
                lsp = {state: 'off', id: 0, version: 0, opened: new Set(), pending: new Map()};
                break;
            default:
                break;
            }
        },
    };
}
