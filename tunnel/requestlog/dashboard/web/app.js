// The dashboard web application: the live list of requests of a share, their details, replay, search, copy
// formats, the public URL with its QR code and the platform's changelog. Plain DOM, no framework.
(function () {
    'use strict';

    const productSite = 'https://ravlin.dev';
    const pluginDocs = productSite + '/docs/request-plugins';
    const copyFormats = ['JSON', 'Markdown', 'PHP'];
    const isMac = /Mac|iPhone|iPad/.test(navigator.platform || '');

    // ---- preferences, kept in local storage ----

    const prefs = {
        read(name, fallback) {
            try {
                const raw = localStorage.getItem('ravlin.' + name);
                return raw === null ? fallback : JSON.parse(raw);
            } catch (e) {
                return fallback;
            }
        },
        write(name, value) {
            try {
                localStorage.setItem('ravlin.' + name, JSON.stringify(value));
            } catch (e) {
                // A browser without storage keeps the preference for this tab only.
            }
        },
    };

    // ---- small DOM helpers ----

    function el(tag, attrs, ...children) {
        const node = document.createElement(tag);
        for (const [key, value] of Object.entries(attrs || {})) {
            if (value === undefined || value === null || value === false) continue;
            if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
            else if (key === 'className') node.className = value;
            else if (key === 'dataset') Object.assign(node.dataset, value);
            else node.setAttribute(key, value === true ? '' : value);
        }
        for (const child of children.flat()) {
            if (child === null || child === undefined || child === false) continue;
            node.append(child instanceof Node ? child : document.createTextNode(String(child)));
        }
        return node;
    }

    function svgIcon(path, size) {
        const ns = 'http://www.w3.org/2000/svg';
        const svg = document.createElementNS(ns, 'svg');
        svg.setAttribute('viewBox', '0 0 24 24');
        svg.setAttribute('width', size || 16);
        svg.setAttribute('height', size || 16);
        svg.setAttribute('aria-hidden', 'true');
        const p = document.createElementNS(ns, 'path');
        p.setAttribute('d', path);
        p.setAttribute('fill', 'none');
        p.setAttribute('stroke', 'currentColor');
        p.setAttribute('stroke-width', '2');
        p.setAttribute('stroke-linecap', 'round');
        p.setAttribute('stroke-linejoin', 'round');
        svg.append(p);
        return svg;
    }

    const icons = {
        copy: 'M8 8h11v11H8zM5 16H4V4h12v1',
        check: 'M5 12l5 5L20 7',
        qr: 'M4 4h6v6H4zM14 4h6v6h-6zM4 14h6v6H4zM14 14h2v2h-2zM18 18h2v2h-2zM14 18h2M18 14h2',
        bell: 'M6 16V11a6 6 0 0 1 12 0v5l2 2H4zM10 20a2 2 0 0 0 4 0',
        sun: 'M12 4V2M12 22v-2M4 12H2M22 12h-2M6 6L4.5 4.5M19.5 19.5L18 18M6 18l-1.5 1.5M19.5 4.5L18 6M12 8a4 4 0 1 0 0 8a4 4 0 0 0 0-8',
        replay: 'M4 12a8 8 0 1 0 2.3-5.7M4 4v5h5',
        edit: 'M4 20h4L19 9l-4-4L4 16zM13 7l4 4',
        terminal: 'M4 6l6 6l-6 6M12 18h8',
        external: 'M14 4h6v6M20 4l-9 9M18 14v6H4V6h6',
        close: 'M6 6l12 12M18 6L6 18',
        plus: 'M12 5v14M5 12h14',
        reset: 'M4 12a8 8 0 1 0 2.3-5.7M4 4v5h5',
        trash: 'M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13',
    };

    // ---- the page's data ----

    const mount = document.getElementById('internalDashboard');
    let page = {};
    try {
        const raw = mount ? mount.getAttribute('data-page') : '';
        const parsed = raw ? JSON.parse(raw) : {};
        if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) page = parsed;
    } catch (e) {
        page = {};
    }
    const secret = mount ? mount.getAttribute('data-secret') || '' : '';
    const subdomains = Array.isArray(page.subdomains) ? page.subdomains : [];
    const publicURL = subdomains.length ? String(subdomains[0]) : '';
    const maxLogs = page.max_logs === undefined || page.max_logs === null ? 100 : Math.max(1, parseInt(page.max_logs, 10) || 100);
    const localURL = page.local_url === undefined || page.local_url === null ? 'http://localhost' : String(page.local_url);
    const platformURL = page.platform_url === undefined || page.platform_url === null ? productSite : String(page.platform_url);

    // ---- state ----

    const state = {
        all: [], // newest first, at most maxLogs
        shown: [],
        selected: null,
        replayPending: false,
        follow: prefs.read('follow', true),
        sections: prefs.read('sections', {requestHeaders: true, postData: true, pluginDetails: true, responseHeaders: true}),
        copyFormat: prefs.read('copyFormat', 'JSON'),
        scheme: prefs.read('scheme', 'system'),
        seen: prefs.read('seenChangelog', []),
        tab: 'request',
        responseView: null,
        changelog: [],
        searchTerm: '',
    };

    // ---- the dashboard's API ----

    function api(path, options) {
        const init = Object.assign({}, options || {});
        init.headers = Object.assign({'X-Dashboard-Secret': secret}, init.headers || {});
        return fetch(path, init);
    }

    function apiJSON(path, options) {
        return api(path, options).then((r) => {
            if (!r.ok) throw new Error('HTTP ' + r.status);
            return r.json();
        });
    }

    function postJSON(path, body) {
        return api(path, {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)});
    }

    // ---- colour scheme ----

    const darkQuery = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;
    function dark() {
        return state.scheme === 'dark' || (state.scheme === 'system' && !!darkQuery && darkQuery.matches);
    }
    function applyScheme() {
        document.documentElement.classList.toggle('dark', dark());
        document.documentElement.dataset.scheme = state.scheme;
        for (const box of document.querySelectorAll('[data-qr]')) drawQR(box);
        if (schemeMenu) renderSchemeMenu();
    }
    if (darkQuery && darkQuery.addEventListener) darkQuery.addEventListener('change', applyScheme);

    // ---- QR code ----

    function qrSVG(text, size) {
        const ns = 'http://www.w3.org/2000/svg';
        const svg = document.createElementNS(ns, 'svg');
        svg.setAttribute('width', size);
        svg.setAttribute('height', size);
        svg.setAttribute('class', 'qr');
        if (typeof qrcode !== 'function' || !text) return svg;
        const qr = qrcode(0, 'M');
        qr.addData(text);
        qr.make();
        const count = qr.getModuleCount();
        const quiet = 2;
        const total = count + quiet * 2;
        svg.setAttribute('viewBox', '0 0 ' + total + ' ' + total);
        svg.setAttribute('shape-rendering', 'crispEdges');
        const background = document.createElementNS(ns, 'rect');
        background.setAttribute('width', total);
        background.setAttribute('height', total);
        background.setAttribute('fill', dark() ? '#18181b' : '#ffffff');
        svg.append(background);
        let d = '';
        for (let r = 0; r < count; r++)
            for (let c = 0; c < count; c++) if (qr.isDark(r, c)) d += 'M' + (c + quiet) + ' ' + (r + quiet) + 'h1v1h-1z';
        const modules = document.createElementNS(ns, 'path');
        modules.setAttribute('d', d);
        modules.setAttribute('fill', dark() ? '#f4f4f5' : '#18181b');
        svg.append(modules);
        return svg;
    }

    function drawQR(box) {
        box.replaceChildren(qrSVG(publicURL, 170));
    }

    function qrBlock() {
        const box = el('div', {className: 'qr-box', 'data-qr': ''});
        drawQR(box);
        return el('div', {className: 'qr-block'}, box, el('p', {className: 'hint'}, 'Scan the QR code to open the public URL on a mobile device.'));
    }

    // ---- formats ----

    const pad = (n) => String(n).padStart(2, '0');
    const months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
    function shortDate(day) {
        const d = new Date(String(day) + 'T00:00:00Z');
        if (isNaN(d.getTime())) return String(day);
        return months[d.getUTCMonth()] + ' ' + d.getUTCDate() + ', ' + d.getUTCFullYear();
    }

    function statusClass(code) {
        const first = String(code === undefined || code === null ? '' : code).charAt(0);
        return {2: 'status-2', 3: 'status-3', 4: 'status-4', 5: 'status-5'}[first] || 'status-other';
    }

    function headerValue(headers, name) {
        if (!headers || typeof headers !== 'object') return '';
        for (const [key, value] of Object.entries(headers))
            if (key.toLowerCase() === name) return Array.isArray(value) ? value.join(', ') : String(value);
        return '';
    }

    function parseJSONBody(text) {
        if (typeof text !== 'string' || text === '') return undefined;
        try {
            return JSON.parse(text);
        } catch (e) {
            return undefined;
        }
    }

    // Key and value tables copied as JSON, a Markdown table or a PHP array literal.
    function asJSON(rows) {
        const object = {};
        for (const [k, v] of rows) object[k] = v;
        return JSON.stringify(object, null, 2);
    }
    function markdownCell(value) {
        const text = typeof value === 'string' ? value : JSON.stringify(value);
        return String(text).replace(/\|/g, '\\|').replace(/\r?\n/g, '<br>');
    }
    function asMarkdown(rows) {
        const lines = ['| Key | Value |', '| --- | --- |'];
        for (const [k, v] of rows) lines.push('| ' + markdownCell(k) + ' | ' + markdownCell(v) + ' |');
        return lines.join('\n');
    }
    function phpScalar(value) {
        if (typeof value === 'number' || typeof value === 'boolean') return String(value);
        if (value === null || value === undefined) return 'null';
        if (typeof value === 'object') return phpArray(value, '    ');
        const text = String(value);
        if (/^-?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/.test(text)) return text;
        return "'" + text.replace(/\\/g, '\\\\').replace(/'/g, "\\'") + "'";
    }
    function phpArray(value, indent) {
        const entries = Array.isArray(value) ? value.map((v, i) => [i, v]) : Object.entries(value);
        if (!entries.length) return '[]';
        const inner = indent + '    ';
        return '[\n' + entries.map(([k, v]) => inner + phpScalar(typeof k === 'number' ? k : String(k)) + ' => ' +
            (typeof v === 'object' && v !== null ? phpArray(v, inner) : phpScalar(v)) + ',').join('\n') + '\n' + indent + ']';
    }
    function asPHP(rows, variable) {
        if (!rows.length) return '$' + variable + ' = [];';
        return '$' + variable + ' = [\n' + rows.map(([k, v]) => '    ' + phpScalar(String(k)) + ' => ' +
            (typeof v === 'object' && v !== null ? phpArray(v, '    ') : phpScalar(v)) + ',').join('\n') + '\n];';
    }
    const formatters = {JSON: asJSON, Markdown: asMarkdown, PHP: asPHP};

    function copyText(text) {
        if (navigator.clipboard && window.isSecureContext) return navigator.clipboard.writeText(text).catch(() => fallbackCopy(text));
        fallbackCopy(text);
        return Promise.resolve();
    }
    function fallbackCopy(text) {
        const area = el('textarea', {className: 'copy-buffer', readonly: true});
        area.value = text;
        document.body.append(area);
        area.select();
        try {
            document.execCommand('copy');
        } catch (e) {
            // Nothing more to try.
        }
        area.remove();
        window.lastCopied = text;
    }
    function copyAndConfirm(button, text) {
        window.lastCopied = text;
        copyText(text);
        button.classList.add('copied');
        const icon = button.querySelector('svg');
        if (icon) icon.replaceWith(svgIcon(icons.check));
        setTimeout(() => {
            button.classList.remove('copied');
            const done = button.querySelector('svg');
            if (done) done.replaceWith(svgIcon(icons.copy));
        }, 1000);
    }

    // ---- plugin markup: only links (http and https), spans with a class, line breaks and entities ----

    const namedEntities = {amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0'};
    function decodeEntities(text) {
        return text.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (whole, body) => {
            if (body[0] === '#') {
                const code = body[1] === 'x' || body[1] === 'X' ? parseInt(body.slice(2), 16) : parseInt(body.slice(1), 10);
                return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
            }
            const named = namedEntities[body.toLowerCase()];
            return named === undefined ? whole : named;
        });
    }
    function pluginMarkup(value) {
        const text = typeof value === 'string' ? value : JSON.stringify(value);
        const root = document.createDocumentFragment();
        const stack = [root];
        // Plugins quote attributes with either mark: the built-in ones write href='...' and class='...'.
        const pattern = /<a\s+href\s*=\s*(?:"([^"]*)"|'([^']*)')\s*>|<\/a\s*>|<span\s+class\s*=\s*(?:"([^"]*)"|'([^']*)')\s*>|<\/span\s*>|<br\s*\/?>/gi;
        let last = 0;
        let m;
        const top = () => stack[stack.length - 1];
        const addText = (t) => {
            if (t) top().append(document.createTextNode(decodeEntities(t)));
        };
        while ((m = pattern.exec(text)) !== null) {
            addText(text.slice(last, m.index));
            last = pattern.lastIndex;
            const tag = m[0].toLowerCase();
            const hrefText = m[1] !== undefined ? m[1] : m[2];
            const classText = m[3] !== undefined ? m[3] : m[4];
            if (hrefText !== undefined) {
                const href = decodeEntities(hrefText).trim();
                if (/^https?:\/\//i.test(href)) {
                    const a = el('a', {href: href, target: '_blank', rel: 'noopener noreferrer'});
                    top().append(a);
                    stack.push(a);
                } else {
                    top().append(document.createTextNode(m[0]));
                }
            } else if (classText !== undefined) {
                const span = el('span', {className: decodeEntities(classText)});
                top().append(span);
                stack.push(span);
            } else if (tag.startsWith('</a')) {
                if (stack.length > 1 && top().tagName === 'A') stack.pop();
                else top().append(document.createTextNode(m[0]));
            } else if (tag.startsWith('</span')) {
                if (stack.length > 1 && top().tagName === 'SPAN') stack.pop();
                else top().append(document.createTextNode(m[0]));
            } else {
                top().append(el('br'));
            }
        }
        addText(text.slice(last));
        return root;
    }

    // ---- JSON tree ----

    function jsonTree(value, key, depth) {
        depth = depth || 0;
        const label = key === undefined ? null : el('span', {className: 'tree-key'}, key + ': ');
        if (value !== null && typeof value === 'object') {
            const entries = Array.isArray(value) ? value.map((v, i) => [String(i), v]) : Object.entries(value);
            const summary = Array.isArray(value) ? '[' + entries.length + ']' : '{' + entries.length + '}';
            const details = el('details', {className: 'tree-node', open: depth < 2},
                el('summary', {}, label, el('span', {className: 'tree-summary'}, summary)));
            const children = el('div', {className: 'tree-children'});
            for (const [k, v] of entries) children.append(jsonTree(v, k, depth + 1));
            details.append(children);
            return details;
        }
        const kind = value === null ? 'null' : typeof value;
        return el('div', {className: 'tree-leaf'}, label,
            el('span', {className: 'tree-' + kind}, kind === 'string' ? JSON.stringify(value) : String(value)));
    }

    // ---- layout ----

    document.title = 'Sharing ' + localURL.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '') + ' - Ravlin';

    let listBody, listEnd, detail, searchInput, changelogButton, schemeMenu, followToggle;
    const app = el('div', {className: 'app'});
    mount.replaceChildren(app);

    function header() {
        const logo = el('a', {className: 'brand', href: productSite, target: '_blank', rel: 'noopener noreferrer'},
            el('span', {className: 'logo'}), el('span', {className: 'brand-name'}, 'Ravlin'));
        const urlPart = publicURL ? el('div', {className: 'public-url'},
            el('a', {href: publicURL, target: '_blank', rel: 'noopener noreferrer', id: 'publicUrl'}, publicURL),
            el('button', {className: 'icon-button', title: 'Copy the public URL', id: 'copyUrl',
                onclick: (e) => copyAndConfirm(e.currentTarget, publicURL)}, svgIcon(icons.copy)),
            el('button', {className: 'icon-button', title: 'Show the QR code', id: 'qrButton', onclick: showQRDialog}, svgIcon(icons.qr))) : null;
        changelogButton = el('button', {className: 'icon-button changelog-button', title: "What's new", id: 'changelogButton',
            hidden: true, onclick: openChangelog}, svgIcon(icons.bell));
        schemeMenu = el('div', {className: 'scheme-menu', id: 'schemeMenu'});
        renderSchemeMenu();
        return el('header', {className: 'top'}, logo, urlPart, el('div', {className: 'spacer'}), changelogButton, schemeMenu);
    }

    function renderSchemeMenu() {
        const choices = [['light', 'Light'], ['dark', 'Dark'], ['system', 'System']];
        const button = el('button', {className: 'icon-button', title: 'Colour scheme', id: 'schemeButton',
            onclick: () => schemeMenu.classList.toggle('open')}, svgIcon(icons.sun));
        const list = el('div', {className: 'menu'}, choices.map(([value, label]) =>
            el('button', {className: 'menu-item' + (state.scheme === value ? ' active' : ''), dataset: {scheme: value},
                onclick: () => {
                    state.scheme = value;
                    prefs.write('scheme', value);
                    schemeMenu.classList.remove('open');
                    applyScheme();
                }}, label)));
        const open = schemeMenu.classList.contains('open');
        schemeMenu.replaceChildren(button, list);
        schemeMenu.classList.toggle('open', open);
    }

    function sidebar() {
        searchInput = el('input', {type: 'search', id: 'search', placeholder: 'Search requests', autocomplete: 'off',
            oninput: () => search(searchInput.value)});
        followToggle = el('label', {className: 'follow', title: 'Select new requests as they arrive (f)'},
            el('input', {type: 'checkbox', id: 'follow', checked: state.follow,
                onchange: (e) => setFollow(e.target.checked)}), 'Follow');
        const tools = el('div', {className: 'list-tools'},
            el('div', {className: 'search-box'}, searchInput, el('kbd', {}, isMac ? '⌘K' : 'Ctrl+K')),
            followToggle,
            el('button', {className: 'icon-button', title: 'Clear the requests', id: 'clearButton', onclick: clear}, svgIcon(icons.trash)));
        listBody = el('div', {className: 'rows', id: 'rows'});
        listEnd = el('div', {className: 'list-end', id: 'listEnd'});
        return el('aside', {className: 'list'}, tools,
            el('div', {className: 'list-head'}, el('span', {}, 'Status'), el('span', {}, 'URL'), el('span', {}, 'Duration')),
            listBody, listEnd);
    }

    detail = el('main', {className: 'detail', id: 'detail'});
    app.append(header(), el('div', {className: 'body'}, sidebar(), detail));
    applyScheme();

    // ---- the list ----

    function renderList() {
        const rows = state.shown.map((entry) => {
            const code = entry.status_code;
            const pending = code === undefined || code === null;
            const plugin = entry.plugin_data && typeof entry.plugin_data === 'object' && !Array.isArray(entry.plugin_data) ? entry.plugin_data : null;
            const selected = state.selected && state.selected.id === entry.id;
            return el('div', {className: 'row' + (selected ? ' selected' : ''), dataset: {id: entry.id}, onclick: () => loadRecord(entry.id)},
                el('span', {className: 'badge ' + (pending ? 'pending' : statusClass(code))}, pending ? '' : String(code)),
                el('span', {className: 'row-url', title: entry.request_uri},
                    el('span', {className: 'method'}, entry.request_method), ' ', el('span', {className: 'uri'}, entry.request_uri),
                    plugin && plugin.uiLabel ? el('span', {className: 'plugin-label', title: plugin.uiLabel + ' - ' + plugin.plugin}, plugin.uiLabel) : null),
                el('span', {className: 'duration'}, Math.round(Number(entry.duration) || 0) + ' ms'));
        });
        listBody.replaceChildren(...rows);
        listEnd.textContent = state.shown.length ? 'No more requests' : 'No requests yet';
    }

    function showFull() {
        state.shown = state.all.slice();
        renderList();
    }

    function receive(entry) {
        if (!entry || typeof entry !== 'object' || entry.id === undefined) return;
        const at = state.all.findIndex((e) => e.id === entry.id);
        if (at >= 0) state.all[at] = entry;
        else state.all.unshift(entry);
        if (state.all.length > maxLogs) state.all.length = maxLogs;
        showFull();
        if (state.follow || state.replayPending) {
            state.replayPending = false;
            if (state.all.length) loadRecord(state.all[0].id);
        }
    }

    function search(term) {
        state.searchTerm = term;
        if (term.length < 3) {
            showFull();
            return;
        }
        if (term.startsWith('/')) {
            state.shown = state.all.filter((e) => String(e.request_uri).includes(term));
            renderList();
            return;
        }
        postJSON('/api/logs/search', {search_term: term}).then((r) => {
            if (!r.ok) throw new Error('HTTP ' + r.status);
            return r.json();
        }).then((found) => {
            if (state.searchTerm !== term) return;
            state.shown = Array.isArray(found) ? found : [];
            renderList();
            if (state.shown.length) loadRecord(state.shown[0].id);
        }).catch((e) => {
            console.error('search failed', e);
            state.selected = null;
            renderDetail();
        });
    }

    function move(step) {
        if (!state.selected) return;
        const at = state.all.findIndex((e) => e.id === state.selected.id);
        if (at < 0 || !state.all.length) return;
        const next = (at + step + state.all.length) % state.all.length;
        loadRecord(state.all[next].id);
    }

    function setFollow(on) {
        state.follow = on;
        prefs.write('follow', on);
        const box = document.getElementById('follow');
        if (box) box.checked = on;
    }

    function clear() {
        api('/api/logs/clear').catch(() => {});
        state.all = [];
        state.shown = [];
        state.selected = null;
        renderList();
        renderDetail();
    }

    function replay() {
        if (!state.selected) return;
        state.replayPending = true;
        api('/api/replay/' + encodeURIComponent(state.selected.id)).catch(() => {});
    }

    let loading = null;
    function loadRecord(id) {
        loading = id;
        apiJSON('/api/log/' + encodeURIComponent(id)).then((record) => {
            if (loading !== id) return;
            const changed = !state.selected || state.selected.id !== record.id;
            state.selected = record;
            if (changed) {
                state.tab = 'request';
                state.responseView = null;
            }
            renderList();
            renderDetail();
        }).catch(() => {});
    }

    // ---- the record view ----

    function section(key, title, rows, variable, extra, markup) {
        const open = key ? state.sections[key] !== false : true;
        const formats = [state.copyFormat].concat(copyFormats.filter((f) => f !== state.copyFormat));
        const copyMenu = el('div', {className: 'copy-menu'},
            formats.map((format) => el('button', {className: 'copy-as', dataset: {format: format, table: variable},
                onclick: (e) => {
                    e.preventDefault();
                    e.stopPropagation();
                    state.copyFormat = format;
                    prefs.write('copyFormat', format);
                    copyAndConfirm(e.currentTarget, formatters[format](rows, variable));
                    renderDetailSoon();
                }}, svgIcon(icons.copy), format)));
        // The state follows the user's clicks only; toggle events also fire for sections built open.
        const box = el('details', {className: 'section', open: open, dataset: {section: variable}},
            el('summary', {onclick: () => {
                if (!key) return;
                state.sections[key] = !box.open;
                prefs.write('sections', state.sections);
            }}, el('span', {className: 'section-title'}, title)));
        // Outside the summary, so that a click copies without folding the section.
        if (rows) box.append(copyMenu);
        if (extra) box.append(extra);
        if (rows) box.append(keyValueTable(rows, markup));
        return box;
    }

    function keyValueTable(rows, markup) {
        return el('table', {className: 'kv'}, el('tbody', {}, rows.map(([k, v]) => el('tr', {},
            el('th', {}, k),
            el('td', {}, markup ? pluginMarkup(v) : (typeof v === 'string' ? v : JSON.stringify(v)))))));
    }

    function bodyBlock(text, contentType, what) {
        if (typeof text !== 'string' || text === '') return el('p', {className: 'empty-body'}, 'The ' + what + ' body is empty.');
        const parsed = /application\/json/i.test(contentType) ? parseJSONBody(text) : undefined;
        if (parsed !== undefined) return el('div', {className: 'json-tree'}, jsonTree(parsed));
        return el('pre', {className: 'raw'}, text);
    }

    function requestTab(record) {
        const r = record.request || {};
        const parts = [];
        const plugin = r.plugin && typeof r.plugin === 'object' ? r.plugin : null;
        if (plugin) {
            const details = plugin.details && typeof plugin.details === 'object' ? plugin.details : {};
            const nested = Object.values(details).some((v) => v !== null && typeof v === 'object');
            const rows = Object.entries(details);
            const note = el('p', {className: 'note'}, 'Details from a request plugin. ',
                el('a', {href: pluginDocs, target: '_blank', rel: 'noopener noreferrer'}, 'Learn about request plugins'));
            const box = section('pluginDetails', plugin.plugin + ': ' + plugin.uiLabel, nested ? null : rows, 'pluginDetails', note, true);
            if (nested) box.append(el('div', {className: 'json-tree'}, jsonTree(details)));
            parts.push(box);
        }
        const query = r.query && typeof r.query === 'object' ? Object.entries(r.query) : [];
        if (query.length) parts.push(section(null, 'Query parameters', query, 'queryParameters'));
        // Form fields come keyed by name, other bodies as a list.
        const items = Array.isArray(r.post) ? r.post : r.post && typeof r.post === 'object' ? Object.values(r.post) : [];
        const post = items.filter((p) => p && typeof p === 'object').map((p) => [String(p.name), p.value]);
        if (post.length) parts.push(section('postData', 'Post parameters', post, 'postData'));
        parts.push(section('requestHeaders', 'Headers', Object.entries(r.headers || {}), 'headers'));
        parts.push(el('div', {className: 'section body-section'}, el('h3', {}, 'Body'),
            bodyBlock(r.body, headerValue(r.headers, 'content-type'), 'request')));
        return parts;
    }

    function responseTab(record) {
        const response = record.response;
        if (!response) return [el('p', {className: 'waiting'}, 'Waiting for the response…')];
        const type = headerValue(response.headers, 'content-type');
        const body = typeof response.body === 'string' ? response.body : '';
        const parsed = /application\/json/i.test(type) ? parseJSONBody(body) : undefined;
        const views = ['raw'];
        if (parsed !== undefined) views.push('json');
        views.push('preview');
        if (!state.responseView || !views.includes(state.responseView))
            state.responseView = parsed !== undefined ? 'json' : /text\/html/i.test(type) ? 'preview' : 'raw';
        let content;
        if (body === '') content = el('p', {className: 'empty-body'}, 'The response body is empty.');
        else if (state.responseView === 'json') content = el('div', {className: 'json-tree'}, jsonTree(parsed));
        else if (state.responseView === 'preview') {
            // Scripts of the body run in an origin of their own, without access to this page.
            const frame = el('iframe', {className: 'preview', sandbox: 'allow-scripts', referrerpolicy: 'no-referrer', title: 'Preview'});
            frame.srcdoc = body;
            content = frame;
        } else content = el('pre', {className: 'raw'}, body);
        const switcher = el('div', {className: 'views'}, views.map((v) => el('button', {
            className: 'view' + (state.responseView === v ? ' active' : ''), dataset: {view: v},
            onclick: () => {
                state.responseView = v;
                renderDetail();
            }}, {raw: 'Raw', json: 'JSON', preview: 'Preview'}[v])));
        return [section('responseHeaders', 'Headers', Object.entries(response.headers || {}), 'headers'),
            el('div', {className: 'section body-section'}, el('div', {className: 'body-head'}, el('h3', {}, 'Body'), switcher), content)];
    }

    let renderQueued = false;
    function renderDetailSoon() {
        if (renderQueued) return;
        renderQueued = true;
        setTimeout(() => {
            renderQueued = false;
            renderDetail();
        }, 0);
    }

    function renderDetail() {
        const record = state.selected;
        if (!record) {
            detail.replaceChildren(el('div', {className: 'empty-view'},
                el('h2', {}, 'Waiting for incoming requests'),
                el('p', {}, publicURL ? 'Open the public URL to see its requests here.' : 'Requests through the share show up here.'),
                publicURL ? qrBlock() : null));
            return;
        }
        const r = record.request || {};
        const response = record.response;
        const badge = response ? el('span', {className: 'badge big ' + statusClass(response.status), id: 'statusBadge'},
            response.status + ' ' + (response.reason || '')) : el('span', {className: 'badge big pending pulse', id: 'statusBadge'});
        const head = el('div', {className: 'record-head'},
            el('div', {className: 'record-title'}, el('span', {className: 'method'}, r.method), ' ', el('span', {className: 'uri', title: r.uri}, r.uri)),
            el('div', {className: 'record-meta'}, badge, el('span', {}, record.performed_at), el('span', {}, (Number(record.duration) || 0) + ' ms')),
            el('div', {className: 'record-actions'},
                el('button', {className: 'button', id: 'replayButton', onclick: replay}, svgIcon(icons.replay), 'Replay'),
                el('button', {className: 'button', id: 'modifiedButton', onclick: showModifiedReplay}, svgIcon(icons.edit), 'Modified replay'),
                el('button', {className: 'button', id: 'curlButton', onclick: (e) => copyAndConfirm(e.currentTarget, r.curl || '')}, svgIcon(icons.copy), 'Copy as cURL')));
        const tabs = el('div', {className: 'tabs'}, [['request', 'Request'], ['response', 'Response']].map(([t, label]) =>
            el('button', {className: 'tab' + (state.tab === t ? ' active' : ''), dataset: {tab: t}, onclick: () => {
                state.tab = t;
                renderDetail();
            }}, label)));
        const content = el('div', {className: 'tab-content'}, state.tab === 'request' ? requestTab(record) : responseTab(record));
        detail.replaceChildren(head, tabs, content);
    }

    // ---- dialogs ----

    function dialog(title, body, id) {
        const close = () => overlay.remove();
        const overlay = el('div', {className: 'overlay', id: id, onclick: (e) => {
            if (e.target === overlay) close();
        }}, el('div', {className: 'dialog'},
            el('div', {className: 'dialog-head'}, el('h2', {}, title),
                el('button', {className: 'icon-button', title: 'Close', onclick: close}, svgIcon(icons.close))),
            body(close)));
        document.body.append(overlay);
        return overlay;
    }

    function showQRDialog() {
        if (!publicURL || document.getElementById('qrDialog')) return;
        dialog('Open on your phone', () => qrBlock(), 'qrDialog');
    }

    function cleanHeaderName(name) {
        return name.replace(/[^A-Za-z0-9-]/g, '-');
    }

    function showModifiedReplay() {
        const record = state.selected;
        if (!record || document.getElementById('modifiedDialog')) return;
        dialog('Modified replay', (close) => {
            const form = el('div', {className: 'modified'});
            let method, uri, body, rows, all;
            const fill = () => {
                const r = record.request || {};
                method = el('select', {id: 'replayMethod'}, ['GET', 'POST', 'PUT', 'PATCH', 'DELETE'].map((m) =>
                    el('option', {value: m, selected: String(r.method).toUpperCase() === m}, m)));
                uri = el('input', {type: 'text', id: 'replayUri', value: r.uri || ''});
                body = el('textarea', {id: 'replayBody', rows: 6});
                body.value = typeof r.body === 'string' ? r.body : '';
                rows = el('tbody', {});
                for (const [name, value] of Object.entries(r.headers || {}))
                    rows.append(headerRow(name, Array.isArray(value) ? value.join(', ') : String(value)));
                all = el('input', {type: 'checkbox', id: 'replayAll', checked: true, onchange: () => {
                    for (const box of rows.querySelectorAll('input[type=checkbox]')) {
                        box.checked = all.checked;
                        syncRow(box.closest('tr'));
                    }
                    syncAll();
                }});
                form.replaceChildren(
                    el('div', {className: 'line'}, method, uri),
                    el('table', {className: 'headers-edit'},
                        el('thead', {}, el('tr', {}, el('th', {}, all), el('th', {}, 'Header'), el('th', {}, 'Value'))), rows),
                    el('button', {className: 'button small', id: 'replayAddHeader', onclick: () => {
                        rows.append(headerRow('Header', 'Value'));
                        syncAll();
                    }}, svgIcon(icons.plus), 'Add header'),
                    el('label', {className: 'field'}, 'Body', body),
                    el('div', {className: 'dialog-actions'},
                        el('button', {className: 'button', id: 'replayReset', onclick: fill}, svgIcon(icons.reset), 'Reset'),
                        el('button', {className: 'button primary', id: 'replaySend', onclick: send}, svgIcon(icons.replay), 'Replay')));
                syncAll();
            };
            const headerRow = (name, value) => {
                const tick = el('input', {type: 'checkbox', checked: true, onchange: () => {
                    syncRow(tick.closest('tr'));
                    syncAll();
                }});
                const nameInput = el('input', {type: 'text', className: 'header-name', value: name, oninput: () => {
                    const cleaned = cleanHeaderName(nameInput.value);
                    if (cleaned !== nameInput.value) nameInput.value = cleaned;
                }});
                const valueInput = el('input', {type: 'text', className: 'header-value', value: value});
                return el('tr', {}, el('td', {}, tick), el('td', {}, nameInput), el('td', {}, valueInput));
            };
            const syncRow = (tr) => {
                const on = tr.querySelector('input[type=checkbox]').checked;
                tr.classList.toggle('off', !on);
                for (const input of tr.querySelectorAll('input[type=text]')) input.disabled = !on;
            };
            const syncAll = () => {
                const boxes = [...rows.querySelectorAll('input[type=checkbox]')];
                const ticked = boxes.filter((b) => b.checked).length;
                all.checked = boxes.length > 0 && ticked === boxes.length;
                all.indeterminate = ticked > 0 && ticked < boxes.length;
            };
            const send = () => {
                const headers = {};
                for (const tr of rows.querySelectorAll('tr')) {
                    if (!tr.querySelector('input[type=checkbox]').checked) continue;
                    const name = tr.querySelector('.header-name').value;
                    if (name) headers[name] = tr.querySelector('.header-value').value;
                }
                state.replayPending = true;
                postJSON('/api/replay-modified', {uri: uri.value, method: method.value, headers: headers, body: body.value}).catch(() => {});
                close();
            };
            fill();
            return form;
        }, 'modifiedDialog');
    }

    // ---- changelog ----

    function unseen() {
        return state.changelog.filter((e) => !state.seen.includes(e.id));
    }

    function renderChangelogButton() {
        changelogButton.hidden = state.changelog.length === 0;
        changelogButton.classList.toggle('dot', unseen().length > 0);
    }

    function codeSpans(text) {
        return String(text).split('`').map((part, i) => (i % 2 ? el('code', {}, part) : part));
    }

    function openChangelog() {
        if (document.getElementById('changelog')) return;
        const fresh = new Set(unseen().map((e) => e.id));
        state.seen = state.changelog.map((e) => e.id);
        prefs.write('seenChangelog', state.seen);
        renderChangelogButton();
        const close = () => panel.remove();
        const panel = el('div', {className: 'side-panel', id: 'changelog'},
            el('div', {className: 'dialog-head'}, el('h2', {}, 'Ravlin'),
                el('button', {className: 'icon-button', title: 'Close', onclick: close}, svgIcon(icons.close))),
            el('div', {className: 'entries'}, state.changelog.map((e) => el('article', {className: 'entry' + (fresh.has(e.id) ? ' unseen' : '')},
                el('div', {className: 'entry-date'}, fresh.has(e.id) ? el('span', {className: 'new-dot'}) : null, shortDate(e.date)),
                el('h3', {}, e.title),
                el('p', {}, codeSpans(e.description || '')),
                e.url ? el('a', {href: e.url, target: '_blank', rel: 'noopener noreferrer'}, 'Learn more') : null))));
        document.body.append(panel);
    }

    function loadChangelog() {
        fetch(platformURL.replace(/\/+$/, '') + '/api/changelog', {headers: {Accept: 'application/json'}})
            .then((r) => {
                if (!r.ok) throw new Error('HTTP ' + r.status);
                return r.json();
            })
            .then((answer) => {
                const data = answer && Array.isArray(answer.data) ? answer.data : [];
                state.changelog = data.filter((e) => e && typeof e === 'object' && e.id !== undefined);
                state.changelogAnswered = true;
                renderChangelogButton();
            })
            .catch(() => {
                state.changelog = [];
                state.changelogAnswered = true;
                renderChangelogButton();
            });
    }

    // ---- keys ----

    document.addEventListener('keydown', (e) => {
        const target = e.target;
        if (target && (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName))) return;
        const mod = e.metaKey || e.ctrlKey;
        const key = e.key;
        if (key === 'ArrowDown') {
            e.preventDefault();
            move(1);
        } else if (key === 'ArrowUp') {
            e.preventDefault();
            move(-1);
        } else if (mod && key === 'l') {
            e.preventDefault();
            clear();
        } else if (mod && key === 'k') {
            e.preventDefault();
            searchInput.focus();
        } else if (mod) {
            return;
        } else if (key === 'o') {
            if (publicURL) window.open(publicURL, '_blank', 'noopener');
        } else if (key === 'l') {
            const button = document.getElementById('copyUrl');
            if (button) copyAndConfirm(button, publicURL);
        } else if (key === 'f') {
            setFollow(!state.follow);
        } else if (key === 'q') {
            showQRDialog();
        } else if (key === 'r') {
            if (state.selected) replay();
        } else if (key === 'Escape') {
            for (const open of document.querySelectorAll('.overlay, .side-panel')) open.remove();
        }
    });

    // ---- the live channel ----

    let retry = 500;
    function connect() {
        const socket = new WebSocket('ws://' + location.host + '/socket?secret=' + encodeURIComponent(secret));
        socket.onopen = () => {
            retry = 500;
        };
        socket.onmessage = (message) => {
            try {
                receive(JSON.parse(message.data));
            } catch (e) {
                // A message that is no entry is passed over.
            }
        };
        socket.onclose = () => {
            setTimeout(connect, retry);
            retry = Math.min(retry * 2, 5000);
        };
    }

    // ---- start ----

    renderList();
    renderDetail();
    connect();
    apiJSON('/api/logs').then((entries) => {
        if (!Array.isArray(entries)) return;
        // Entries that arrived over the socket meanwhile stay first.
        for (const entry of entries) if (!state.all.some((e) => e.id === entry.id)) state.all.push(entry);
        if (state.all.length > maxLogs) state.all.length = maxLogs;
        showFull();
        if (state.all.length) loadRecord(state.all[0].id);
    }).catch(() => {});
    loadChangelog();
    window.ravlinDashboard = {state: state};
})();
