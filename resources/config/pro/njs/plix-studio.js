// Plix Studio for nginx: the folders of the widget version Plix publishes (config/plix.json, aiAssistant).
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

export default {activeFolder, previousFolder};
