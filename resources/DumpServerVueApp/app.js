// The Insights page: shows what PHP reports to the application, live from its "/ws" socket, and takes the
// window's commands over the same socket. The application calls searchDumps(text) and highlightNext().
(function () {
  'use strict';

  const settings = window.plixSettings || {};
  const state = {
    entries: [],            // {kind, payload, element, height, matches}, oldest first
    newestOnTop: settings.newestOnTop === true,
    preserve: settings.preserve === true,
    fontSize: Number(settings.fontSize) > 0 ? Number(settings.fontSize) : 14,
    minQueryDuration: Number(settings.minQueryDuration) || 0,   // seconds
    filter: typeof settings.filter === 'string' ? settings.filter : 'All',
    colors: Object.assign({}, settings.colors || {}),
    lastRequestId: null,
    shown: [],              // the entries the filters let through, oldest first
    search: '',
    matchTotal: 0,
    current: -1,            // the current match's number, in the order shown
    currentEntry: null,     // the entry holding it and its number there
    currentLocal: 0,
    open: false,            // the socket is open
    loaded: false,          // the kept payloads were read
    pending: [],            // pushed payloads that came while they were being read: {data, keepsView}
    inbox: [],              // frames not yet taken in: {data, keepsView} or {command}
    unattached: [],         // entries taken in this turn, not yet shown
  };

  // Frames are taken in together once per drawn frame (or timer tick, when the page is not drawn), a slice of
  // time at a time: thousands arriving at once cost one draw a frame instead of one each, and the page
  // keeps answering meanwhile.
  const takeBudgetMs = 25;
  let takeQueued = false;

  // The kinds as the window names them: its filter titles and the colour keys of the configuration.
  const kinds = {
    dumps: { title: 'Dumps', color: 'dumps' },
    queries: { title: 'Queries', color: 'queries' },
    jobs: { title: 'Jobs', color: 'jobs' },
    http: { title: 'Requests', color: 'requests' },
    logs: { title: 'Logs', color: 'logs' },
    cache: { title: 'Cache', color: 'cache' },
  };
  const colorKeyOfKind = { dumps: 'dumps', queries: 'queries', jobs: 'jobs', views: 'views', requests: 'requests', logs: 'logs', cache: 'cache' };
  const namedColors = { red: '#ff3b30', orange: '#ff9500', yellow: '#ffcc00', green: '#28cd41', blue: '#007aff', purple: '#af52de', gray: '#8e8e93' };

  // The same rule the application uses, so that counts and what is shown agree.
  function kindOf(payload) {
    if (!payload || typeof payload !== 'object') return null;
    const type = String(payload.payload_type || '').toLowerCase();
    const name = String(payload.payload_name || '').toLowerCase();
    if (type === 'dump' || name === 'dump') return 'dumps';
    if (type === 'executed_query' || name === 'query') return 'queries';
    if (name === 'job') return 'jobs';
    if (name === 'request' || name === 'response') return 'http';
    if (type === 'log' || name === 'log') return 'logs';
    if (type.startsWith('cache_')) return 'cache';
    return null;
  }

  function cssColor(name) {
    if (!name || name === 'clear') return '';
    return namedColors[name] || '';
  }

  function text(tag, className, content) {
    const element = document.createElement(tag);
    if (className) element.className = className;
    if (content !== undefined) element.textContent = content;
    return element;
  }

  function pretty(value) {
    if (typeof value === 'string') return value;
    try { return JSON.stringify(value, null, 2); } catch (e) { return String(value); }
  }

  // A dump's terminal text comes form-encoded: "+" for a space, "%XX" escapes.
  function formDecoded(text) {
    const spaced = text.replace(/\+/g, ' ');
    try { return decodeURIComponent(spaced); } catch (e) { return spaced; }
  }

  // What an entry's body shows, as the parts its row is made of: the row and the search read the same texts.
  function bodyOf(kind, payload) {
    const data = payload && typeof payload.data === 'object' && payload.data !== null ? payload.data : {};
    if (kind === 'dumps') {
      return [{ tag: 'pre', className: 'value', content: typeof data.cli_content === 'string' ? formDecoded(data.cli_content) : pretty(data.value) }];
    }
    if (kind === 'queries') {
      const bindings = Array.isArray(data.bindings) && data.bindings.length ? ' · bindings ' + JSON.stringify(data.bindings) : '';
      const time = typeof data.time === 'number' ? data.time.toFixed(2) + ' ms' : '';
      return [{ tag: 'pre', className: 'sql', content: String(data.sql || '') },
        { tag: 'div', className: 'meta', content: time + bindings + (data.connection_name ? ' · ' + data.connection_name : '') }];
    }
    if (kind === 'logs') {
      const level = String(data.level || 'info');
      return [{ tag: 'pre', className: 'level-' + level.toLowerCase(), content: '[' + level + '] ' + String(data.message || '') }];
    }
    return [{ tag: 'pre', className: 'value', content: pretty(payload && payload.data !== undefined ? payload.data : payload) }];
  }

  // The texts of an entry's row in document order, one per text node.
  function textsOf(entry) {
    const texts = [entry.kind ? kinds[entry.kind].title : 'Payload'];
    if (entry.payload && entry.payload.location) texts.push(String(entry.payload.location));
    if (entry.payload && entry.payload.date) texts.push(String(entry.payload.date));
    for (const part of bodyOf(entry.kind, entry.payload)) if (part.content) texts.push(String(part.content));
    return texts;
  }

  function locationLink(location) {
    const match = /^(.*):(\d+)$/.exec(location);
    const label = text('span', 'location', location);
    if (!match || !settings.ide) return label;
    const link = document.createElement('a');
    link.href = settings.ide + '://open?file=' + encodeURIComponent(match[1]) + '&line=' + match[2];
    link.textContent = location;
    label.textContent = '';
    label.appendChild(link);
    return label;
  }

  function render(entry) {
    const element = text('article', 'entry');
    element.dataset.kind = entry.kind || 'other';
    const header = text('header');
    header.appendChild(text('span', 'kind', entry.kind ? kinds[entry.kind].title : 'Payload'));
    if (entry.payload && entry.payload.location) header.appendChild(locationLink(String(entry.payload.location)));
    if (entry.payload && entry.payload.date) header.appendChild(text('span', 'date', String(entry.payload.date)));
    element.appendChild(header);
    for (const part of bodyOf(entry.kind, entry.payload)) element.appendChild(text(part.tag, part.className, part.content));
    if (state.search) {
      markIn(element, state.search);
      if (state.currentEntry === entry) {
        const mark = element.querySelectorAll('mark')[state.currentLocal];
        if (mark) mark.classList.add('current');
      }
    }
    return element;
  }

  function isShown(entry) {
    if (state.filter !== 'All' && (!entry.kind || kinds[entry.kind].title !== state.filter)) return false;
    if (entry.kind === 'queries' && state.minQueryDuration > 0) {
      const time = entry.payload && entry.payload.data ? entry.payload.data.time : 0;
      const ms = typeof time === 'number' ? time : (time === true ? 1 : 0);
      if (ms < state.minQueryDuration * 1000) return false;
    }
    return true;
  }

  // The kinds' colours as one style sheet, so that a colour change restyles without touching each entry.
  function paintColors() {
    let sheet = document.getElementById('kind-colors');
    if (!sheet) {
      sheet = document.createElement('style');
      sheet.id = 'kind-colors';
      document.head.appendChild(sheet);
    }
    const rules = [];
    for (const [kind, about] of Object.entries(kinds)) {
      const color = cssColor(state.colors[about.color]);
      if (color) rules.push('.entry[data-kind="' + kind + '"] { --kind-color: ' + color + '; }');
    }
    sheet.textContent = rules.join('\n');
  }

  function container() { return document.getElementById('entries'); }

  // ---- the list: only the rows in view (and a screen above and below) are in the document ----
  //
  // The shown entries stand between two spacers as tall as the rows above and below the drawn ones. A row not yet
  // drawn claims the height its lines would take; once drawn it keeps the height it had, so the scroll bar settles.
  // Thousands of entries cost a number each, not a tree of elements to style, lay out and paint.

  const rowGap = 8;              // an entry's bottom margin
  let offsets = new Float64Array(1);
  let offsetsValid = false;
  let drawn = [];                // the entries whose rows are in the document, in display order
  let drawQueued = false;

  function displayCount() { return state.shown.length; }
  function displayed(index) {
    return state.shown[state.newestOnTop ? state.shown.length - 1 - index : index];
  }

  function lineCount(content) {
    let lines = 1;
    for (let at = content.indexOf('\n'); at >= 0; at = content.indexOf('\n', at + 1)) ++lines;
    return lines;
  }

  // The height a row not yet drawn claims: its chrome and its lines, wrapping left out.
  function estimatedHeight(entry) {
    const size = state.fontSize;
    let height = 16 + Math.ceil(size * 0.8 * 1.2) + rowGap;
    for (const part of bodyOf(entry.kind, entry.payload)) {
      const content = part.content === undefined || part.content === null ? '' : String(part.content);
      if (part.tag === 'pre') height += 4 + lineCount(content) * Math.ceil(size * 1.2);
      else if (content) height += 2 + Math.ceil(size * 0.8 * 1.2);
    }
    return height;
  }

  function heightOf(entry) {
    if (entry.height === null) entry.height = estimatedHeight(entry);
    return entry.height;
  }

  function validOffsets() {
    if (offsetsValid) return offsets;
    const count = displayCount();
    if (offsets.length < count + 1) offsets = new Float64Array(Math.max(count + 1, offsets.length * 2));
    offsets[0] = 0;
    for (let i = 0; i < count; ++i) offsets[i + 1] = offsets[i] + heightOf(displayed(i));
    offsetsValid = true;
    return offsets;
  }

  // The first display index whose row ends below y.
  function indexAt(y) {
    const at = validOffsets();
    let low = 0, high = displayCount();
    while (low < high) {
      const middle = (low + high) >> 1;
      if (at[middle + 1] <= y) low = middle + 1;
      else high = middle;
    }
    return low;
  }

  function spacer(id) {
    let element = document.getElementById(id);
    if (!element) {
      element = text('div', 'spacer');
      element.id = id;
    }
    return element;
  }

  // Draws the rows in view now; what changed the list calls it through scheduleDraw.
  function draw() {
    drawQueued = false;
    const list = container();
    if (!list) return;
    const count = displayCount();
    const at = validOffsets();
    const listTop = list.getBoundingClientRect().top + window.scrollY + 10;
    const view = Math.max(window.innerHeight, 200);
    const top = Math.max(0, window.scrollY - listTop - view);
    const bottom = window.scrollY - listTop + 2 * view;
    const first = count ? indexAt(top) : 0;
    const rows = [];
    for (let i = first; i < count && at[i] < bottom; ++i) rows.push(displayed(i));

    const keep = new Set(rows);
    for (const entry of drawn) if (!keep.has(entry)) entry.element = null;
    const fresh = [];
    for (const entry of rows) {
      if (!entry.element) {
        entry.element = render(entry);
        fresh.push(entry);
      }
    }
    const above = spacer('rows-above'), below = spacer('rows-below');
    const total = at[count];
    above.style.height = at[first] + 'px';
    below.style.height = Math.max(0, total - at[first + rows.length]) + 'px';
    const same = rows.length === drawn.length && rows.every((entry, i) => entry === drawn[i]) &&
      list.firstChild === above && list.lastChild === below;
    if (!same) list.replaceChildren(above, ...rows.map((entry) => entry.element), below);
    drawn = rows;

    // What the new rows really take, read once after they are in: the rows below them move, not those in view.
    if (fresh.length) {
      let changed = false;
      for (const entry of fresh) {
        const height = entry.element.offsetHeight + rowGap;
        if (height !== entry.height) { entry.height = height; changed = true; }
      }
      if (changed) {
        offsetsValid = false;
        const settled = validOffsets();
        above.style.height = settled[first] + 'px';
        below.style.height = Math.max(0, settled[count] - settled[first + rows.length]) + 'px';
      }
    }
  }

  function scheduleDraw() {
    if (drawQueued) return;
    drawQueued = true;
    const timer = setTimeout(() => { if (drawQueued) draw(); }, 50);
    requestAnimationFrame(() => { clearTimeout(timer); if (drawQueued) draw(); });
  }

  // The shown entries afresh from the filters; every row redrawn.
  function reshow() {
    state.shown = [];
    for (const entry of state.entries) {
      if (!isShown(entry)) continue;
      state.shown.push(entry);
    }
    for (const entry of drawn) entry.element = null;
    drawn = [];
    offsetsValid = false;
  }

  // What the page shows, told at most every 100 ms (the application writes it to its log).
  let reportQueued = false;
  function report() {
    if (reportQueued) return;
    reportQueued = true;
    setTimeout(() => {
      reportQueued = false;
      console.info('shown ' + window.plixPage.shownCount() + ' of ' + state.entries.length +
        (state.search ? ', ' + state.matchTotal + ' matches' : ''));
    }, 100);
  }

  function refreshEmpty() {
    const empty = document.getElementById('empty');
    if (empty) empty.classList.toggle('gone', state.shown.length > 0);
    report();
  }

  function repaintAll() {
    reshow();
    paintColors();
    rerunSearch();
    refreshEmpty();
    draw();
  }

  function clearAll() {
    state.entries = [];
    state.unattached = [];
    state.shown = [];
    for (const entry of drawn) entry.element = null;
    drawn = [];
    offsetsValid = false;
    state.matchTotal = 0;
    state.current = -1;
    state.currentEntry = null;
    container().replaceChildren();
    refreshEmpty();
  }

  // Takes a payload into the entries; `attach` shows it.
  function add(dataText, keepsView) {
    let payload = null;
    try { payload = JSON.parse(dataText); } catch (e) { payload = null; }
    const kind = kindOf(payload);
    // A new web request starts the window afresh unless entries are kept; other runs add to it.
    if (!keepsView && payload && typeof payload === 'object') {
      const requestId = payload.request_id === undefined || payload.request_id === null ? '' : String(payload.request_id);
      if (state.lastRequestId !== null && requestId !== state.lastRequestId && !state.preserve) clearAll();
      state.lastRequestId = requestId;
    }
    const entry = { kind, payload: payload === null ? dataText : payload, element: null, height: null, matches: 0 };
    state.entries.push(entry);
    state.unattached.push(entry);
  }

  // The entries taken in since the last call among the shown ones, at the end (or on top, newest first), counted
  // for the search; the rows are drawn on the next frame.
  function attach() {
    const fresh = state.unattached;
    if (!fresh.length) return;
    state.unattached = [];
    for (const entry of fresh) {
      if (!isShown(entry)) continue;
      state.shown.push(entry);
      if (state.search) {
        entry.matches = countIn(entry, state.search);
        state.matchTotal += entry.matches;
      }
    }
    offsetsValid = false;
    refreshEmpty();
    scheduleDraw();
  }

  function scheduleTake() {
    if (takeQueued) return;
    takeQueued = true;
    // A page that is not drawn gets no animation frames: the timer stands in.
    const timer = setTimeout(take, 50);
    requestAnimationFrame(() => { clearTimeout(timer); take(); });
  }

  // Takes in what came, in order, commands among the payloads; what the time slice leaves waits for the next turn.
  function take() {
    if (!takeQueued) return;
    takeQueued = false;
    const started = performance.now();
    let taken = 0;
    while (taken < state.inbox.length) {
      const item = state.inbox[taken++];
      if (item.command !== undefined) {
        attach();
        command(item.command);
      } else {
        add(item.data, item.keepsView);
      }
      if ((taken & 31) === 0 && performance.now() - started > takeBudgetMs) break;
    }
    state.inbox.splice(0, taken);
    attach();
    if (drawQueued) draw();
    if (state.inbox.length) scheduleTake();
  }

  function enqueue(item) {
    state.inbox.push(item);
    scheduleTake();
  }

  function reverse() {
    state.newestOnTop = !state.newestOnTop;
    for (const entry of drawn) entry.element = null;
    drawn = [];
    offsetsValid = false;
    rerunSearch();
    draw();
  }

  function setFontSize(size) {
    state.fontSize = Math.max(6, size);
    document.documentElement.style.fontSize = state.fontSize + 'px';
    // Every row's height follows the size.
    for (const entry of state.entries) entry.height = null;
    for (const entry of drawn) entry.element = null;
    drawn = [];
    offsetsValid = false;
    scheduleDraw();
  }

  function command(frame) {
    if (frame === 'clearAll') return clearAll();
    if (frame === 'preserveLogs') { state.preserve = !state.preserve; return; }
    if (frame === 'reverse') return reverse();
    if (frame === 'increaseFontSize') return setFontSize(state.fontSize + 1);
    if (frame === 'decreaseFontSize') return setFontSize(state.fontSize - 1);
    const colon = frame.indexOf(':');
    if (colon < 0) return;
    const name = frame.slice(0, colon), value = frame.slice(colon + 1);
    if (name === 'color') {
      const at = value.indexOf(':');
      if (at < 0) return;
      const key = colorKeyOfKind[value.slice(0, at)] || value.slice(0, at);
      state.colors[key] = value.slice(at + 1);
      return repaintAll();
    }
    if (name === 'minQueryDuration') {
      const seconds = Number(value);
      if (!Number.isNaN(seconds)) { state.minQueryDuration = seconds; repaintAll(); }
      return;
    }
    if (name === 'payloadFilter') { state.filter = value; return repaintAll(); }
  }

  // A frame of the socket as the page takes it: a payload ({data, keepsView}), a command ({command}) or nothing.
  // The socket's thread runs it too, from its own source text: it names nothing outside itself.
  function readFrame(frame) {
    if (typeof frame !== 'string') return null;
    if (frame.charAt(0) !== '{') return { command: frame };
    let message = null;
    try { message = JSON.parse(frame); } catch (e) { return null; }
    if (!message || message.type !== 'payload' || typeof message.data !== 'string') return null;
    return { data: message.data, keepsView: message.keeps_view === true };
  }

  function receive(item) {
    if (!item) return;
    if (item.command === undefined) {
      if (!state.loaded) state.pending.push(item);
      else enqueue(item);
      return;
    }
    // Before the kept payloads are read there is nothing a command could come after.
    if (!state.loaded) return command(item.command);
    enqueue(item);
  }

  function base() { return '127.0.0.1:' + Number(settings.port); }
  function tokenQuery() { return '?token=' + encodeURIComponent(String(settings.token || '')); }

  // The payloads kept before this page came; pushes that arrived meanwhile follow, less those already kept.
  function loadKept() {
    fetch('http://' + base() + '/dumps' + tokenQuery(), { cache: 'no-store' })
      .then((response) => (response.ok ? response.json() : []))
      .catch(() => [])
      .then((kept) => {
        const texts = Array.isArray(kept) ? kept.filter((item) => typeof item === 'string') : [];
        const seen = new Map();
        for (const item of texts) seen.set(item, (seen.get(item) || 0) + 1);
        state.loaded = true;
        for (const item of texts) enqueue({ data: item, keepsView: false });
        for (const message of state.pending.splice(0)) {
          const count = seen.get(message.data) || 0;
          if (count > 0) { seen.set(message.data, count - 1); continue; }
          enqueue(message);
        }
      });
  }

  function opened() {
    state.open = true;
    if (!state.loaded) loadKept();
  }

  // The socket on a thread of its own: a burst of thousands of frames is read and parsed there, and reaches the
  // page in a few messages of many frames each, in order, instead of one event each on the page's own thread.
  function socketThread() {
    let url = '', retry = 250, batch = [], flushQueued = false;
    function flush() {
      flushQueued = false;
      if (batch.length) postMessage({ items: batch });
      batch = [];
    }
    function connect() {
      let socket;
      try { socket = new WebSocket(url); } catch (e) { return; }
      socket.onopen = () => { retry = 250; postMessage({ open: true }); };
      socket.onmessage = (event) => {
        const item = readFrame(event.data);
        if (!item) return;
        batch.push(item);
        if (!flushQueued) { flushQueued = true; setTimeout(flush, 4); }
      };
      socket.onclose = () => {
        flush();
        postMessage({ open: false });
        setTimeout(connect, retry);
        retry = Math.min(retry * 2, 5000);
      };
    }
    onmessage = (event) => { url = event.data.url; connect(); };
  }

  function socketUrl() { return 'ws://' + base() + '/ws' + tokenQuery(); }

  let retry = 250;
  // The page's own socket, where no thread can be made for it.
  function connectHere() {
    let socket;
    try { socket = new WebSocket(socketUrl()); } catch (e) { return; }
    socket.onopen = () => { retry = 250; opened(); };
    socket.onmessage = (event) => receive(readFrame(event.data));
    socket.onclose = () => {
      state.open = false;
      setTimeout(connectHere, retry);
      retry = Math.min(retry * 2, 5000);
    };
  }

  function connect() {
    let worker = null;
    try {
      const source = readFrame.toString() + '\n(' + socketThread.toString() + ')();';
      worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
    } catch (e) {
      worker = null;
    }
    if (!worker) return connectHere();
    worker.onmessage = (event) => {
      const message = event.data || {};
      if (message.open === true) opened();
      else if (message.open === false) state.open = false;
      else if (Array.isArray(message.items)) for (const item of message.items) receive(item);
    };
    worker.onerror = () => { worker.terminate(); connectHere(); };
    worker.postMessage({ url: socketUrl() });
  }

  // ---- search ----
  //
  // Matches are counted in the entries' texts, as the rows would mark them; only drawn rows carry marks.

  function occurrences(value, lower) {
    const haystack = value.toLowerCase();
    let count = 0;
    for (let at = haystack.indexOf(lower); at >= 0; at = haystack.indexOf(lower, at + lower.length)) ++count;
    return count;
  }

  function countIn(entry, needle) {
    const lower = needle.toLowerCase();
    let count = 0;
    for (const value of textsOf(entry)) count += occurrences(value, lower);
    return count;
  }

  function markIn(root, needle) {
    const lower = needle.toLowerCase();
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    const nodes = [];
    while (walker.nextNode()) nodes.push(walker.currentNode);
    for (const node of nodes) {
      const value = node.nodeValue;
      let from = 0, at = value.toLowerCase().indexOf(lower, from);
      if (at < 0) continue;
      const fragment = document.createDocumentFragment();
      while (at >= 0) {
        fragment.appendChild(document.createTextNode(value.slice(from, at)));
        const mark = document.createElement('mark');
        mark.textContent = value.slice(at, at + needle.length);
        fragment.appendChild(mark);
        from = at + needle.length;
        at = value.toLowerCase().indexOf(lower, from);
      }
      fragment.appendChild(document.createTextNode(value.slice(from)));
      node.parentNode.replaceChild(fragment, node);
    }
  }

  // The matches of the shown entries counted afresh; no match is current.
  function rerunSearch() {
    state.matchTotal = 0;
    state.current = -1;
    state.currentEntry = null;
    for (const entry of state.shown) {
      entry.matches = state.search ? countIn(entry, state.search) : 0;
      state.matchTotal += entry.matches;
    }
    for (const entry of drawn) entry.element = null;
    drawn = [];
    report();
  }

  window.searchDumps = function (needle) {
    state.search = typeof needle === 'string' ? needle : '';
    rerunSearch();
    draw();
    return state.matchTotal;
  };

  // The next match made current, its row brought to the middle of the view.
  window.highlightNext = function () {
    if (!state.matchTotal) return -1;
    state.current = (state.current + 1) % state.matchTotal;
    let before = 0, index = 0;
    for (; index < displayCount(); ++index) {
      const entry = displayed(index);
      if (before + entry.matches > state.current) break;
      before += entry.matches;
    }
    const entry = displayed(index);
    state.currentEntry = entry;
    state.currentLocal = state.current - before;
    for (const mark of Array.from(document.querySelectorAll('#entries mark.current'))) mark.classList.remove('current');
    const at = validOffsets();
    const listTop = container().getBoundingClientRect().top + window.scrollY + 10;
    window.scrollTo(0, Math.max(0, listTop + at[index] + heightOf(entry) / 2 - window.innerHeight / 2));
    draw();
    const mark = entry.element ? entry.element.querySelectorAll('mark')[state.currentLocal] : null;
    if (mark) {
      mark.classList.add('current');
      mark.scrollIntoView({ block: 'center' });
    }
    return state.current;
  };

  // What the page shows, for those that look at it from outside.
  window.plixPage = {
    shownCount: () => state.shown.length,
    entryCount: () => state.entries.length,
    waitingCount: () => state.inbox.length + state.pending.length,
    matchCount: () => state.matchTotal,
    currentMatch: () => state.current,
    // The first text of each shown entry's body, in the order shown (drawn or not).
    shownBodies: () => Array.from({ length: displayCount() }, (_, i) => {
      const entry = displayed(i);
      const part = bodyOf(entry.kind, entry.payload)[0];
      return part && part.content !== undefined && part.content !== null ? String(part.content) : '';
    }),
    connected: () => state.open && state.loaded,
    state: () => ({ newestOnTop: state.newestOnTop, preserve: state.preserve, fontSize: state.fontSize,
      minQueryDuration: state.minQueryDuration, filter: state.filter, colors: Object.assign({}, state.colors) }),
  };

  // Scroll events come once a frame, before it is drawn: the rows follow in the same frame.
  window.addEventListener('scroll', draw, { passive: true });
  window.addEventListener('resize', scheduleDraw);

  document.addEventListener('DOMContentLoaded', () => {
    setFontSize(state.fontSize);
    paintColors();
    refreshEmpty();
    connect();
  });
})();
