<?php
// Plix dump loader: php.ini runs it before every request and command (auto_prepend_file). It defines dump() and
// dd() for applications that have none and, while capture is on, hands the run to the recorder beside it
// (dump-recorder.php), which records dumps, PHP errors, uncaught exceptions and the run itself and posts them to
// the Plix application. It never changes what the application does or prints (but for dd(), which shows what the run
// ends on, and dump(), which shows where Plix does not record it and while "show dumps in page" is on).
// Every page pays for what runs here, so while capture is off it asks the extension for the switches (one file
// status) and loads nothing more; with the extension such a run skips this file, whose dump() and dd() the
// extension then defines, and so does a page the extension sets up for recording itself. A site's dev-ensure
// marker costs one more file status. It names no request variable
// ($_SERVER and the like: PHP fills one for every request whose scripts name it) and, at its top level, no variable
// at all (each would be bound to the request's global variables and unbound again), and it defines no constant of
// its own.

if (!function_exists('dump')) {
    function dump(...$vars)
    {
        if (!class_exists('PlixDumpLoader', false)) {
            require __DIR__ . '/dump-recorder.php';
        }
        PlixDumpLoader::dump($vars, false);
        return count($vars) === 1 ? $vars[0] : $vars;
    }
}
if (!function_exists('dd')) {
    function dd(...$vars)
    {
        if (!class_exists('PlixDumpLoader', false)) {
            require __DIR__ . '/dump-recorder.php';
        }
        PlixDumpLoader::dump($vars, true);
        exit(1);
    }
}

// The switches of plix.json: 1 "dumps", 2 "watchViaCLI", which only a command needs too. Without the
// extension the recorder reads the file itself and decides.
if (!function_exists('plix_capture_switches')
    || (plix_capture_switches() | (PHP_SAPI === 'cli' || PHP_SAPI === 'phpdbg' ? 0 : 2)) === 3) {
    // Run twice (a script that includes this file), the run is recorded once. With the extension's settings the
    // extension sets the run up and loads the recorder when it has something to record.
    if (!class_exists('PlixDumpLoader', false) && !(function_exists('plix_capture_start') && plix_capture_start())) {
        require __DIR__ . '/dump-recorder.php';
        PlixDumpLoader::boot();
    }
}

// A page request hands its site to Plix, which starts the site's dev server when auto-start is on for it: once a
// minute at most, told by the site's marker file. The extension looks at the marker as the request starts (a
// request with a fresh marker and capture off runs without this file); without it the recorder looks.
if (function_exists('plix_dev_ensure_due') ? plix_dev_ensure_due() : PHP_SAPI !== 'cli' && PHP_SAPI !== 'phpdbg') {
    if (!class_exists('PlixDumpLoader', false)) {
        require __DIR__ . '/dump-recorder.php';
    }
    PlixDumpLoader::ensureDevServer();
}

// The script the user had in auto_prepend_file before Plix took the setting runs after us, as it did before.
if (is_string(get_cfg_var('plix_auto_prepend_file')) && get_cfg_var('plix_auto_prepend_file') !== ''
    && realpath(get_cfg_var('plix_auto_prepend_file')) !== __FILE__ && is_file(get_cfg_var('plix_auto_prepend_file'))) {
    include_once get_cfg_var('plix_auto_prepend_file');
}
