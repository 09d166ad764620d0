<?php
// The start of a recorded run, for the dump loader while the extension keeps the settings: it puts in the error
// handler and the shutdown hook and wraps a framework's bootstrap, and loads the recorder (dump-recorder.php) only
// once the run has something to record: a dump, a PHP error, a fatal end, a server error or a slow run. A run that
// records nothing costs a page no more than this small file. Like the loader it names no request variable.

final class PlixDumpStart
{
    // A run without payloads is posted only from this long on (or with a server error): below it Plix finds
    // nothing to say about it.
    const QUIET_RUN_MS = 100;

    public static $started = 0.0;
    // The settings the run started with; null until a run is set up here.
    public static $settings = null;
    // The document root the site router chose, for a recorder loaded later.
    public static $documentRoot = null;

    public static function boot()
    {
        try {
            self::setUp();
        } catch (\Throwable $ignored) {
        }
    }

    private static function setUp()
    {
        $settings = plix_capture_settings();
        if (!is_array($settings)) {
            // The settings hold what only the recorder reads: it sets the run up itself.
            require __DIR__ . '/dump-recorder.php';
            PlixDumpLoader::boot();
            return;
        }
        self::$started = microtime(true);
        self::$settings = $settings;
        if (!isset($settings['watchLogs']) || $settings['watchLogs'] !== false) {
            set_error_handler([self::class, 'onError']);
        }
        register_shutdown_function([self::class, 'onShutdown']);
        if (self::isApplication(self::serverValue('DOCUMENT_ROOT'))) {
            self::recorder();
            PlixDumpLoader::watchApplication();
        }
    }

    // The loaded recorder, set up for this run.
    private static function recorder()
    {
        if (!class_exists('PlixDumpLoader', false)) {
            require __DIR__ . '/dump-recorder.php';
        }
    }

    // Whether the project is a framework application (bootstrap/app.php), whose queries the recorder records by
    // wrapping its bootstrap.
    private static function isApplication($documentRoot)
    {
        $settings = self::$settings;
        if (!function_exists('plix_inject_cb') || (isset($settings['watchQueries']) && $settings['watchQueries'] === false)) {
            return false;
        }
        if (PHP_SAPI !== 'cli' && PHP_SAPI !== 'phpdbg') {
            $root = is_string($documentRoot) ? rtrim($documentRoot, '/') : '';
            $root = basename($root) === 'public' ? dirname($root) : $root;
        } else {
            $root = getcwd();
        }
        return is_string($root) && $root !== '' && is_file($root . '/bootstrap/app.php');
    }

    // The site router knows the site only after the loader ran.
    public static function siteChosen($documentRoot)
    {
        self::$documentRoot = is_string($documentRoot) ? $documentRoot : null;
        try {
            if (!class_exists('PlixDumpLoader', false) && !self::isApplication($documentRoot)) {
                return;
            }
            self::recorder();
            PlixDumpLoader::siteChosen($documentRoot);
        } catch (\Throwable $ignored) {
        }
    }

    public static function onError($errno, $message, $file = '', $line = 0)
    {
        if (!(error_reporting() & $errno)) {
            return false;
        }
        try {
            self::recorder();
        } catch (\Throwable $ignored) {
            return false;
        }
        return PlixDumpLoader::onError($errno, $message, $file, $line);
    }

    public static function onShutdown()
    {
        // Runs again after every shutdown function the application registered, so their dumps come along.
        register_shutdown_function([self::class, 'finish']);
    }

    public static function finish()
    {
        try {
            if (!class_exists('PlixDumpLoader', false)) {
                $error = error_get_last();
                $fatal = is_array($error) && in_array($error['type'], [E_ERROR, E_PARSE, E_CORE_ERROR, E_COMPILE_ERROR, E_USER_ERROR], true);
                if (!$fatal && !self::remarkable(self::$started, PHP_SAPI !== 'cli' && PHP_SAPI !== 'phpdbg')) {
                    return;
                }
                self::recorder();
            }
            PlixDumpLoader::finish();
        } catch (\Throwable $ignored) {
        }
    }

    // A server error or a run slower than any request Plix would not call slow.
    public static function remarkable($started, $web)
    {
        if ($web) {
            $status = http_response_code();
            if (is_int($status) && $status >= 500) {
                return true;
            }
        }
        return (microtime(true) - $started) * 1000 >= self::QUIET_RUN_MS;
    }

    private static function serverValue($name)
    {
        $value = getenv($name);
        return is_string($value) ? $value : null;
    }
}
