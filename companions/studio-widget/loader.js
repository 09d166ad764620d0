// Plix Studio's loader, injected into every served page that shows the badge: loads the widget's script from
// beside it and mounts it once, in the top window only. A widget that fails to load or mount is reported to Plix,
// which tells the user once per site that the badge may be interfering with the page.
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

// The Studio's own page mounts the widget full itself: the loader the web server adds to every page, its own among
// them, stands aside there.
const studioPage = document.documentElement.hasAttribute('data-plix-studio');
if (window.top === window && !window.__PLIX_STUDIO__ && !studioPage) {
    import(new URL('plix-ai.js', here).href).then(
        (widget) => {
            try {
                widget.mount();
            } catch (error) {
                report('mount', error);
            }
        },
        (error) => report('import', error));
}
