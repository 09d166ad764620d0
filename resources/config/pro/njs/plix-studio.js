// Plix Studio for nginx: the folders of the widget version Plix publishes (config/plix.json, aiAssistant), and
// the socket tokens of the pages that load it, signed with the key of the running internal API server
// (config/studio-auth/key). A token names the request's own host and the page's exact origin and expires a minute
// later; a request whose Origin is not a bare origin of that very host gets none.
var fs = require('fs');
var crypto = require('crypto');

// nginx.conf lies in config/nginx/ of Plix's base folder.
var configFolder = ngx.conf_prefix + '../';
// A root that cannot exist: nothing is served while no version is published.
var noFolder = '/dev/null/plix-no-widget';
var bareOrigin = /^https?:\/\/([a-z0-9._-]+)(:[0-9]{1,5})?$/;

function configuration() {
    try {
        return JSON.parse(fs.readFileSync(configFolder + 'plix.json'));
    } catch (e) {
        return {};
    }
}

function published(key) {
    var ai = configuration().aiAssistant || {};
    var folder = ai[key];
    return typeof folder === 'string' && folder.charAt(0) === '/' ? folder : noFolder;
}

function activeFolder(r) {
    return published('assetPath');
}

function previousFolder(r) {
    return published('previousAssetPath');
}

function token(r) {
    r.headersOut['Cache-Control'] = 'no-store';
    if (r.method !== 'POST') {
        r.return(405);
        return;
    }
    var host = String(r.headersIn.Host || '').toLowerCase().split(':')[0];
    var origin = r.headersIn.Origin;
    var match = typeof origin === 'string' ? bareOrigin.exec(origin) : null;
    if (!host || !match || match[1] !== host) {
        r.return(403);
        return;
    }
    var key;
    try {
        key = fs.readFileSync(configFolder + 'studio-auth/key', 'utf8');
    } catch (e) {
        r.return(503);
        return;
    }
    var payload = Buffer.from(JSON.stringify({site: host, origin: origin, expires: Date.now() / 1000 + 60})).toString('base64url');
    var signature = crypto.createHmac('sha256', key).update(payload).digest('hex');
    var port = configuration().apiPort;
    r.headersOut['Content-Type'] = 'application/json';
    r.return(200, JSON.stringify({token: payload + '.' + signature, site: host, apiPort: typeof port === 'number' ? port : 2304}));
}

export default {activeFolder, previousFolder, token};
