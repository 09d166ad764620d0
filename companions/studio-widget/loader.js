// Plix Studio's loader, injected into every served page that shows the badge: loads the badge's script from beside
// it and mounts it once, in the top window only, with the Studio's origin that the web server names beside it. A
// widget that fails to load or mount is reported to Plix, which tells the user once per site that the badge may be
// interfering with the page.
const here = new URL('.', import.meta.url);

function report(reason, error) {
    const message = String((error && error.message) || error || '').slice(0, 300);
    fetch('/__plix/studio/badge-failed', {
        method: 'POST',
        headers: {'Content-Type': 'application/json'},
        body: JSON.stringify({reason, message}),
        keepalive: true,
    }).catch(() => {});
}

// The Studio's own page has no badge: its document is the Studio.
if (window.top === window && !window.__PLIX_STUDIO__ && !document.documentElement.hasAttribute('data-plix-studio')) {
    Promise.all([import(new URL('plix-ai.js', here).href), import(new URL('origin.js', here).href)]).then(
        ([widget, origin]) => {
            try {
                widget.mount(origin.default);
            } catch (error) {
                report('mount', error);
            }
        },
        (error) => report('import', error));
}
