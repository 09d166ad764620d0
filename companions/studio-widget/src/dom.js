// Small helpers the panel's views build their elements with.

// h('button.primary', {onclick}, 'Save'): an element with classes from the name, attributes or listeners
// (members beginning "on") and children (text, elements, arrays, nothing).
export function h(spec, attributes, ...children) {
    const [tag, ...classes] = spec.split('.');
    const element = document.createElement(tag || 'div');
    if (classes.length) element.className = classes.join(' ');
    if (attributes && (typeof attributes !== 'object' || attributes instanceof Node || Array.isArray(attributes))) {
        children.unshift(attributes);
        attributes = null;
    }
    for (const [name, value] of Object.entries(attributes || {})) {
        if (value === undefined || value === null || value === false) continue;
        if (name.startsWith('on') && typeof value === 'function') element.addEventListener(name.slice(2), value);
        else if (name === 'value') element.value = value;
        else if (name === 'checked') element.checked = Boolean(value);
        else element.setAttribute(name, value === true ? '' : String(value));
    }
    append(element, children);
    return element;
}

export function append(element, children) {
    for (const child of children.flat(Infinity)) {
        if (child === undefined || child === null || child === false) continue;
        element.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return element;
}

export function replace(element, ...children) {
    element.replaceChildren();
    return append(element, children);
}

// A message's text member for display; anything but a string shows as nothing.
export function text(value) {
    return typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value);
}

// The characters that hide or reorder what a text says: controls other than the line break and the tab, the
// bidirectional marks, the invisible spaces, joiners and fillers (soft hyphen, the grapheme joiner, the Mongolian
// vowel separator, the Hangul fillers) and the tag characters.
const hidden = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u00ad\u034f\u061c\u115f\u1160\u17b4\u17b5\u180b-\u180f\u200b-\u200f\u2028-\u202e\u2060-\u206f\u3164\ufe00-\ufe0f\ufeff\uffa0\u{e0000}-\u{e007f}]/gu;

// A text as nodes, each hidden character shown by its name in a mark of its own: what the user reads (a path, a
// command, a file the agent would write) is what runs.
export function visibleText(value) {
    const source = text(value);
    const nodes = [];
    let last = 0;
    for (const match of source.matchAll(hidden)) {
        if (match.index > last) nodes.push(source.slice(last, match.index));
        const code = match[0].codePointAt(0);
        const name = 'U+' + code.toString(16).toUpperCase().padStart(4, '0');
        const shown = code < 0x20 ? String.fromCodePoint(0x2400 + code) : code === 0x7f ? '\u2421' : '\u27e8' + name + '\u27e9';
        nodes.push(h('span.hidden-char', {title: 'A hidden character, ' + name, 'data-char': name}, shown));
        last = match.index + match[0].length;
    }
    if (last < source.length) nodes.push(source.slice(last));
    return nodes;
}

// A name given by its exact bytes (base64), as visibleText shows it, each byte that is no part of UTF-8 shown by
// its value: two names that are no UTF-8 and would draw alike are told apart.
export function visibleBytes(base64) {
    let bytes;
    try {
        bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    } catch (error) {
        return visibleText('');
    }
    const strict = new TextDecoder('utf-8', {fatal: true});
    const length = (lead) => (lead < 0x80 ? 1 : lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3 : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0);
    const nodes = [];
    let start = 0;
    const flush = (end) => {
        if (end > start) nodes.push(...visibleText(strict.decode(bytes.subarray(start, end))));
    };
    for (let i = 0; i < bytes.length;) {
        const n = length(bytes[i]);
        let whole = n > 0 && i + n <= bytes.length;
        if (whole && n > 1) {
            try {
                strict.decode(bytes.subarray(i, i + n));
            } catch (error) {
                whole = false;
            }
        }
        if (whole) {
            i += n;
            continue;
        }
        flush(i);
        const name = '0x' + bytes[i].toString(16).toUpperCase().padStart(2, '0');
        nodes.push(h('span.hidden-char', {title: 'A byte that is no UTF-8, ' + name, 'data-byte': name}, '\u27e8' + name + '\u27e9'));
        i += 1;
        start = i;
    }
    flush(bytes.length);
    return nodes;
}

export function pretty(value) {
    if (typeof value === 'string') return value;
    try {
        return JSON.stringify(value, null, 2);
    } catch (error) {
        return String(value);
    }
}

let counter = 0;
export function uniqueId(prefix) {
    counter += 1;
    return prefix + '-' + Date.now().toString(36) + '-' + counter.toString(36);
}

// A key of this page's local storage, read and written without failing where storage is off.
export const storage = {
    get(key, fallback) {
        try {
            const value = localStorage.getItem('plix-studio.' + key);
            return value === null ? fallback : JSON.parse(value);
        } catch (error) {
            return fallback;
        }
    },
    set(key, value) {
        try {
            localStorage.setItem('plix-studio.' + key, JSON.stringify(value));
        } catch (error) {
            // storage may be off or full
        }
    },
};

// An address the panel links to: http and https only, anything else links nowhere.
export function safeUrl(value) {
    const address = text(value);
    return /^https?:\/\//i.test(address) ? address : '#';
}

// Buttons whose action cannot be undone ask for a second click within a few seconds. The asking is kept by key,
// so that it survives the list being drawn again meanwhile; redraw draws it. It lapses only as its question is drawn
// away: a click on a button that still shows the question acts, however late a busy page runs the timer.
export function confirmations(redraw) {
    const armed = new Map(); // key → the timer that lapses the asking
    return {
        label: (key, plain, question) => (armed.has(key) ? question : plain),
        click(key, action) {
            if (armed.has(key)) {
                clearTimeout(armed.get(key));
                armed.delete(key);
                action();
            } else {
                armed.set(key, setTimeout(() => {
                    armed.delete(key);
                    redraw();
                }, 4000));
            }
            redraw();
        },
    };
}
