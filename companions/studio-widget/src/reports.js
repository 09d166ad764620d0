// Page reports: what the page is and what went wrong on it (its errors from the first line on, PHP's own error
// output, an answer of 500 or more, a request of the page's own origin that failed), sent to Plix so that the site's agents, its MCP tools and the command-line tool
// read the last error. Texts are cut, a report holds a few errors, and reports go out at most once a second and a
// few dozen times per page, however much the page throws.

const limits = {text: 2000, stack: 6000, errors: 20, gapMs: 1000, reports: 30, body: 64000};

function cut(value, size) {
    const text = value === undefined || value === null ? '' : String(value);
    return text.length > size ? text.slice(0, size) + '…' : text;
}

// The status of the page's own response, when the browser tells it.
function pageStatus() {
    try {
        const [navigation] = performance.getEntriesByType('navigation');
        return navigation && navigation.responseStatus ? navigation.responseStatus : 0;
    } catch (error) {
        return 0;
    }
}

// A PHP error printed into the page (display_errors), which may come with any status: only PHP's own output as PHP
// prints it. With html_errors that is '<br />\n<b>Fatal error</b>:  … in <b>file</b> on line <b>N</b><br />' as
// elements (PHP escapes the message, so a page's own text cannot make them); without, a line of the answer's own
// text ('\nFatal error: … in file on line N'), in a plain-text answer or right in the body. A comment or a log
// shown on the page that only reads like one is neither.
const phpErrorKinds = new Set(['Fatal error', 'Parse error', 'Recoverable fatal error']);
const isText = (node, test) => Boolean(node) && node.nodeType === Node.TEXT_NODE && test(node.data);
const isElement = (node, name) => Boolean(node) && node.nodeType === Node.ELEMENT_NODE && node.nodeName === name;

function htmlPhpError() {
    const bolds = document.getElementsByTagName('b');
    for (let index = 0; index < bolds.length && index < 2000; index += 1) {
        const kind = bolds[index];
        if (kind.childElementCount || !phpErrorKinds.has(kind.textContent)) continue;
        let before = kind.previousSibling;
        if (isText(before, (data) => data === '\n')) before = before.previousSibling;
        const message = kind.nextSibling;
        const file = message && message.nextSibling;
        const on = file && file.nextSibling;
        const line = on && on.nextSibling;
        if (!isElement(before, 'BR') || !isText(message, (data) => data.startsWith(':  ') && data.endsWith(' in ')) ||
            !isElement(file, 'B') || file.childElementCount || !isText(on, (data) => data === ' on line ') ||
            !isElement(line, 'B') || !/^\d+$/.test(line.textContent) || !isElement(line.nextSibling, 'BR'))
            continue;
        return kind.textContent + ': ' + message.data.slice(3, -4) + ' in ' + file.textContent + ' on line ' + line.textContent;
    }
    return '';
}

const textPhpError = /(?:^|\n)(Fatal error|Parse error|Recoverable fatal error): (\S[\s\S]*?) in (\S[^\n]*?) on line (\d+)(?=\n|$)/;

function plainPhpError() {
    if (!document.body) return '';
    const own = [];
    if (document.contentType === 'text/plain') {
        const pre = document.body.querySelector(':scope > pre');
        if (pre) own.push(pre.textContent);
    } else {
        for (const node of document.body.childNodes) if (node.nodeType === Node.TEXT_NODE) own.push(node.data);
    }
    for (const data of own) {
        const found = textPhpError.exec(data.slice(0, 100000));
        if (found) return found[0].trim();
    }
    return '';
}

function printedPhpError() {
    try {
        return htmlPhpError() || plainPhpError();
    } catch (error) {
        return '';
    }
}

function scriptError(kind, value) {
    return {
        type: kind,
        message: cut(value.message, limits.text),
        filename: cut(value.filename, limits.text) || undefined,
        lineno: Number(value.lineno) || undefined,
        colno: Number(value.colno) || undefined,
        stack: cut(value.stack, limits.stack) || undefined,
        url: location.href,
    };
}

function fromEvent(event) {
    if (event.type === 'unhandledrejection') {
        const reason = event.reason;
        return scriptError('unhandledrejection', {
            message: 'Unhandled promise rejection: ' + (reason && reason.message ? reason.message : String(reason)),
            stack: reason && reason.stack,
        });
    }
    return scriptError('error', {message: event.message, filename: event.filename, lineno: event.lineno,
        colno: event.colno, stack: event.error && event.error.stack});
}

