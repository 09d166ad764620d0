// Changes: the worktree's changed files and the diff of each, discarding one file, and a commit (pushed when
// asked): the coding agent commits with the message typed here as it stands, or has the model write one.
import {confirmations, h, replace, text, visibleBytes, visibleText} from '../dom.js';

// The whole diff cut into each file's part, by its "diff --git a/… b/…" line.
export function diffsByFile(diff) {
    const parts = new Map();
    let name = null;
    let lines = [];
    const flush = () => {
        if (name !== null) parts.set(name, lines.join('\n'));
    };
    for (const line of text(diff).split('\n')) {
        const start = /^diff --git a\/(.+?) b\/(.+)$/.exec(line);
        if (start) {
            flush();
            name = start[2];
            lines = [];
        }
        if (name !== null) lines.push(line);
    }
    flush();
    return parts;
}

function fileName(entry) {
    return typeof entry === 'string' ? entry : text(entry && (entry.path || entry.file || entry.name));
}

// The name's exact bytes (base64) as the sidecar listed them: two names that are no UTF-8 may show alike.
function fileBytes(entry) {
    return entry && typeof entry === 'object' && typeof entry.pathBytes === 'string' ? entry.pathBytes : '';
}

const fileKey = (entry) => fileBytes(entry) || fileName(entry);

// The discard of one file, named as shown and by its bytes, which Plix acts on.
function discardRequest(entry) {
    const request = {type: 'repo.discard', paths: [fileName(entry)]};
    if (fileBytes(entry)) request.pathBytes = [fileBytes(entry)];
    return request;
}

// A diff, its hidden characters shown.
export function renderDiff(diff) {
    const lines = text(diff).split('\n').map((line) => {
        const kind = line.startsWith('@@') ? 'hunk' : line.startsWith('+') && !line.startsWith('+++') ? 'add'
            : line.startsWith('-') && !line.startsWith('---') ? 'del' : '';
        return h(kind ? 'div.' + kind : 'div', line ? visibleText(line) : ' ');
    });
    return h('div.diff', {'data-role': 'diff'}, lines);
}

