// Workspaces: the site's workspaces (each a branch served at an address of its own) with create, open, merge,
// pull base and delete; a new workspace's page takes over in its own full-page Studio.
import {confirmations, h, replace, safeUrl, text} from '../dom.js';

// The workspace's Studio window, on the Studio's own origin: a link through the workspace's own address would be
// another site's navigation, and the window it opened would have no powers.
function studioAddress(url) {
    const base = safeUrl(url);
    if (base === '#') return base;
    const address = new URL('/', location.origin);
    address.searchParams.set('site', new URL(base).hostname);
    address.searchParams.set('from', 'workspace');
    return address.href;
}

export function createWorkspaces(context) {
    let listing = null;
    let here = null; // the workspace this page is, from session.ready
    const confirm = confirmations(() => render());
    const database = h('select', {'aria-label': 'Database'},
        h('option', {value: 'shared'}, 'Share the site’s database'),
        h('option', {value: 'clone'}, 'Copy the site’s database'),
        h('option', {value: 'empty'}, 'Start with an empty database'));
    const task = h('input.grow', {placeholder: 'What the agent should do there (optional)', 'aria-label': 'Workspace task'});
    const createButton = h('button.primary', {type: 'button', onclick: create}, 'Create workspace');
    const progress = h('div.small', {'aria-live': 'polite', 'data-role': 'workspace-state'});
    const current = h('div');
    const list = h('div.list', {'data-role': 'workspaces'});
    const element = h('div.view', current,
        h('h3', 'Workspaces'), list,
        h('h3', 'New workspace'),
        h('div.row.grow', task), h('div.row', database, createButton), progress);

    function create() {
        const request = {type: 'workspace.create', database: database.value};
        if (task.value.trim()) request.prompt = {text: task.value.trim()};
        if (context.send(request)) {
            createButton.disabled = true;
            replace(progress, h('span.busy', 'Creating the workspace'));
        }
    }
    function render() {
        if (here) {
            replace(current, h('div.list', h('div.item.current',
                h('div.grow', h('strong', 'This page is the workspace ' + text(here.branch)), h('div.muted.small', text(here.url)),
                    h('div.muted.small', 'Based on ', h('a', {href: safeUrl(here.parentUrl)}, text(here.parentSite)),
                        here.baseBranch ? ' (' + text(here.baseBranch) + ')' : '')),
                h('button.primary', {type: 'button', 'data-needs': 'workspace.merge', onclick: () => merge()}, 'Merge into base'),
                h('button', {type: 'button', 'data-needs': 'workspace.pull_base', onclick: () => pullBase()}, 'Pull base'))));
        } else {
            replace(current);
        }
        const workspaces = listing && Array.isArray(listing.workspaces) ? listing.workspaces : [];
        const rows = workspaces.map((workspace) => h('div.item' + (workspace.host === listing.currentHost ? '.current' : ''),
            {'data-host': text(workspace.host)},
            h('div.grow', h('strong', text(workspace.branch) || text(workspace.host)),
                h('div', h('a.small', {href: safeUrl(workspace.url), target: '_top'}, text(workspace.url))),
                h('div.muted.small', 'Database: ' + text(workspace.database && (workspace.database.mode || workspace.database.name)) +
                    (workspace.status === 'provisioning' ? ' · being set up' : '') + (workspace.busy ? ' · agent busy' : ''))),
            h('a.button', {href: studioAddress(workspace.url), target: '_top'}, 'Open'),
            h('button.danger', {type: 'button', 'data-needs': 'workspace.delete', title: 'Delete ' + text(workspace.host), onclick: () => remove(workspace.host)},
                confirm.label(workspace.host, 'Delete', 'Delete for good?'))));
        replace(list, rows.length ? rows : h('div.item.muted', 'No workspaces yet'));
        if (listing && listing.defaults && listing.defaults.database && !database.dataset.touched)
            database.value = listing.defaults.database;
    }
    function merge() {
        if (context.send({type: 'workspace.merge'})) replace(progress, h('span.busy', 'Merging into the base branch'));
    }
    function pullBase() {
        if (context.send({type: 'workspace.pull_base'})) replace(progress, h('span.busy', 'Bringing in the base branch'));
    }
    function remove(workspaceHost) {
        confirm.click(workspaceHost, () => {
            if (context.send({type: 'workspace.delete', host: workspaceHost})) replace(progress, h('span.busy', 'Deleting ' + workspaceHost));
        });
    }
    database.addEventListener('change', () => (database.dataset.touched = '1'));
    const failure = (event) => replace(progress, h('span.error', text(event.message || event.error) || 'It failed'));

    return {
        id: 'workspaces',
        label: 'Workspaces',
        element,
        onShow() {
            context.send({type: 'workspace.list'});
        },
        onMessage(event) {
            switch (event.type) {
            case 'session.ready':
                here = event.workspace || null;
                render();
                break;
            case 'workspace.list':
                listing = event;
                render();
                break;
            case 'workspace.creating':
                replace(progress, h('span.busy', event.step === 'link' ? 'Linking the workspace' : 'Copying the project'));
                break;
            case 'workspace.created': {
                createButton.disabled = false;
                task.value = '';
                const made = event.workspace || {};
                const address = studioAddress(made.url);
                replace(progress, h('span.ok', 'Workspace ' + text(made.branch || made.host) + ' is ready. '),
                    h('a.button', {href: address, target: '_top', 'data-role': 'open-new-workspace'}, 'Open its Studio'));
                context.send({type: 'workspace.list'});
                break;
            }
            case 'workspace.create_error':
                createButton.disabled = false;
                failure(event);
                break;
            case 'workspace.merge.started':
                replace(progress, h('span.busy', 'Merging into the base branch'));
                break;
            case 'workspace.merge.completed':
                replace(progress, h('span.ok', 'Merged into ' + (text(event.baseBranch || event.branch) || 'the base branch')));
                break;
            case 'workspace.merge.stopped':
                replace(progress, h('span.muted', text(event.message) || 'The merge stopped'));
                break;
            case 'workspace.merge.error':
            case 'workspace.pull_base.error':
                failure(event);
                break;
            case 'workspace.pull_base.completed':
            case 'workspace.pull_base.finished':
                replace(progress, h('span.ok', text(event.message) || 'The base branch is merged in'));
                break;
            case 'workspace.deleted':
                replace(progress, h('span.ok', 'Deleted ' + text(event.host) + (event.message ? '; ' + text(event.message) : '')));
                context.send({type: 'workspace.list'});
                break;
            default:
                break;
            }
        },
    };
}
