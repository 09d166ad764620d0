// Site: the site's address, PHP versions and actions (secure, isolate), the services and database its .env uses,
// sharing through the tunnel and the dev-server auto-start choice.
import {h, replace, safeUrl, text} from '../dom.js';

const categoryNames = {database: 'Database', cache: 'Cache', mail: 'Mail', search: 'Search', queue: 'Queue', storage: 'Storage', broadcasting: 'Broadcasting'};

export function createSite(context) {
    let site = null;
    let sharing = {running: false};
    let autostart = null;
    let databases = [];
    let securing = null; // 'secure' or 'unsecure' while its result has not come
    const actionState = h('div.small', {'aria-live': 'polite', 'data-role': 'site-action-state'});
    const info = h('div');
    const services = h('div');
    const share = h('div');
    const auto = h('div');
    const element = h('div.view', info, actionState, h('h3', 'Services'), services, h('h3', 'Sharing'), share, h('h3', 'Dev server'), auto);

    function action(name, version) {
        const message = {type: 'site.action', action: name};
        if (version) message.version = version;
        if (!context.send(message)) return;
        replace(actionState, h('span.busy', 'Working'));
        securing = name === 'secure' || name === 'unsecure' ? name : null;
    }
    function renderInfo() {
        if (!site) {
            replace(info, h('div.muted', 'Plix does not know this site.'));
            return;
        }
        const versions = (Array.isArray(site.availablePhpVersions) ? site.availablePhpVersions : []).filter((entry) => entry.installed);
        const isolated = text(site.isolatedPhpVersion);
        const picker = h('select', {'aria-label': 'PHP version', 'data-needs': 'site.action'},
            h('option', {value: '', selected: !isolated}, 'Default (' + text(site.defaultPhpVersion) + ')'),
            versions.map((entry) => h('option', {value: entry.version, selected: entry.version === isolated}, 'PHP ' + entry.version)));
        picker.addEventListener('change', () => (picker.value ? action('isolate', picker.value) : action('unisolate')));
        replace(info,
            h('div.row', h('strong', text(site.name)), h('a', {href: safeUrl(site.url), target: '_top'}, text(site.url))),
            h('div.muted.small.mono', text(site.path)),
            h('div.row', h('span', 'PHP ' + text(site.phpVersion)), picker,
                h('button', {type: 'button', 'data-needs': 'site.action', 'data-action': site.secured ? 'unsecure' : 'secure', onclick: () => action(site.secured ? 'unsecure' : 'secure')},
                    site.secured ? 'Secured: serve over http again' : 'Secure with https'),
                h('button', {type: 'button', 'data-needs': 'site.action', onclick: () => action('open-ide')}, 'Open in editor'),
                h('button', {type: 'button', 'data-needs': 'site.action', onclick: () => action('open-finder')}, 'Open folder')),
            site.databaseName ? h('div.small', 'Database in .env: ', h('span.mono', text(site.databaseName))) : null);
    }
    function renderServices() {
        const record = site && site.services && typeof site.services === 'object' ? site.services : {};
        const rows = Object.entries(record).map(([category, entry]) => {
            const current = entry.current || {};
            const select = h('select', {'aria-label': categoryNames[category] || category, 'data-needs': 'site.service.set'},
                h('option', {value: 'unmanage:', selected: current.kind === 'unmanaged'}, 'As the .env says'),
                (entry.installed || []).map((service) => h('option', {value: 'service:' + service.id, selected: current.kind === 'service' && current.id === service.id},
                    text(service.name) + (service.port ? ' :' + service.port : ''))),
                (entry.native || []).map((option) => h('option', {value: 'native:' + option.id, selected: current.kind === 'native' && current.id === option.id}, text(option.name))),
                (entry.available || []).map((option) => h('option', {value: 'install:' + option.type}, 'Install ' + text(option.name) + '…')));
            select.addEventListener('change', () => {
                const [kind, id] = select.value.split(/:(.*)/s);
                if (kind === 'install') context.send({type: 'site.service.install', category, serviceType: id});
                else if (kind === 'service') context.send({type: 'site.service.set', category, kind, serviceId: id});
                else if (kind === 'native') context.send({type: 'site.service.set', category, kind, nativeId: id});
                else context.send({type: 'site.service.set', category, kind: 'unmanage'});
                replace(actionState, h('span.busy', 'Updating the .env'));
            });
            const extra = category === 'database' && current.kind === 'service' ? databasePicker(current.id) : null;
            return h('div.item', h('span.grow', categoryNames[category] || category), select, extra);
        });
        replace(services, rows.length ? h('div.list', rows) : h('div.muted.small', 'No services to choose from.'));
    }
    function databasePicker(serviceId) {
        const picker = h('select', {'aria-label': 'Database name', 'data-needs': 'site.database.set'},
            databases.map((name) => h('option', {value: name, selected: name === site.databaseName}, name)),
            h('option', {value: '+'}, 'New database…'));
        picker.addEventListener('focus', () => context.send({type: 'site.databases.request', serviceId}), {once: true});
        picker.addEventListener('change', () => {
            if (picker.value === '+') {
                const name = window.prompt('Name of the new database');
                if (name) context.send({type: 'site.database.set', database: name, create: true});
            } else {
                context.send({type: 'site.database.set', database: picker.value, create: false});
            }
        });
        return picker;
    }
    function renderSharing() {
        replace(share, h('div.row',
            sharing.running ? h('span.badge.on', 'Shared') : h('span.badge', 'Not shared'),
            sharing.sharedUrl ? h('a', {href: safeUrl(sharing.sharedUrl), target: '_blank', rel: 'noreferrer'}, text(sharing.sharedUrl)) : null,
            sharing.dashboardUrl ? h('a.small', {href: safeUrl(sharing.dashboardUrl), target: '_blank', rel: 'noreferrer'}, 'Requests') : null,
            h('span.spacer'),
            h('button', {type: 'button', 'data-needs': 'ravlin.start', onclick: () => context.send({type: sharing.running ? 'ravlin.stop' : 'ravlin.start'})},
                sharing.running ? 'Stop sharing' : 'Share')),
        sharing.error ? h('div.error.small', text(sharing.error)) : null,
        sharing.tokenSet === false ? h('div.muted.small', 'Sharing needs your tunnel account: set it up in Plix’s settings. ',
            h('button', {type: 'button', onclick: () => context.send({type: 'settings.open', pane: 'ravlin'})}, 'Settings')) : null);
    }
    function renderAuto() {
        if (!autostart) return replace(auto, h('div.muted.small', '…'));
        const select = h('select', {'aria-label': 'Dev-server auto-start', 'data-needs': 'autostart.set'},
            h('option', {value: 'default', selected: autostart.mode === 'default' || autostart.mode === 'followDefault'},
                'Follow the default (' + (autostart.default ? 'on' : 'off') + ')'),
            h('option', {value: 'on', selected: autostart.mode === 'on'}, 'Start with the first page'),
            h('option', {value: 'off', selected: autostart.mode === 'off'}, 'Never start by itself'));
        select.addEventListener('change', () => context.send({type: 'autostart.set', mode: select.value}));
        replace(auto, h('div.row', h('span.grow', 'Start the site’s dev processes when its page opens'), select));
    }

    return {
        id: 'site',
        label: 'Site',
        element,
        onShow() {
            context.send({type: 'site.info.request'});
            context.send({type: 'ravlin.status.request'});
        },
        onMessage(message) {
            switch (message.type) {
            case 'site.info':
                site = message.site || null;
                renderInfo();
                renderServices();
                // The web server's reload may take the socket the result would have come by: the site served as
                // asked is the action done.
                if (site && securing && Boolean(site.secured) === (securing === 'secure')) {
                    securing = null;
                    replace(actionState, h('span.ok', 'Done'));
                }
                break;
            case 'site.action.result':
                if (message.action === 'secure' || message.action === 'unsecure') securing = null;
                replace(actionState, message.success ? h('span.ok', 'Done') : h('span.error', text(message.error) || 'It failed'));
                break;
            case 'site.databases':
                databases = Array.isArray(message.databases) ? message.databases.filter((name) => typeof name === 'string') : [];
                if (message.error) replace(actionState, h('span.error', text(message.error)));
                renderServices();
                break;
            case 'service.install.progress':
            case 'php.install.progress':
                replace(actionState, h('span', text(message.serviceType || message.version) + ': ' + text(message.state) +
                    (typeof message.progress === 'number' ? ' ' + Math.round(message.progress * 100) + '%' : '')));
                break;
            case 'ravlin.status':
                sharing = {...sharing, ...message};
                if (!message.sharedUrl && !message.running) delete sharing.sharedUrl;
                renderSharing();
                break;
            case 'autostart.status':
                autostart = message;
                renderAuto();
                break;
            default:
                break;
            }
        },
    };
}