export function createChanges(context) {
    let files = [];
    let parts = new Map();
    let opened = null;
    let committing = false;
    let nonGit = null; // {hasGitDir} while the project has no git history to show changes against or commit onto
    const confirm = confirmations(() => render());

    const summary = h('div.muted.small');
    const list = h('div.list', {'data-role': 'changed-files'});
    const diffArea = h('div');
    const message = h('input.grow', {placeholder: 'Commit message', 'aria-label': 'Commit message'});
    const commitButton = h('button.primary', {type: 'button', onclick: () => commit('commit')}, 'Commit');
    const pushButton = h('button', {type: 'button', onclick: () => commit('commit-push')}, 'Commit and push');
    const state = h('div.small', {'aria-live': 'polite', 'data-role': 'commit-state'});
    const commitRow = h('div.row.grow', message, commitButton, pushButton);
    const element = h('div.view',
        h('div.row', h('strong', 'Changed files'), h('span.spacer'),
            h('button', {type: 'button', onclick: () => context.send({type: 'changes.refresh'})}, 'Refresh')),
        summary, list, commitRow, state, diffArea);

    function render() {
        commitRow.hidden = Boolean(nonGit);
        list.hidden = Boolean(nonGit);
        if (nonGit) {
            replace(summary, h('span', {'data-role': 'non-git'}, nonGit.hasGitDir
                ? 'This project\u2019s git repository has no commit yet: there are no changes to show and nothing to commit onto. Make a first commit to use Changes.'
                : 'This project is not a git repository: there are no changes to show and nothing to commit. Run "git init" and make a first commit to use Changes.'));
            return replace(diffArea);
        }
        const rows = files.map((entry) => {
            const name = fileName(entry);
            const key = fileKey(entry);
            const status = typeof entry === 'object' && entry ? text(entry.status || entry.change || (entry.untracked ? 'new' : '')) : '';
            const counts = typeof entry === 'object' && entry && (entry.additions !== undefined || entry.deletions !== undefined)
                ? '+' + (entry.additions || 0) + ' −' + (entry.deletions || 0) : '';
            return h('div.item' + (key === opened ? '.current' : ''), {'data-path': name},
                // Every character that draws as nothing or reorders the name is named, and bytes that are no UTF-8
                // are shown by their value.
                h('button.link.grow.mono', {type: 'button', onclick: () => open(key)},
                    fileBytes(entry) ? visibleBytes(fileBytes(entry)) : visibleText(name)),
                status && h('span.badge', status), counts && h('span.muted.small', counts),
                h('button.danger', {type: 'button', 'data-needs': 'repo.discard', title: 'Discard the changes of ' + name,
                    onclick: () => confirm.click(key, () => context.send(discardRequest(entry)))},
                confirm.label(key, 'Discard', 'Discard for good?')));
        });
        replace(list, rows.length ? rows : h('div.item.muted', 'No changes'));
        commitButton.disabled = committing || !files.length;
        pushButton.disabled = commitButton.disabled;
        const shown = files.find((entry) => fileKey(entry) === opened);
        if (opened && !parts.has(opened) && !shown) opened = null;
        replace(diffArea, opened ? [h('h3.mono', shown ? fileName(shown) : opened), renderDiff(parts.get(opened) || '')] : []);
    }
    function open(name) {
        opened = opened === name ? null : name;
        render();
    }
    function commit(action) {
        const wanted = message.value.trim();
        const push = action === 'commit-push' ? ' Then push the branch to its upstream.' : '';
        const instructions = (wanted
            ? 'Commit all current changes in this repository with exactly this commit message:\n\n' + wanted + '\n\n'
            : 'Commit all current changes in this repository with a short commit message that describes them.') + push;
        const request = {type: 'repo.commit', action, prompt: instructions.trim()};
        if (wanted) request.message = wanted;
        const model = context.view('chat')?.element.querySelector('select[aria-label=Model]')?.value;
        if (model) request.model = model;
        if (context.send(request)) {
            committing = true;
            replace(state, h('span.busy', 'Committing'));
            render();
        }
    }
    function finished(content) {
        committing = false;
        replace(state, content);
        render();
        context.send({type: 'changes.refresh'});
    }

    return {
        id: 'changes',
        label: 'Changes',
        element,
        onShow() {
            context.send({type: 'changes.refresh'});
        },
        onMessage(event) {
            switch (event.type) {
            case 'session.ready':
            case 'session.non_git':
                nonGit = event.isNonGit ? {hasGitDir: Boolean(event.hasGitDir)} : null;
                if (!nonGit && event.type === 'session.non_git') replace(summary);
                render();
                break;
            case 'changes': {
                if (nonGit) break;
                files = Array.isArray(event.files) ? event.files : [];
                parts = diffsByFile(event.diff);
                if (!files.length && parts.size) files = [...parts.keys()];
                // A file's own patch, when the session gives one, holds under any name git would have quoted.
                for (const entry of files) {
                    if (entry && typeof entry === 'object' && typeof entry.diff === 'string') parts.set(fileKey(entry), entry.diff);
                }
                const ahead = Number(event.commitsAhead) || 0;
                replace(summary, files.length + (files.length === 1 ? ' file changed' : ' files changed') +
                    (ahead ? ' · ' + ahead + ' commit' + (ahead === 1 ? '' : 's') + ' not pushed' : ''));
                render();
                break;
            }
            case 'repo.commit.started':
                committing = true;
                replace(state, h('span.busy', 'Committing'));
                break;
            case 'ask_user.question':
            case 'agent.plan_approval':
                // The commit's agent asks (a git command to approve): the step says it waits, and where to answer.
                if (committing) {
                    replace(state, h('span', 'The commit waits for your answer in Conversations. '),
                        h('button.link', {type: 'button', 'data-role': 'answer-question', onclick: () => {
                            // Conversations shows the commit's own conversation, where its question waits.
                            if (event.sessionId) context.send({type: 'session.switch', sessionId: event.sessionId});
                            context.show('chat');
                        }}, 'Answer'));
                }
                break;
            case 'ask_user.answered':
            case 'agent.plan_responded':
                if (committing) replace(state, h('span.busy', 'Committing'));
                break;
            case 'repo.commit.completed':
                message.value = '';
                finished(event.pushed ? h('span.ok', 'Committed and pushed')
                    : event.message ? h('span.error', text(event.message)) : h('span.ok', 'Committed'));
                break;
            case 'repo.commit.finished':
                finished(h('span.muted', text(event.message) || 'The commit run ended; some changes are still uncommitted.'));
                break;
            case 'repo.commit.error':
                finished(h('span.error', text(event.message) || 'The commit failed'));
                break;
            case 'repo.discard.completed':
                replace(state, h('span.ok', 'Discarded'));
                context.send({type: 'changes.refresh'});
                break;
            case 'changes.error':
                replace(summary, h('span.error', text(event.message) || 'The changes could not be read'));
                break;
            case 'repo.discard.error':
                replace(state, h('span.error', text(event.message || event.error) || 'The discard failed'));
                break;
            case 'project.changed':
                if (!element.hidden) context.send({type: 'changes.refresh'});
                break;
            default:
                break;
            }
        },
    };
}
