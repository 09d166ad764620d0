// Conversations: the site's conversations, the current one's transcript as the agent streams it (messages,
// thinking, tool calls and their results, questions, plans), the prompt box with the model picker and dictation.
// The site's last page error shows as a chip above the prompt: it goes with the next prompt unless the user removes
// it, and only with that one. A question or plan that waits is drawn from what the connection keeps of each
// conversation, so that it stays wherever its conversation is shown until it is answered, here or anywhere else.
import {h, pretty, replace, text, uniqueId, visibleText} from '../dom.js';
import {answerMessage, askId} from '../live.js';
import {renderDiff} from './changes.js';
import {createModelPicker} from './models.js';

export function createChat(context) {
    let sessions = [];
    let currentId = null;
    let shownId = null; // the conversation whose history the transcript shows
    let busy = false;
    let dictation = null;
    let dictationSupported = false;
    let unfiled = false; // a prompt was sent before the session named its conversation
    let ranToEnd = false; // a run ended since the last start: the next start is a waiting prompt's
    const unstarted = []; // prompts sent from here whose runs have not started, oldest first
    const tools = new Map();
    const asks = new Map(); // questions and plans shown and not answered yet, by their id → their entry
    const answeredHere = new Map(); // id answered from this panel, until the session clears it → its conversation
    const live = context.live || {running: () => false, ask: () => null};
    // The conversation the Studio window was opened at, shown once the session lists it.
    let wanted = context.framed ? null : new URLSearchParams(location.search).get('conversation');

    const list = h('select.grow', {'aria-label': 'Conversation', onchange: () => switchTo(list.value)});
    const newButton = h('button', {type: 'button', onclick: startNew}, 'New');
    const deleteButton = h('button.danger', {type: 'button', title: 'Delete this conversation', onclick: askToRemove}, 'Delete');
    // A delete takes a second click here, on a button that names the conversation: a first click loses nothing.
    const confirmDelete = h('div.row.small', {'data-role': 'confirm-delete', role: 'alert', hidden: true});
    const transcript = h('div.transcript', {'aria-live': 'polite', 'data-role': 'transcript'});
    const prompt = h('textarea', {placeholder: 'Ask the agent about this page… (Ctrl+Enter sends)', 'aria-label': 'Prompt', rows: 3});
    const picker = createModelPicker(context, (entries) => {
        sendButton.title = entries.length ? '' : 'Connect a provider in Plix > Settings > AI first';
    });
    const plan = h('input', {type: 'checkbox'});
    let pageError = null; // the error the chip shows, sent with the next prompt
    let captureOff = false; // PHP's errors reach Plix through the dump capture, which is off
    const chips = h('div.row.small', {'data-role': 'attachments', hidden: true});
    // Which page goes with the prompt, exactly as it is sent.
    const pageLine = h('div.small.muted', {'data-role': 'prompt-page'});
    const sendButton = h('button.primary', {type: 'button', onclick: submit}, 'Send');
    const stopButton = h('button.danger', {type: 'button', hidden: true, onclick: stop}, 'Stop');
    const micButton = h('button', {type: 'button', hidden: true, title: 'Dictate the prompt', onclick: toggleDictation}, 'Dictate');
    const busyLabel = h('span.muted.small', {hidden: true}, h('span.busy', 'Working'));
    prompt.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
            event.preventDefault();
            submit();
        }
    });

    const element = h('div.view.fill',
        h('div.row.grow', list, newButton, deleteButton),
        confirmDelete,
        transcript,
        h('div.composer', pageLine, chips, prompt,
            h('div.row', picker.select, picker.connect, h('label.small', plan, 'Plan first'), h('span.spacer'), busyLabel, micButton, stopButton, sendButton)));

    function scrollDown() {
        transcript.scrollTop = transcript.scrollHeight;
    }
    // A prompt waiting for the run before it stays below that run's answer: what the agent says goes above it.
    function firstWaiting() {
        return transcript.querySelector('.entry.user[data-queued="1"]');
    }
    function add(kind, ...content) {
        const entry = h('div.entry.' + kind, ...content);
        const waiting = kind === 'user' ? null : firstWaiting();
        if (waiting) transcript.insertBefore(entry, waiting);
        else transcript.append(entry);
        scrollDown();
        return entry;
    }
    function agentText(value) {
        // Streaming messages grow the last agent entry until it is final.
        const waiting = firstWaiting();
        const last = waiting ? waiting.previousElementSibling : transcript.lastElementChild;
        if (last && last.classList.contains('agent') && last.dataset.open === '1') {
            last.textContent += value.text;
            if (value.final) last.dataset.open = '0';
        } else {
            const entry = add('agent', text(value.text));
            entry.dataset.open = value.final === false ? '1' : '0';
        }
        scrollDown();
    }
    function toolEntry(id, name, args) {
        const details = h('details', h('summary', '⚙ ' + (name || 'tool')), h('pre', pretty(args || {})));
        const entry = add('tool', details);
        if (id) tools.set(id, details);
        return entry;
    }
    // Questions and plans left open when the run ends can no longer be answered, and what it asked holds back
    // nothing its conversation asks later.
    function closeAsks(conversation) {
        for (const entry of transcript.querySelectorAll('.entry.ask:not([data-answered])')) settle(entry, 'ended');
        asks.clear();
        for (const [id, of] of [...answeredHere]) if (of === (conversation || '')) answeredHere.delete(id);
    }
    // A question or plan that no longer waits: answered in another window, or left when its run ended.
    function settle(entry, how) {
        entry.dataset.answered = how;
        if (how === 'elsewhere') return replace(entry, h('span.muted', 'Answered in another window.'));
        entry.append(h('div.muted.small', 'The run ended before this was answered.'));
        for (const control of entry.querySelectorAll('button, input')) control.disabled = true;
    }
    // The transcript shows what waits in its conversation, and only that.
    function syncAsks() {
        const waiting = shownId || currentId ? live.ask(shownId || currentId) : live.ask('');
        const wanted = waiting ? askId(waiting) : null;
        // An answer given here holds back only its own question, while that still waits: any later question is drawn.
        for (const [id, conversation] of [...answeredHere]) {
            const still = live.ask(conversation);
            if (!still || askId(still) !== id) answeredHere.delete(id);
        }
        for (const [id, entry] of [...asks]) {
            if (id === wanted) continue;
            asks.delete(id);
            settle(entry, live.running(shown()) ? 'elsewhere' : 'ended');
        }
        if (!waiting || asks.has(wanted) || answeredHere.has(wanted)) return;
        asks.set(wanted, waiting.type === 'agent.plan_approval' ? planApproval(waiting) : question(waiting));
        context.mark?.('chat');
    }
    function shown() {
        return shownId || currentId;
    }
    function setBusy(value) {
        busy = Boolean(value);
        stopButton.hidden = !busy;
        busyLabel.hidden = !busy;
        sendButton.disabled = false;
    }
    function renderSessions() {
        const options = sessions.map((session) => h('option', {value: session.id, selected: session.id === shown()},
            (text(session.name) || 'Conversation ' + text(session.createdAt || session.id).slice(0, 16)) +
            (session.attention ? ' \u00b7 waits for you' : session.busy ? ' \u00b7 working' : '')));
        if (!options.length) options.push(h('option', {value: ''}, 'No conversation yet'));
        replace(list, options);
        // A conversation the list no longer holds (the agent's sidecar lost it in a restart) has nothing to delete.
        deleteButton.disabled = !sessions.some((session) => session.id === shown());
        confirmDelete.hidden = true;
    }
    function markSession(id, member, value) {
        const session = sessions.find((candidate) => candidate.id === id);
        if (!session || Boolean(session[member]) === value) return;
        session[member] = value;
        renderSessions();
    }
    // A message of the conversation shown here (another tab may have made another one the session's current).
    function mine(message) {
        return !message.sessionId || !shown() || message.sessionId === shown();
    }

    function switchTo(id) {
        if (!id || id === shown()) return;
        context.send({type: 'session.switch', sessionId: id});
    }
    function startNew() {
        context.send({type: 'session.new', requestId: uniqueId('new')});
    }
    function sessionName(id) {
        const session = sessions.find((candidate) => candidate.id === id);
        return (session && text(session.name)) || 'this conversation';
    }
    function askToRemove() {
        const id = shown();
        if (!id) return;
        replace(confirmDelete, h('span.grow', 'Delete \u201c', sessionName(id), '\u201d and its transcript? This cannot be undone.'),
            h('button.danger', {type: 'button', 'data-role': 'delete-conversation', onclick: () => {
                confirmDelete.hidden = true;
                if (shown() === id) context.send({type: 'session.delete', sessionId: id});
            }}, 'Delete conversation'),
            h('button', {type: 'button', onclick: () => (confirmDelete.hidden = true)}, 'Keep it'));
        confirmDelete.hidden = false;
    }
    function pageAddress() {
        return context.page().url;
    }
    function showPage() {
        const shown = context.page() || {};
        replace(pageLine, text(shown.url)
            ? ['With the page: ', h('span.mono', visibleText(text(shown.url))), text(shown.title) ? ' \u2014 ' : '', visibleText(text(shown.title))]
            : 'No page goes with this prompt: open a page of the site to send its address along.');
        pageLine.title = text(shown.url);
    }
    showPage();
    function pageContext() {
        const shown = {...context.page()};
        if (pageError) shown.pageError = pageError;
        return shown;
    }
    // What goes with the prompt, as Plix quotes it to the agent: the error, where it happened and its stack.
    function pageErrorText(error) {
        const lines = [];
        if (text(error.message)) lines.push('Error: ' + text(error.message));
        if (text(error.url)) lines.push('Page: ' + text(error.url));
        if (text(error.filename)) lines.push('Source: ' + text(error.filename) + (Number.isInteger(error.lineno) ? ':' + error.lineno : ''));
        if (text(error.stack)) lines.push('Stack:\n' + text(error.stack));
        return lines.join('\n');
    }
    function showPageError(error) {
        pageError = error && typeof error === 'object' ? error : null;
        chips.hidden = !pageError && !captureOff;
        // No chip of PHP's own error can come while the capture is off: the chip's place says so.
        if (!pageError) return replace(chips, captureOff ? h('span.muted', {'data-role': 'page-error-off'},
            'PHP errors of ' + (context.site || 'this site') + '\u2019s pages come here only while Dumps capture is on ' +
            '(Plix > Settings > Dumps); a page that answers 500 or throws in the browser still shows here.') : null);
        const message = text(pageError.message) || 'The page failed';
        replace(chips, h('details.grow', {'data-role': 'page-error-details'},
            h('summary', h('span.chip', {'data-role': 'page-error', title: message},
                'Page error: ' + (message.length > 120 ? message.slice(0, 120) + '\u2026' : message),
                h('button', {type: 'button', 'aria-label': 'Remove the page error from the prompt',
                    title: 'Do not send this error with the prompt', onclick: (event) => {
                        event.preventDefault();
                        showPageError(null);
                    }}, '\u00d7'))),
            h('div.small.muted', 'Goes with the next prompt, as the site\u2019s text:'),
            h('pre.shown', {'data-role': 'page-error-text'}, visibleText(pageErrorText(pageError)))));
    }
    function submit() {
        const value = prompt.value.trim();
        if (!value) return;
        const message = {type: 'prompt', text: value, context: pageContext(), planMode: plan.checked};
        if (picker.value()) message.model = picker.value();
        if (shown()) message.sessionId = shown();
        if (context.send(message)) {
            if (!currentId) unfiled = true;
            prompt.value = '';
            showPageError(null);
            const entry = add('user', value);
            entry.dataset.local = '1';
            if (shown()) entry.dataset.conversation = shown();
            if (busy || unstarted.length) entry.dataset.queued = '1';
            unstarted.push(entry);
            setBusy(true);
        }
    }
    function stop() {
        context.send(shown() ? {type: 'stop', sessionId: shown()} : {type: 'stop'});
    }
    function toggleDictation() {
        if (dictation) {
            context.send({type: 'dictation.stop', dictationId: dictation});
            return;
        }
        dictation = uniqueId('dictation');
        micButton.classList.add('primary');
        context.send({type: 'dictation.start', dictationId: dictation});
    }
    function answered(message, entry, ...shownAnswer) {
        const id = askId(message);
        answeredHere.set(id, typeof message.sessionId === 'string' ? message.sessionId : '');
        asks.delete(id);
        entry.dataset.answered = 'yes';
        replace(entry, ...shownAnswer);
    }
    function answerQuestion(message, answer, entry) {
        if (!context.send(answerMessage(message, {answer}))) return;
        answered(message, entry, h('span.muted', 'You answered: '), visibleText(answer));
    }
    // One question: its words, then what it is about in full (the file the agent would write, as it stands or as
    // the change of the file there now, or the command it would run), every hidden character shown.
    function questionPart(item, message, entry, answerable = true) {
        const title = text(item && (item.question || item.header || item.text));
        const options = Array.isArray(item && item.options) ? item.options : [];
        let subject = null;
        if (item && typeof item.diff === 'string') subject = h('div.shown', {'data-role': 'write-diff'}, renderDiff(item.diff));
        else if (item && typeof item.content === 'string') subject = h('pre.shown', {'data-role': 'write-content'}, visibleText(item.content));
        else if (item && typeof item.command === 'string') subject = h('pre.shown', {'data-role': 'command'}, visibleText(item.command));
        // The bold line is one short line, whatever the agent wrote: all of a longer text goes in a box.
        const firstLine = title.split('\n')[0];
        const headline = firstLine.length > 160 ? firstLine.slice(0, 160) + '\u2026' : firstLine;
        if (headline !== title && !subject) subject = h('pre.shown', {'data-role': 'question-text'}, visibleText(title));
        return h('div', item && item.header && title !== item.header ? h('div.small.muted', text(item.header)) : null,
            h('div', h('strong', visibleText(headline))), subject,
            !answerable ? null : h('div.row', options.map((option) => {
                const label = typeof option === 'string' ? option : text(option.label || option.value);
                return h('button', {type: 'button', onclick: () => answerQuestion(message, label, entry)}, visibleText(label));
            })));
    }
    // In a page's frame a question or plan is shown in full and answered in the Studio window, which no page can
    // frame, cover or focus.
    function elsewhere(message) {
        return h('div.row', h('button.primary', {type: 'button', 'data-studio-window': '',
            onclick: () => context.openWindow({tab: 'chat', conversation: message.sessionId || shown() || ''})}, 'Answer in the Studio window'));
    }
    // Which site asks: two sites' questions side by side differ at a glance.
    function asker(what) {
        return context.site ? h('div.small.muted', {'data-role': 'ask-site'}, h('strong', context.site), ' \u00b7 ' + what) : null;
    }
    function question(message) {
        const entry = add('ask');
        entry.dataset.ask = askId(message);
        const questions = Array.isArray(message.questions) ? message.questions : [];
        if (!context.powers) {
            replace(entry, asker('the agent asks'), questions.map((item) => questionPart(item, message, entry, false)), elsewhere(message));
            return entry;
        }
        const free = h('input.grow', {placeholder: 'Your answer', 'aria-label': 'Your answer'});
        replace(entry, asker('the agent asks'), questions.map((item) => questionPart(item, message, entry)), h('div.row.grow', free,
            h('button.primary', {type: 'button', onclick: () => free.value.trim() && answerQuestion(message, free.value.trim(), entry)}, 'Answer')));
        return entry;
    }
    function planApproval(message) {
        const entry = add('ask');
        entry.dataset.ask = askId(message);
        const feedback = h('input.grow', {placeholder: 'What to change (optional)', 'aria-label': 'Plan feedback'});
        const respond = (approved) => {
            const answer = answerMessage(message, {approved});
            if (feedback.value.trim()) answer.feedback = feedback.value.trim();
            if (!context.send(answer)) return;
            answered(message, entry, h('span.muted', approved ? 'Plan approved' : 'Plan sent back'));
        };
        if (!context.powers) {
            replace(entry, asker('the agent asks about a plan'), h('strong', 'The agent proposes a plan'), h('pre', visibleText(message.plan)), elsewhere(message));
            return entry;
        }
        replace(entry, asker('the agent asks about a plan'), h('strong', 'The agent proposes a plan'), h('pre', visibleText(message.plan)),
            h('div.row.grow', feedback, h('button.primary', {type: 'button', onclick: () => respond(true)}, 'Approve'),
                h('button', {type: 'button', onclick: () => respond(false)}, 'Revise')));
        return entry;
    }
    function replay(messages, conversation) {
        // Prompts sent from here whose runs have not started stay, where the history does not hold them yet (one
        // typed while Plix was away reaches the session after the history was asked for).
        const sentHere = unstarted.filter((entry) => (entry.dataset.conversation || conversation) === conversation);
        replace(transcript);
        tools.clear();
        asks.clear();
        unstarted.length = 0;
        for (const entry of Array.isArray(messages) ? messages : []) {
            if (entry.kind === 'tool') {
                toolEntry(null, entry.name, entry.args);
                continue;
            }
            const shown = add(['user', 'agent', 'thinking', 'system'].includes(entry.kind) ? entry.kind : 'system', text(entry.text));
            if (entry.kind !== 'user') continue;
            shown.dataset.replayed = '1';
            if (entry.queued) shown.dataset.queued = '1';
        }
        const held = [...transcript.querySelectorAll('.entry.user[data-replayed="1"]')];
        for (const entry of sentHere) {
            let found = -1;
            for (let i = held.length - 1; i >= 0 && found < 0; i--) if (held[i].textContent === entry.textContent) found = i;
            if (found < 0) {
                transcript.append(entry);
                unstarted.push(entry);
                continue;
            }
            if (held[found].dataset.queued) unstarted.push(held[found]);
            held.splice(found, 1);
        }
        scrollDown();
    }

    return {
        id: 'chat',
        label: 'Conversations',
        element,
        handlesErrors: true,
        onShow() {
            if (!context.latest('session.list')) context.send({type: 'session.list'});
            if (!context.latest('models')) context.send({type: 'models.refresh'});
            prompt.focus({preventScroll: true});
        },
        fill(value) {
            prompt.value = value;
        },
        onPage: showPage,
        // Brought to a conversation from elsewhere (the panel's "Answer in the Studio window"): what is typed stays.
        showConversation(id) {
            if (!id) return;
            if (sessions.some((session) => session.id === id)) switchTo(id);
            else wanted = id;
        },
        onMessage(message) {
            switch (message.type) {
            case 'session.ready':
                dictationSupported = Boolean(message.dictation && message.dictation.supported);
                micButton.hidden = !dictationSupported;
                break;
            case 'session.list':
                sessions = Array.isArray(message.sessions) ? message.sessions : [];
                if (message.currentSessionId !== undefined) currentId = message.currentSessionId || currentId;
                renderSessions();
                if (wanted && sessions.some((session) => session.id === wanted)) switchTo(wanted);
                wanted = null;
                // A first prompt's conversation is named here or by its creation, perhaps after its question came.
                if (!shownId) syncAsks();
                break;
            case 'session.created':
                if (message.session && message.session.id) {
                    currentId = message.session.id;
                    if (!sessions.some((session) => session.id === currentId)) sessions.push(message.session);
                    renderSessions();
                    if (!shownId) syncAsks();
                }
                break;
            case 'session.renamed':
                for (const session of sessions) if (session.id === (message.sessionId || currentId)) session.name = message.name;
                renderSessions();
                break;
            case 'history.replay': {
                // A first prompt makes its conversation, whose history comes empty after the prompt is shown.
                const fresh = unfiled && !(Array.isArray(message.messages) && message.messages.length);
                if (message.sessionId) currentId = message.sessionId;
                shownId = message.sessionId || null;
                unfiled = false;
                renderSessions();
                if (!fresh) {
                    replay(message.messages, shownId || '');
                    setBusy(live.running(shownId) || unstarted.length > 0);
                }
                syncAsks();
                break;
            }
            case 'session.attention':
                markSession(message.sessionId, 'attention', true);
                break;
            case 'session.attention.cleared':
                markSession(message.sessionId, 'attention', false);
                if (!message.sessionId || message.sessionId === shown()) syncAsks();
                break;
            case 'interaction.cleared':
                if (!message.sessionId || message.sessionId === shown()) syncAsks();
                break;
            case 'session.busy':
            case 'session.busy.cleared':
                markSession(message.sessionId, 'busy', message.type === 'session.busy');
                break;
            case 'models':
                picker.render(message);
                break;
            case 'dumps.status':
                captureOff = message.enabled === false;
                if (!pageError) showPageError(null);
                break;
            case 'context.error':
                // Another tab's clean load or prompt does not take the chip of an error on this very page.
                if (message.error || !pageError || text(pageError.url) !== pageAddress()) showPageError(message.error);
                break;
            case 'chat.user_message': {
                if (!mine(message)) break;
                // The session's echo of a prompt sent from here is already shown.
                const own = [...transcript.querySelectorAll('.entry.user[data-local="1"]')].find((entry) => entry.textContent === text(message.text));
                // A running prompt the history just shown holds (its last prompt, or one waiting after it) is not
                // shown a second time.
                const shownBefore = [...transcript.querySelectorAll('.entry.user[data-replayed="1"]')];
                let running = shownBefore.length - 1;
                while (running > 0 && shownBefore[running].dataset.queued) running--;
                const replayed = shownBefore.slice(Math.max(running, 0)).find((entry) => entry.textContent === text(message.text));
                if (own) delete own.dataset.local;
                else if (replayed) delete replayed.dataset.replayed;
                else add('user', text(message.text));
                break;
            }
            case 'agent.started': {
                if (!mine(message)) break;
                setBusy(true);
                // The prompt of the run that starts now waits no more: what it gets goes below it.
                const started = unstarted.length ? unstarted.shift() : ranToEnd ? firstWaiting() : null;
                if (started) delete started.dataset.queued;
                ranToEnd = false;
                break;
            }
            case 'agent.completed':
                if (mine(message)) {
                    ranToEnd = true;
                    setBusy(false);
                    closeAsks(message.sessionId);
                    // The run the history was shown during is over: no echo of its prompt comes any more.
                    for (const entry of transcript.querySelectorAll('.entry.user[data-replayed="1"]')) delete entry.dataset.replayed;
                }
                break;
            case 'worktree.busy':
                if (!message.busy) {
                    setBusy(false);
                    syncAsks();
                }
                break;
            case 'agent.message':
                if (mine(message)) agentText(message);
                break;
            case 'agent.thinking':
                if (mine(message)) add('thinking', text(message.text));
                break;
            case 'agent.tool_use':
                if (mine(message)) toolEntry(message.id, message.name, message.args);
                break;
            case 'agent.tool_result': {
                const details = tools.get(message.id);
                if (details && message.result !== undefined) details.append(h('pre', pretty(message.result)));
                break;
            }
            case 'ask_user.question':
            case 'agent.plan_approval':
                // Shown once its conversation's history is: a question sent again on a switch comes before it.
                if (mine(message) && (!message.sessionId || message.sessionId === shownId || !shownId)) syncAsks();
                if (message.sessionId) markSession(message.sessionId, 'attention', true);
                break;
            case 'error':
                if (mine(message)) {
                    add('error', text(message.message));
                    setBusy(false);
                    // A run ended in error, or a prompt never went out: only the waiting ones may still start.
                    ranToEnd = true;
                    for (let i = unstarted.length - 1; i >= 0; i--) if (!unstarted[i].dataset.queued) unstarted.splice(i, 1);
                }
                break;
            case 'system':
                add('system', text(message.message));
                break;
            case 'workspace.enter_agent':
                if (message.prompt) prompt.value = text(message.prompt);
                context.show('chat');
                break;
            case 'dictation.transcript':
                if (message.dictationId === dictation || !dictation) {
                    prompt.value = text(message.text);
                    if (message.final) {
                        dictation = null;
                        micButton.classList.remove('primary');
                    }
                }
                break;
            case 'dictation.state':
                if (message.state === 'error' || message.state === 'stopped' || message.state === 'idle') {
                    dictation = null;
                    micButton.classList.remove('primary');
                }
                if (message.error) context.notify(text(message.error));
                break;
            default:
                break;
            }
        },
    };
}
