// Page reports: what the page is and what went wrong on it (its errors from the first line on, an answer of 500
// or more, a request of the page's own origin that failed), sent to Plix so that the site's agents, its MCP tools
// and the command-line tool read the last error. Texts are cut, a report holds a few errors, and reports go out at
// most once a second and a few dozen times per page, however much the page throws.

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

// Which PHP run answered the page, as the dump loader names it in the answer's Server-Timing: Plix takes the page's
// PHP error from what that run reported, never from what the page shows. A browser that gives Server-Timing only to
// secure pages (Firefox, on http) reads the id the web server copied into the head, first of all in it.
function phpRun() {
    const valid = (id) => (typeof id === 'string' && /^[0-9a-f]{20}$/.test(id) ? id : undefined);
    try {
        const [navigation] = performance.getEntriesByType('navigation');
        const entry = navigation && (navigation.serverTiming || []).find((timing) => timing.name === 'plix-request');
        if (entry) return valid(entry.description);
        const copied = document.head && document.head.querySelector('meta[name="plix-request"]');
        return copied ? valid(copied.getAttribute('content')) : undefined;
    } catch (error) {
        return undefined;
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
            // Stacks go first; a report that is still too long is not sent.
            body.context.errors = body.context.errors.map(({message, type, url}) => ({message, type, url}));
            if (error) body.error = {...error, stack: undefined};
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
        status: pageStatus() || 200, pageLoad, phpRun: pageLoad ? phpRun() : undefined});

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

    // The page itself: its context, and its first error, when it showed one. An answer of 500 or more is the
    // server's failure, named by its status alone: what the page shows may be anyone's text (a visitor's line that
    // reads like PHP's), so none of it goes, and PHP's own error is what Plix has from the dump loader.
    const status = pageStatus();
    let first = errors.length ? errors[errors.length - 1] : null;
    if (status >= 500) {
        const shown = {type: 'http', message: cut('GET ' + location.pathname + ' answered ' + status, limits.text),
            status, url: location.href, request: {method: 'GET', path: location.pathname + location.search}};
        noted(shown);
        first = shown;
    }
    report(first, pageRequest(true));
    // A single-page app's new address and title, which the Studio window follows: the context alone, within the
    // same bounds as the other reports.
    let moving = 0;
    const navigated = () => {
        if (moving) return;
        moving = setTimeout(() => {
            moving = 0;
            if (sent >= limits.reports) return;
            sent += 1;
            post(JSON.stringify({site: location.host, navigation: true, context: {url: location.href, pathname: location.pathname,
                title: cut(document.title, 300)}}));
        }, limits.gapMs);
    };
    return {flush, navigated};
}
