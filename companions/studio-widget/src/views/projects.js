// Projects: the build dashboard's page lists the user's projects, most recently used first, and searches them;
// each opens in its own full-page Studio. Above them, the coding agent's default model, the connected providers
// with the models each adds (each can be disconnected here; others are connected in Settings > AI) and the way to
// the AI settings.
import {confirmations, h, replace, safeUrl, text} from '../dom.js';
import {createModelPicker} from './models.js';

export function createProjects(context) {
    let projects = [];
    let total = 0;
    const titles = new Map();
    const favicons = new Map();
    let providers = null; // the last provider list: {all, connected}
    let providerError = '';
    const query = h('input.grow', {type: 'search', placeholder: 'Search your projects', 'aria-label': 'Search your projects'});
    const list = h('div.list.projects', {'data-role': 'projects'});
    const summary = h('div.small.muted');

    const picker = createModelPicker(context);
    const providerList = h('div.list', {'data-role': 'providers'});
    const providerState = h('div.small', {'data-role': 'provider-state', 'aria-live': 'polite'});
    const confirm = confirmations(() => renderProviders());
    const ai = h('section.ai', {'aria-label': 'AI'},
        h('div.row', h('h3', 'AI'), h('span.spacer'),
            h('button', {type: 'button', title: 'Ask the providers for their models again', onclick: refresh}, 'Refresh models'),
            h('button', {type: 'button', 'data-role': 'ai-settings', onclick: () => context.send({type: 'settings.open', pane: 'ai'})}, 'AI settings…')),
        h('div.row', h('label.small', {'data-role': 'default-model'}, 'Default model', picker.select), picker.connect),
        h('div.small.muted', 'Providers'), providerList, providerState);

    const element = h('div.view', ai, h('div.row.grow', query,
        h('button', {type: 'button', onclick: () => context.send({type: 'applications.open'})}, 'Applications window')),
    summary, list);
    let timer = 0;
    query.addEventListener('input', () => {
        clearTimeout(timer);
        timer = setTimeout(() => context.send(query.value.trim() ? {type: 'projects.search', query: query.value.trim()} : {type: 'projects.list'}), 150);
    });

    function refresh() {
        providerError = '';
        context.send({type: 'models.refresh'});
        context.send({type: 'opencode.providers.list'});
    }
    // What a provider adds to the picker: the models of it that can run.
    function runnable(id) {
        const prefix = 'opencode:' + id + '/';
        return picker.entries().filter((model) => model.id.startsWith(prefix)).length;
    }
    function modelCount(count) {
        return count === 1 ? '1 model' : count + ' models';
    }
    function disconnect(id) {
        providerError = '';
        if (context.send({type: 'opencode.auth.remove', providerId: id})) replace(providerState, 'Disconnecting…');
    }
    function renderProviders() {
        const connected = new Set(providers && Array.isArray(providers.connected) ? providers.connected.map(text) : []);
        const all = providers && Array.isArray(providers.all) ? providers.all.filter((provider) => provider && typeof provider === 'object') : [];
        // The connected providers, and one without a key only while it answers (its models can run).
        const rows = all.filter((provider) => connected.has(text(provider.id)) || runnable(text(provider.id))).map((provider) => {
            const id = text(provider.id);
            const on = connected.has(id);
            return h('div.item', {'data-provider': id},
                h('div.grow', h('strong', text(provider.name) || id), h('div.muted.small', modelCount(runnable(id)))),
                h('span.badge' + (on ? '.on' : ''), on ? 'connected' : 'no key needed'),
                on ? h('button.danger', {type: 'button', 'data-needs': 'opencode.auth.remove', onclick: () => confirm.click('remove:' + id, () => disconnect(id))},
                    confirm.label('remove:' + id, 'Disconnect', 'Disconnect for good?')) : null);
        });
        if (!rows.length) rows.push(h('div.item.muted', providers ? 'No provider connected' : 'Asking for the providers…'));
        replace(providerList, rows);
        providerState.className = providerError ? 'small error' : 'small';
        if (providerError) replace(providerState, providerError);
    }
    // The project's Studio window, on the Studio's own origin (a link through the project's address would be
    // another site's navigation, and its window would have no powers).
    function studioAddress(url) {
        const base = safeUrl(url);
        if (base === '#') return base;
        const address = new URL('/', location.origin);
        address.searchParams.set('site', new URL(base).hostname);
        address.searchParams.set('from', 'build_dashboard');
        return address.href;
    }
    function render() {
        replace(summary, projects.length + ' of ' + total + ' projects');
        replace(list, projects.length ? projects.map((project) => h('div.item', {'data-site': text(project.name)},
            favicons.has(project.name) ? h('img', {src: favicons.get(project.name), alt: ''}) : null,
            h('div.grow', h('strong', {'data-role': 'title'}, titles.get(project.name) || text(project.name)), h('div.muted.small', text(project.url))),
            project.busy ? h('span.badge.on', 'agent busy') : null,
            h('a.button', {href: safeUrl(project.url), target: '_top'}, 'Site'),
            h('a.button', {href: studioAddress(project.url), target: '_top'}, 'Studio'))) : h('div.item.muted', 'No projects match'));
    }
    renderProviders();

    return {
        id: 'projects',
        label: 'Projects',
        element,
        onShow() {
            context.send({type: 'projects.list'});
            context.send({type: 'opencode.providers.list'});
            if (!context.latest('models')) context.send({type: 'models.refresh'});
            query.focus({preventScroll: true});
        },
        onConnection(status) {
            if (status !== 'ready' || element.hidden) return;
            context.send({type: 'projects.list'});
            context.send({type: 'opencode.providers.list'});
        },
        onMessage(message) {
            switch (message.type) {
            case 'projects':
                projects = Array.isArray(message.projects) ? message.projects : [];
                total = Number(message.total) || projects.length;
                render();
                break;
            case 'project.title':
                titles.set(message.site, text(message.title));
                render();
                break;
            case 'project.favicon': {
                const icon = text(message.favicon);
                if (/^(data:image\/|https?:)/.test(icon)) favicons.set(message.site, icon);
                render();
                break;
            }
            case 'project.activity':
                for (const project of projects) if (project.name === message.site) project.busy = Boolean(message.busy);
                render();
                break;
            case 'models':
                picker.render(message);
                renderProviders();
                break;
            case 'opencode.providers':
                providers = message;
                replace(providerState);
                renderProviders();
                break;
            case 'opencode.auth.updated':
            case 'opencode.config.updated':
                // A provider connected or removed, here or in Settings > AI: the list is asked for afresh.
                context.send({type: 'opencode.providers.list'});
                break;
            case 'opencode.error':
                providerError = text(message.error) || 'The providers could not be changed.';
                renderProviders();
                break;
            default:
                break;
            }
        },
    };
}
