// The Insights page: shows what PHP reports to the application, live from its "/ws" socket, and takes the
// window's commands over the same socket. The application calls searchDumps(text) and highlightNext().
(function () {
  'use strict';

  const settings = window.plixSettings || {};
  const state = {
    entries: [],            // {kind, payload, element}, oldest first
    newestOnTop: settings.newestOnTop === true,
    preserve: settings.preserve === true,
    fontSize: Number(settings.fontSize) > 0 ? Number(settings.fontSize) : 14,
    minQueryDuration: Number(settings.minQueryDuration) || 0,   // seconds
    filter: typeof settings.filter === 'string' ? settings.filter : 'All',
    colors: Object.assign({}, settings.colors || {}),
    lastRequestId: null,
    search: '',
    matches: [],
    current: -1,
    socket: null,
    loaded: false,          // the kept payloads were read
    pending: [],            // pushed payloads that came while they were being read: {data, keepsView}
    inbox: [],              // frames not yet taken in: {data, keepsView} or {command}
    unattached: [],         // entries taken in this turn, not yet in the document
  };

  // Frames are taken in together once per drawn frame (or timer tick, when the page is not drawn), a slice of
  // time at a time: thousands arriving at once cost a few insertions and layouts instead of one each, and the page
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

  function bodyOf(kind, payload) {
    const data = payload && typeof payload.data === 'object' && payload.data !== null ? payload.data : {};
    const parts = [];
    if (kind === 'dumps') {
      parts.push(text('pre', 'value', typeof data.cli_content === 'string' ? formDecoded(data.cli_content) : pretty(data.value)));
    } else if (kind === 'queries') {
      parts.push(text('pre', 'sql', String(data.sql || '')));
      const bindings = Array.isArray(data.bindings) && data.bindings.length ? ' · bindings ' + JSON.stringify(data.bindings) : '';
      const time = typeof data.time === 'number' ? data.time.toFixed(2) + ' ms' : '';
      parts.push(text('div', 'meta', time + bindings + (data.connection_name ? ' · ' + data.connection_name : '')));
    } else if (kind === 'logs') {
      const level = String(data.level || 'info');
      const line = text('pre', 'level-' + level.toLowerCase(), '[' + level + '] ' + String(data.message || ''));
      parts.push(line);
    } else {
      parts.push(text('pre', 'value', pretty(payload && payload.data !== undefined ? payload.data : payload)));
    }
    return parts;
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
    for (const part of bodyOf(entry.kind, entry.payload)) element.appendChild(part);
    entry.element = element;
    paint(entry);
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

  function paint(entry) {
    entry.element.classList.toggle('hidden', !isShown(entry));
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

  // Entries sit in blocks of this many: a block out of view is neither laid out nor painted, and the engine checks
  // the visibility of a few hundred blocks each frame rather than of every entry.
  const blockSize = 100;
  const estimatedEntryHeight = 64;

  function newBlock() { return text('div', 'block'); }

  // Out of view, a block keeps the height it had when last drawn, so the scroll bar stays put; one never drawn
  // claims what its shown entries would take. One showing none is gone.
  function sizeBlock(block) {
    const shown = block.querySelectorAll(':scope > .entry:not(.hidden)').length;
    block.classList.toggle('hidden', shown === 0);
    block.style.containIntrinsicSize = 'auto ' + shown * estimatedEntryHeight + 'px';
  }

  function sizeAllBlocks() {
    for (const block of Array.from(container().children)) sizeBlock(block);
  }

  // The document afresh from the entries in the given order.
  function layOut(ordered) {
    const blocks = [];
    for (let i = 0; i < ordered.length; i += blockSize) {
      const block = newBlock();
      for (const entry of ordered.slice(i, i + blockSize)) block.appendChild(entry.element);
      blocks.push(block);
    }
    container().replaceChildren(...blocks);
    for (const block of blocks) sizeBlock(block);
  }

  // What the page shows, told at most every 100 ms (the application writes it to its log).
  let reportQueued = false;
  function report() {
    if (reportQueued) return;
    reportQueued = true;
    setTimeout(() => {
      reportQueued = false;
      console.info('shown ' + window.plixPage.shownCount() + ' of ' + state.entries.length +
        (state.search ? ', ' + state.matches.length + ' matches' : ''));
    }, 100);
  }

  function refreshEmpty() {
    const empty = document.getElementById('empty');
    if (empty) empty.classList.toggle('gone', state.entries.some((entry) => !entry.element.classList.contains('hidden')));
    report();
  }

  function repaintAll() {
    for (const entry of state.entries) paint(entry);
    paintColors();
    sizeAllBlocks();
    refreshEmpty();
    rerunSearch();
  }

  function clearAll() {
    state.entries = [];
    state.unattached = [];
    container().replaceChildren();
    state.matches = [];
    state.current = -1;
    refreshEmpty();
  }

  // Takes a payload into the entries; `attach` puts it in the document.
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
    const entry = { kind, payload: payload === null ? dataText : payload, element: null };
    state.entries.push(entry);
    render(entry);
    state.unattached.push(entry);
  }

  // The entries taken in since the last call into the document, at the end (or on top, newest first) in blocks,
  // marked for the search.
  function attach() {
    const fresh = state.unattached;
    if (!fresh.length) return;
    state.unattached = [];
    if (state.search) for (const entry of fresh) markIn(entry.element, state.search);
    const list = container();
    const touched = new Set();
    let block = state.newestOnTop ? list.firstElementChild : list.lastElementChild;
    for (const entry of fresh) {
      if (!block || block.childElementCount >= blockSize) {
        block = newBlock();
        if (state.newestOnTop) list.insertBefore(block, list.firstChild);
        else list.appendChild(block);
      }
      if (state.newestOnTop) block.insertBefore(entry.element, block.firstChild);
      else block.appendChild(entry.element);
      touched.add(block);
    }
    for (const touchedBlock of touched) sizeBlock(touchedBlock);
    if (state.search) collectMatches();
    refreshEmpty();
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
    if (state.inbox.length) scheduleTake();
  }

  function enqueue(item) {
    state.inbox.push(item);
    scheduleTake();
  }

  function reverse() {
    state.newestOnTop = !state.newestOnTop;
    layOut(state.newestOnTop ? state.entries.slice().reverse() : state.entries);
    rerunSearch();
  }

  function setFontSize(size) {
    state.fontSize = Math.max(6, size);
    document.documentElement.style.fontSize = state.fontSize + 'px';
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

  function receive(frame) {
    if (typeof frame !== 'string') return;
    if (frame.charAt(0) === '{') {
      let message = null;
      try { message = JSON.parse(frame); } catch (e) { return; }
      if (!message) return;
      if (message.type !== 'payload' || typeof message.data !== 'string') return;
      const pushed = { data: message.data, keepsView: message.keeps_view === true };
      if (!state.loaded) state.pending.push(pushed);
      else enqueue(pushed);
      return;
    }
    // Before the kept payloads are read there is nothing a command could come after.
    if (!state.loaded) return command(frame);
    enqueue({ command: frame });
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

  let retry = 250;
  function connect() {
    let socket;
    try { socket = new WebSocket('ws://' + base() + '/ws' + tokenQuery()); } catch (e) { return; }
    state.socket = socket;
    socket.onopen = () => {
      retry = 250;
      if (!state.loaded) loadKept();
    };
    socket.onmessage = (event) => receive(event.data);
    socket.onclose = () => {
      state.socket = null;
      setTimeout(connect, retry);
      retry = Math.min(retry * 2, 5000);
    };
  }

  // ---- search ----

  function unmark() {
    for (const mark of Array.from(document.querySelectorAll('#entries mark'))) {
      const parent = mark.parentNode;
      parent.replaceChild(document.createTextNode(mark.textContent), mark);
      parent.normalize();
    }
    state.matches = [];
    state.current = -1;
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

  function collectMatches() {
    state.matches = Array.from(document.querySelectorAll('#entries .entry:not(.hidden) mark'));
    report();
  }

  function rerunSearch() {
    const needle = state.search;
    unmark();
    if (needle) markIn(container(), needle);
    collectMatches();
  }

  window.searchDumps = function (needle) {
    state.search = typeof needle === 'string' ? needle : '';
    rerunSearch();
    report();
    return state.matches.length;
  };

  window.highlightNext = function () {
    if (!state.matches.length) return -1;
    if (state.current >= 0 && state.matches[state.current]) state.matches[state.current].classList.remove('current');
    state.current = (state.current + 1) % state.matches.length;
    const mark = state.matches[state.current];
    mark.classList.add('current');
    mark.scrollIntoView({ block: 'center' });
    return state.current;
  };

  // What the page shows, for those that look at it from outside.
  window.plixPage = {
    shownCount: () => state.entries.filter((entry) => !entry.element.classList.contains('hidden')).length,
    entryCount: () => state.entries.length,
    waitingCount: () => state.inbox.length + state.pending.length,
    matchCount: () => state.matches.length,
    currentMatch: () => state.current,
    connected: () => state.socket !== null && state.socket.readyState === 1 && state.loaded,
    state: () => ({ newestOnTop: state.newestOnTop, preserve: state.preserve, fontSize: state.fontSize,
      minQueryDuration: state.minQueryDuration, filter: state.filter, colors: Object.assign({}, state.colors) }),
  };

  document.addEventListener('DOMContentLoaded', () => {
    setFontSize(state.fontSize);
    paintColors();
    refreshEmpty();
    connect();
  });
})();
