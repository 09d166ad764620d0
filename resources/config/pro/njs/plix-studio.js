// Plix Studio for nginx: the folders of the widget version Plix publishes (config/plix.json, aiAssistant) and
// the port of the internal API server, from which the widget gets its socket token.
var fs = require('fs');

// nginx.conf lies in config/nginx/ of Plix's base folder.
var configFolder = ngx.conf_prefix + '../';
// A root that cannot exist: nothing is served while no version is published.
var noFolder = '/dev/null/plix-no-widget';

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

// Where the page asks Plix for its socket token: the internal API server's port. The token itself comes from that
// server, which answers only this user's own programs.
function port(r) {
    var apiPort = configuration().apiPort;
    r.headersOut['Cache-Control'] = 'no-store';
    r.headersOut['Content-Type'] = 'application/json';
    r.return(200, JSON.stringify({apiPort: typeof apiPort === 'number' ? apiPort : 2304}));
}

export default {activeFolder, previousFolder, port};
