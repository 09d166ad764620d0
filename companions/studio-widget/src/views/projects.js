// Projects: the build dashboard's page lists the user's projects, most recently used first, and searches them;
// each opens in its own full-page Studio.
import {h, replace, safeUrl, text} from '../dom.js';

export function createProjects(context) {
    let projects = [];
    let total = 0;
    const titles = new Map();
    const favicons = new Map();
    const query = h('input.grow', {type: 'search', placeholder: 'Search your projects', 'aria-label': 'Search your projects'});
    const list = h('div.list.projects', {'data-role': 'projects'});
    const summary = h('div.small.muted');
    const element = h('div.view', h('div.row.grow', query,
        h('button', {type: 'button', onclick: () => context.send({type: 'applications.open'})}, 'Applications window')),
    summary, list);
    let timer = 0;
    query.addEventListener('input', () => {
        clearTimeout(timer);
        timer = setTimeout(() => context.send(query.value.trim() ? {type: 'projects.search', query: query.value.trim()} : {type: 'projects.list'}), 150);
    });

    function studioAddress(url) {
        const base = safeUrl(url);
        if (base === '#') return base;
        return base + (base.endsWith('/') ? '' : '/') + 'plix-studio?from=build_dashboard';
    }
    function render() {
        replace(summary, projects.length + ' of ' + total + ' projects');
        replace(list, projects.length ? projects.map((project) => h('div.item', {'data-site': text(project.name)},
            favicons.has(project.name) ? h('img', {src: favicons.get(project.name), alt: ''}) : null,
            h('div.grow', h('strong', titles.get(project.name) || text(project.name)), h('div.muted.small', text(project.url))),
            project.busy ? h('span.badge.on', 'agent busy') : null,
            h('a.button', {href: safeUrl(project.url), target: '_top'}, 'Site'),
            h('a.button', {href: studioAddress(project.url), target: '_top'}, 'Studio'))) : h('div.item.muted', 'No projects match'));
    }

    return {
        id: 'projects',
        label: 'Projects',
        element,
        onShow() {
            context.send({type: 'projects.list'});
            query.focus({preventScroll: true});
        },
        onConnection(status) {
            if (status === 'ready' && !element.hidden) context.send({type: 'projects.list'});
        },
        onMessage(message) {
            if (message.type === 'projects') {
                projects = Array.isArray(message.projects) ? message.projects : [];
                total = Number(message.total) || projects.length;
                render();
            } else if (message.type === 'project.title') {
                titles.set(message.site, text(message.title));
                render();
            } else if (message.type === 'project.favicon') {
                const icon = text(message.favicon);
                if (/^(data:image\/|https?:)/.test(icon)) favicons.set(message.site, icon);
                render();
            }
        },
    };
}