export function startPageReports() {
    const originalFetch = window.fetch.bind(window);
    // To Plix through the page's own site, never to a loopback port.
    const post = (body) => originalFetch('/__plix/ai-context', {
        method: 'POST', cache: 'no-store', credentials: 'omit', keepalive: true,
        headers: {'Content-Type': 'application/json'}, body,
    }).catch(() => {});
    const errors = [];
    const seen = new Set();
    let sent = 0;
    let last = 0;
    let timer = 0;
    let waiting = null; // the report to send when the gap is over

    function context() {
        return {url: location.href, pathname: location.pathname, title: cut(document.title, 300),
            referrer: cut(document.referrer, limits.text) || undefined, status: pageStatus() || undefined,
            errors: errors.slice(-limits.errors)};
    }
    function report(error, request) {
        waiting = {error: error || null, request};
        if (timer) return;
        const wait = Math.max(0, last + limits.gapMs - Date.now());
        timer = setTimeout(flush, wait);
    }
    function flush() {
        timer = 0;
        if (!waiting || sent >= limits.reports) return;
        const {error, request} = waiting;
        waiting = null;
        sent += 1;
        last = Date.now();
        const body = {site: location.host, context: context(), error, request};
        let text = JSON.stringify(body);
        if (text.length > limits.body) {
            // Stacks and page texts go first; a report that is still too long is not sent.
            body.context.errors = body.context.errors.map(({message, type, url}) => ({message, type, url}));
            if (error) body.error = {...error, stack: undefined, excerpt: undefined};
            text = JSON.stringify(body);
            if (text.length > limits.body) return;
        }
        post(text);
    }
    function noted(error) {
        const key = error.type + '|' + error.message + '|' + (error.filename || '') + '|' + (error.lineno || '');
        if (seen.has(key)) return false;
        seen.add(key);
        errors.push(error);
        if (errors.length > limits.errors) errors.shift();
        return true;
    }
    const pageRequest = (pageLoad) => ({method: 'GET', path: location.pathname + location.search,
        status: pageStatus() || 200, pageLoad});

    // What the early collector caught before this script ran.
    const early = Array.isArray(window.__PLIX_EARLY_ERRORS__) ? window.__PLIX_EARLY_ERRORS__.slice(0, limits.errors) : [];
    for (const entry of early)
        noted(scriptError(String(entry.message || '').startsWith('Unhandled promise rejection') ? 'unhandledrejection' : 'error', entry || {}));

    const later = (event) => {
        if (window.__PLIX_FRAME_AGENT__) return;
        const error = fromEvent(event);
        if (noted(error)) report(error, pageRequest(false));
    };
    window.addEventListener('error', later);
    window.addEventListener('unhandledrejection', later);

    // A request of the page that the server failed.
    window.fetch = function (...args) {
        const started = originalFetch(...args);
        started.then((answer) => {
            if (answer.status < 500) return;
            const given = args[0];
            // A Request names its address in url; a string or a URL object is the address itself.
            const isRequest = typeof Request !== 'undefined' && given instanceof Request;
            let address;
            try {
                address = new URL(isRequest ? given.url : String(given), location.href);
            } catch (_) {
                return;
            }
            if (address.origin !== location.origin) return;
            const method = String((args[1] && args[1].method) || (isRequest && given.method) || 'GET').toUpperCase();
            const path = address.pathname + address.search;
            const error = {type: 'http', message: cut(method + ' ' + path + ' answered ' + answer.status, limits.text),
                status: answer.status, url: location.href, request: {method, path}};
            if (noted(error)) report(error, {method, path, status: answer.status, pageLoad: false});
        }, () => {});
        return started;
    };

    // The page itself: its context, and its first error, when it showed one.
    const status = pageStatus();
    const printed = printedPhpError();
    let first = errors.length ? errors[errors.length - 1] : null;
    // An answer of 500 or more is the server's failure, and its page says what failed; a lower status is no error
    // of the site's code, and the text of a page that answered well is not sent.
    if (printed || status >= 500) {
        const shown = {type: 'http', message: cut(printed || 'GET ' + location.pathname + ' answered ' + status, limits.text),
            status: status || undefined, url: location.href,
            excerpt: status >= 500 ? cut(document.body ? document.body.innerText : '', limits.text) || undefined : undefined,
            request: {method: 'GET', path: location.pathname + location.search}};
        noted(shown);
        first = shown;
    }
    report(first, pageRequest(true));
    return {flush};
}
