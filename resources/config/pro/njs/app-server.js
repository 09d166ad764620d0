// Routes app-server sites for nginx. For the host of a request it gives the site's name (the folder under a
// parked folder, which names the site's access log and is sent to Plix) and the upstream its app listens on,
// from the state file Plix writes (config/app-servers.json). A site without an entry whose folder looks like an
// app gets an upstream that refuses at once, so that nginx asks Plix to start the app; a plain site gets none.
// The hosts of the site map's sites never come here: nginx's maps route those (see the generated http piece).
var fs = require('fs');

// nginx.conf lies in config/nginx/ of Plix's base folder.
var configFolder = ngx.conf_prefix + '../';
var stateFile = configFolder + 'app-servers.json';
var siteToolFile = configFolder + 'tessik/config.json';
// Nothing listens on the discard port: the connection is refused and the request goes to the boot route.
var refusingUpstream = '127.0.0.1:9';
// A larger project file is not read (Plix reads none beyond 1 MiB either).
var projectFileLimit = 1024 * 1024;
var defaultManifest = {file: 'plix.yml', key: 'app_server'};
var defaultMarkers = ['Cargo.toml', 'go.mod'];
var defaultPhpMarkers = ['tolvane', 'index.php', 'public/index.php'];

var files = {};
var resolved = {};

// A missing file is told without an exception: a thrown error costs more than all the rest of a request here.
function statOf(path) {
    try {
        return fs.statSync(path, {throwIfNoEntry: false}) || null;
    } catch (e) {
        return null;
    }
}

// The file's JSON, parsed again only when its modification time or size changed; null when unreadable.
function readJson(path) {
    var stat = statOf(path);
    if (!stat) {
        delete files[path];
        return null;
    }
    var known = files[path];
    if (known && known.mtime === stat.mtimeMs && known.size === stat.size) return known.value;
    var value = null;
    try {
        value = JSON.parse(fs.readFileSync(path, 'utf8'));
    } catch (e) {
        value = null;
    }
    if (value === null || typeof value !== 'object' || Array.isArray(value)) value = null;
    files[path] = {mtime: stat.mtimeMs, size: stat.size, value: value};
    return value;
}

// Plain loops and string operations throughout: in this engine a regular expression or a closure per request
// costs more than the file reads.
function stringsOr(list, fallback) {
    if (!Array.isArray(list)) return fallback;
    var strings = [];
    for (var i = 0; i < list.length; i++) if (typeof list[i] === 'string' && list[i] !== '') strings.push(list[i]);
    return strings;
}

function withoutTrailingSlashes(path) {
    var end = path.length;
    while (end > 1 && path.charCodeAt(end - 1) === 47) end--;
    return path.slice(0, end);
}

// The names Plix refuses as site names: they could leave the parked folder, or the log folder.
function refused(name) {
    return name === '' || name === '.' || name === '..' || name.indexOf('/') >= 0 || name.indexOf('\\') >= 0 ||
        name.indexOf('\0') >= 0;
}

// "blog" for blog.test and www.blog.test, tried in that order.
function candidates(host, config) {
    var tld = '.' + (config && typeof config.tld === 'string' ? config.tld : 'test');
    var name = host.length > tld.length && host.slice(-tld.length) === tld ? host.slice(0, -tld.length) : host;
    var last = name.slice(name.lastIndexOf('.') + 1);
    var names = [];
    if (!refused(name)) names.push(name);
    if (last !== name && !refused(last)) names.push(last);
    return names;
}

function ownEntry(sites, name) {
    return sites && Object.prototype.hasOwnProperty.call(sites, name) ? sites[name] : null;
}

// The site of the request: {name, entry, folder}; the name is empty when the host names no site.
function resolve(r) {
    var host = String(r.variables.host || '').toLowerCase();
    if (resolved.host === host && resolved.site) return resolved.site;
    var state = readJson(stateFile);
    var config = readJson(siteToolFile);
    var sites = state && state.sites && typeof state.sites === 'object' ? state.sites : null;
    var parked = config ? stringsOr(config.paths, []) : [];
    var site = {name: '', entry: null, folder: null, state: state};
    var names = candidates(host, config);
    for (var i = 0; i < names.length && !site.name; i++) {
        var entry = ownEntry(sites, names[i]);
        if (entry) {
            site = {name: names[i], entry: entry, folder: null, state: state};
            break;
        }
        for (var j = 0; j < parked.length; j++) {
            var folder = withoutTrailingSlashes(parked[j]) + '/' + names[i];
            var stat = statOf(folder);
            if (stat && stat.isDirectory()) {
                site = {name: names[i], entry: null, folder: folder, state: state};
                break;
            }
        }
    }
    resolved = {host: host, site: site};
    return site;
}

function escapedForRegExp(text) {
    return text.replace(/[\\^$.|?*+()[\]{}]/g, '\\$&');
}

// The judgement Plix makes in full when the app is started: a project file with the section, else no PHP marker
// and one of the app markers.
function looksLikeApp(folder, state) {
    var manifest = state.manifest && typeof state.manifest === 'object' ? state.manifest : defaultManifest;
    var file = typeof manifest.file === 'string' ? manifest.file : defaultManifest.file;
    var key = typeof manifest.key === 'string' ? manifest.key : defaultManifest.key;
    var projectFile = folder + '/' + file;
    var stat = statOf(projectFile);
    if (stat && stat.isFile() && stat.size <= projectFileLimit) {
        try {
            var text = fs.readFileSync(projectFile, 'utf8');
            if (new RegExp('^' + escapedForRegExp(key) + '[ \\t]*:', 'm').test(text)) return true;
        } catch (e) {
            // An unreadable project file counts as none.
        }
    }
    var php = stringsOr(state.phpMarkers, defaultPhpMarkers);
    for (var i = 0; i < php.length; i++) if (statOf(folder + '/' + php[i])) return false;
    var markers = stringsOr(state.markers, defaultMarkers);
    for (var j = 0; j < markers.length; j++) if (statOf(folder + '/' + markers[j])) return true;
    return false;
}

function siteName(r) {
    return resolve(r).name;
}

// Plix's own routes (the status and restart of the app, the error pages, the Studio's loader, files and page) are
// no app's: they come first on every site, as on a PHP site.
function isPlixRoute(uri) {
    var head = uri.slice(0, 8);
    return head === '/__plix/' || head === '/__plix-' || uri === '/plix-studio' || uri.slice(0, 13) === '/plix-studio/';
}

function upstream(r) {
    if (isPlixRoute(r.uri)) return '';
    var site = resolve(r);
    if (!site.name || !site.state) return '';
    if (site.entry) return typeof site.entry.upstream === 'string' ? site.entry.upstream : '';
    return site.folder && looksLikeApp(site.folder, site.state) ? refusingUpstream : '';
}

export default {upstream, siteName};
