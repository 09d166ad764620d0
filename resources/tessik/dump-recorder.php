<?php
// The recorder of the Plix dump loader (dump-loader.php beside it), loaded only for a run that is recorded or that
// calls dump(): it records dumps, PHP errors, uncaught exceptions and the run itself and posts them to the Plix
// application as dump batches. It never changes what the application does or prints (but for dd(), which shows what the
// run ends on, and dump(), which shows where Plix does not record it and while "show dumps in page" is on): every
// failure of its own is dropped silently. Neither of the two names $_SERVER: PHP fills it for each request whose
// scripts name it, at a cost a page would pay whenever capture is on. The request's values come from the server's
// parameters (getenv()), and from dump-server.php beside us where a server passes none.

final class PlixDumpLoader
{
    const MAX_DEPTH = 8;
    const MAX_ITEMS = 200;
    const MAX_STRING = 65536;
    const FLUSH_AT = 100;
    const DEV_ENSURE_REFRESH = 60;
    // A run without payloads is posted only from this long on (or with a server error): below it Plix finds
    // nothing to say about it. The extension, which sets most runs up, decides by the same figure.
    const QUIET_RUN_MS = 100;

    private static $config = null;
    private static $requestId = '';
    private static $buffer = [];
    private static $chunk = 0;
    private static $started = 0.0;
    private static $web = true;
    private static $busy = false;
    private static $sitePath = null;
    private static $documentRoot = null;
    private static $fatalSeen = false;
    private static $booted = false;

    // Sets up the recording of this run when capture is on; the loader calls it once, at the run's start. A
    // failure of its own leaves the run unrecorded and the application untouched.
    public static function boot()
    {
        try {
            self::setUp();
        } catch (\Throwable $ignored) {
        }
    }

    // The page request's site is handed to Plix (POST /ai/dev-ensure), which starts the site's dev server when
    // auto-start is on for it, while the Studio is on. The site's marker, <base>/config/tessik/dev-ensure/<md5 of
    // the site>, is touched first: a site is handed over once a minute at most, and the requests in between skip
    // this.
    public static function ensureDevServer()
    {
        try {
            self::handOverSite();
        } catch (\Throwable $ignored) {
        }
    }

    private static function handOverSite()
    {
        $host = getenv('HTTP_HOST');
        if (!is_string($host) || $host === '' || $host[0] === '[') {
            return;
        }
        // As the Studio names its sessions: lower case, no port, no final ".test".
        $host = strtolower(preg_replace('/:\d+$/', '', $host));
        $key = strlen($host) > 5 && substr($host, -5) === '.test' ? substr($host, 0, -5) : $host;
        $folder = self::configFolder();
        if ($key === '' || $folder === null) {
            return;
        }
        // While the Studio is off nothing starts a dev server (the extension, whose settings leave "studio" out, has
        // looked already).
        $config = self::config();
        if (is_array($config) && isset($config['studio']) && !$config['studio']) {
            return;
        }
        $folder .= '/tessik/dev-ensure';
        $marker = $folder . '/' . md5($key);
        $modified = @filemtime($marker);
        $age = is_int($modified) ? time() - $modified : -1;
        if ($age >= 0 && $age < self::DEV_ENSURE_REFRESH) {
            return;
        }
        if (!is_dir($folder)) {
            @mkdir($folder, 0700, true);
        }
        // Without a marker every request would post.
        if (!@touch($marker)) {
            return;
        }
        self::post(json_encode(['site' => $host]), '/ai/dev-ensure');
    }

    // The run that the extension set up goes on here, once it has something to record: the extension has put in
    // the error handler and the shutdown hook already, and asks for the application's bootstrap hook.
    public static function resume($started, array $config, $documentRoot = null, $requestId = null)
    {
        self::$booted = true;
        self::$documentRoot = is_string($documentRoot) ? $documentRoot : null;
        self::$web = PHP_SAPI !== 'cli' && PHP_SAPI !== 'phpdbg';
        $config['capturing'] = !empty($config['dumps']) && (self::$web || !empty($config['watchViaCLI']));
        self::$config = $config;
        self::$started = (float) $started;
        // The extension named the run as it started, and told the page so.
        self::$requestId = is_string($requestId) && $requestId !== '' ? $requestId : bin2hex(random_bytes(10));
    }

    // The application's bootstrap, wrapped so that its queries are recorded (the start asks for it).
    public static function watchApplication()
    {
        try {
            self::injectIntoApplication();
        } catch (\Throwable $ignored) {
        }
    }

    private static function setUp()
    {
        self::$booted = true;
        $config = self::readConfig();
        if ($config === null) {
            return;
        }
        self::$web = PHP_SAPI !== 'cli' && PHP_SAPI !== 'phpdbg';
        $capturing = !empty($config['dumps']) && (self::$web || !empty($config['watchViaCLI']));
        $config['capturing'] = $capturing;
        self::$config = $config;
        if (!$capturing) {
            return;
        }
        // The loader runs first in the run: its start is the run's.
        self::$started = microtime(true);
        self::$requestId = bin2hex(random_bytes(10));
        // The page learns which run it was (its navigation timing reads the header), so that Plix can match the
        // page's report with the fatal error this run reports. Added beside any the application sends.
        if (self::$web && !headers_sent()) {
            header('Server-Timing: plix-request;desc="' . self::$requestId . '"', false);
        }
        if (self::watching('watchLogs')) {
            set_error_handler([self::class, 'onError']);
        }
        register_shutdown_function([self::class, 'onShutdown']);
        self::injectIntoApplication();
    }

    // plix.json beside the php.ini: <base>/config/php/<digits>/php.ini and <base>/config/plix.json. The extension
    // keeps the settings read here from one change of the file to the next, so that a run decodes no JSON.
    private static function readConfig()
    {
        if (function_exists('plix_capture_settings')) {
            $config = plix_capture_settings();
            if (is_array($config)) {
                return $config;
            }
        }
        $folder = self::configFolder();
        if ($folder === null) {
            return null;
        }
        $text = @file_get_contents($folder . '/plix.json');
        if (!is_string($text)) {
            return null;
        }
        $config = json_decode($text, true);
        return is_array($config) ? $config : null;
    }

    // <base>/config, which holds php/<digits>/php.ini; the debug pool reads <base>/config/php/<digits>/debug/debug.ini.
    private static function configFolder()
    {
        $ini = php_ini_loaded_file();
        if (!is_string($ini) || $ini === '') {
            return null;
        }
        return preg_match('~^(.*)/php/\d+(?:/[^/]+)*/[^/]+$~', $ini, $m) ? $m[1] : dirname($ini, 3);
    }

    private static function watching($key)
    {
        return !isset(self::$config[$key]) || self::$config[$key] !== false;
    }

    // dump() in a run that is not recorded: the settings are read when it first needs them.
    private static function config()
    {
        if (!self::$booted) {
            self::$booted = true;
            self::$web = PHP_SAPI !== 'cli' && PHP_SAPI !== 'phpdbg';
            $config = self::readConfig();
            if ($config !== null) {
                $config['capturing'] = false;
            }
            self::$config = $config;
        }
        return self::$config;
    }

    public static function capturing()
    {
        return self::$config !== null && !empty(self::$config['capturing']);
    }

    // The site router (server.php) knows the site only after we ran: it calls this once it has set the
    // document root, before it runs the site's script.
    public static function siteChosen($documentRoot = null)
    {
        if (!self::capturing()) {
            return;
        }
        self::$documentRoot = is_string($documentRoot) ? $documentRoot : null;
        self::$sitePath = null;
        self::injectIntoApplication();
    }

    // A framework application returned by bootstrap/app.php is handed to us through the extension, so that
    // its executed queries can be recorded once it has booted.
    private static function injectIntoApplication()
    {
        if (!function_exists('plix_inject_cb') || !self::watching('watchQueries')) {
            return;
        }
        $root = self::projectFolder();
        if ($root === null || !is_file($root . '/bootstrap/app.php')) {
            return;
        }
        plix_inject_cb($root . '/bootstrap/app.php', static function ($app) {
            try {
                if (is_object($app) && method_exists($app, 'booted')) {
                    $app->booted(static function () use ($app) {
                        PlixDumpLoader::listenToQueries($app);
                    });
                }
            } catch (\Throwable $ignored) {
            }
            return $app;
        });
    }

    public static function listenToQueries($app)
    {
        try {
            if (!method_exists($app, 'make')) {
                return;
            }
            $db = $app->make('db');
            if (!is_object($db) || !method_exists($db, 'listen')) {
                return;
            }
            $db->listen(static function ($query) {
                PlixDumpLoader::recordQuery($query);
            });
        } catch (\Throwable $ignored) {
        }
    }

    public static function recordQuery($query)
    {
        if (!self::capturing() || !is_object($query)) {
            return;
        }
        $data = [
            'sql' => isset($query->sql) && is_string($query->sql) ? $query->sql : '',
            'bindings' => isset($query->bindings) && is_array($query->bindings) ? self::normalize($query->bindings, 1) : [],
            'time' => isset($query->time) && is_numeric($query->time) ? (float) $query->time : 0.0,
            'connection_name' => isset($query->connectionName) && is_string($query->connectionName) ? $query->connectionName : '',
        ];
        self::record('executed_query', 'query', $data, self::queryOrigin());
    }

    // The folder of the project: the document root without its public/ folder, or the command's folder.
    private static function projectFolder()
    {
        if (self::$web) {
            $root = self::$documentRoot !== null ? self::$documentRoot : self::serverValue('DOCUMENT_ROOT');
            $root = $root === null ? '' : rtrim($root, '/');
            if ($root === '' || !is_dir($root)) {
                return null;
            }
            return basename($root) === 'public' ? dirname($root) : $root;
        }
        $cwd = getcwd();
        return is_string($cwd) ? $cwd : null;
    }

    public static function dump(array $values, $die)
    {
        $recorded = self::capturing() && self::watching('watchDumps');
        if ($recorded) {
            $frame = self::callerFrame();
            $location = $frame === null ? '' : $frame['file'] . ':' . (isset($frame['line']) ? $frame['line'] : 0);
            $names = self::variableNames($frame, count($values));
            foreach (array_values($values) as $index => $value) {
                // "cli_content" is the dump as a terminal shows it, form-encoded as dump payloads carry it; "value"
                // is the value itself. The copy is made once for both.
                $normal = self::normalize($value, 0);
                $data = ['type' => gettype($value), 'cli_content' => urlencode(self::renderNormal($normal)), 'value' => $normal];
                if (isset($names[$index])) {
                    $data['variable_name'] = $names[$index];
                }
                if ($die) {
                    $data['dd'] = true;
                }
                self::record('dump', 'dump', $data, $location);
            }
        }
        // dd() shows what the run ends on in the page or terminal whatever the settings; dump() does when Plix does
        // not record it (capture off, a command not watched), and when asked to beside the recording.
        // A run not set up as it started learns here whether it is a page (the settings are read with that).
        $config = self::config();
        if ($die || !$recorded || ($config !== null && !empty($config['showDumpsInPage']))) {
            foreach ($values as $value) {
                $text = self::render($value);
                echo self::$web ? '<pre class="plix-dump">' . htmlspecialchars($text, ENT_QUOTES | ENT_SUBSTITUTE) . "</pre>\n" : $text . "\n";
            }
        }
    }

    public static function onError($errno, $message, $file = '', $line = 0)
    {
        if (!self::$busy && (error_reporting() & $errno)) {
            self::record('log', 'log', [
                'level' => self::levelOf($errno),
                'message' => (string) $message,
                'context' => ['file' => (string) $file, 'line' => (int) $line],
            ], $file . ':' . $line);
        }
        // The standard handling goes on as without us.
        return false;
    }

    private static function levelOf($errno)
    {
        switch ($errno) {
            case E_WARNING:
            case E_USER_WARNING:
            case E_CORE_WARNING:
            case E_COMPILE_WARNING:
                return 'warning';
            case E_NOTICE:
            case E_USER_NOTICE:
                return 'notice';
            case E_DEPRECATED:
            case E_USER_DEPRECATED:
                return 'info';
            default:
                return 'error';
        }
    }

    public static function onShutdown()
    {
        // Runs again after every shutdown function the application registered, so their dumps come along.
        register_shutdown_function([self::class, 'finish']);
    }

    public static function finish()
    {
        if (!self::capturing()) {
            return;
        }
        $error = error_get_last();
        if (!self::$fatalSeen && is_array($error) && in_array($error['type'], [E_ERROR, E_PARSE, E_CORE_ERROR, E_COMPILE_ERROR, E_USER_ERROR], true)) {
            self::$fatalSeen = true;
            self::recordFatal($error);
        }
        // A run that recorded nothing and went well tells Plix nothing, so it costs Plix nothing: it is not posted.
        // A run that sent a chunk already, ended in a server error or took long still closes its unit there.
        if (!self::$buffer && self::$chunk === 0 && !self::remarkable()) {
            return;
        }
        self::flush(true);
    }

    // A server error or a run slower than any request Plix would not call slow.
    private static function remarkable()
    {
        if (self::$web) {
            $status = http_response_code();
            if (is_int($status) && $status >= 500) {
                return true;
            }
        }
        return (microtime(true) - self::$started) * 1000 >= self::QUIET_RUN_MS;
    }

    // "Uncaught Class: message in file:line" is an uncaught exception; anything else a fatal error.
    private static function recordFatal(array $error)
    {
        $message = (string) $error['message'];
        // As PHP names it when it prints it; Plix shows the page's fatal error from this alone.
        $context = ['file' => (string) $error['file'], 'line' => (int) $error['line'],
            'fatal' => $error['type'] === E_PARSE ? 'Parse error' : 'Fatal error'];
        if (preg_match('/^Uncaught ([\\\\\w]+)(?:: (.*?))? in (.+?):(\d+)(?:\n|$)/s', $message, $m)) {
            $context['exception'] = ['class' => $m[1], 'message' => isset($m[2]) ? $m[2] : '', 'file' => $m[3], 'line' => (int) $m[4]];
            $stack = strpos($message, "\nStack trace:\n");
            if ($stack !== false) {
                $context['exception']['trace'] = self::cut(substr($message, $stack + 14));
            }
        }
        self::record('log', 'log', ['level' => 'error', 'message' => self::cut($message), 'context' => $context],
            $error['file'] . ':' . $error['line']);
    }

    private static function record($type, $name, array $data, $location)
    {
        if (self::$busy) {
            return;
        }
        self::$busy = true;
        try {
            $payload = [
                'payload_type' => $type,
                'payload_name' => $name,
                'request_id' => self::$requestId,
                'site_path' => self::sitePath(),
                // UTC; the insights report prints it followed by "UTC".
                'date' => gmdate('Y-m-d H:i:s'),
                'location' => (string) $location,
                'data' => $data,
            ];
            $text = json_encode($payload, JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE | JSON_INVALID_UTF8_SUBSTITUTE | JSON_PARTIAL_OUTPUT_ON_ERROR);
            if (is_string($text)) {
                self::$buffer[] = $text;
            }
            // A command shows its dumps as they happen; a page sends them at its end or in chunks.
            if (!self::$web || count(self::$buffer) >= self::FLUSH_AT) {
                self::flush(false);
            }
        } catch (\Throwable $ignored) {
        } finally {
            self::$busy = false;
        }
    }

    // One value of the request as the web server passed it; none when it passed none.
    private static function serverValue($name)
    {
        $value = getenv($name);
        if (is_string($value)) {
            return $value;
        }
        // A server whose parameters getenv() does not see (PHP's own development server).
        if (!function_exists('plix_server_values')) {
            require __DIR__ . '/dump-server.php';
        }
        $server = plix_server_values();
        return isset($server[$name]) && is_scalar($server[$name]) ? (string) $server[$name] : null;
    }

    private static function sitePath()
    {
        if (self::$sitePath === null || self::$sitePath === '') {
            $folder = self::projectFolder();
            self::$sitePath = $folder === null ? '' : $folder;
        }
        return self::$sitePath;
    }

    private static function envelope($final)
    {
        $envelope = ['sapi' => PHP_SAPI];
        $command = self::$web ? null : self::consoleCommand();
        // A plain PHP script sends no kind: the application counts a command-line run without one as "cli".
        if (self::$web) {
            $envelope['kind'] = 'web';
        } elseif ($command !== null) {
            $envelope['kind'] = 'command';
        }
        $envelope += [
            'final' => $final,
            'chunk' => ++self::$chunk,
            'pid' => getmypid(),
            'site_path' => self::sitePath(),
            'memory_peak' => memory_get_peak_usage(true),
            'memory_limit' => self::bytes(ini_get('memory_limit')),
            'xdebug' => extension_loaded('xdebug'),
            'duration_ms' => round((microtime(true) - self::$started) * 1000, 3),
        ];
        if (self::$web) {
            $method = self::serverValue('REQUEST_METHOD');
            $uri = self::serverValue('REQUEST_URI');
            $host = self::serverValue('HTTP_HOST');
            $envelope['method'] = $method !== null ? $method : 'GET';
            $envelope['uri'] = $uri !== null ? $uri : '/';
            $envelope['host'] = $host !== null ? $host : '';
            $status = http_response_code();
            if (is_int($status)) {
                $envelope['status'] = $status;
            }
        } elseif ($command !== null && $command !== '') {
            $envelope['command'] = $command;
        }
        return $envelope;
    }

    // The framework's console ("php tolvane posts:publish --now") names its command by the first argument that
    // is not an option; the application labels the run "tolvane" and that name, and skips the migration, test
    // and queue-worker commands by it. Null when the run is not the framework's console; "" without a command.
    private static function consoleCommand()
    {
        $argv = isset($GLOBALS['argv']) && is_array($GLOBALS['argv']) ? array_values($GLOBALS['argv']) : [];
        if (!$argv || basename((string) $argv[0]) !== 'tolvane') {
            return null;
        }
        foreach (array_slice($argv, 1) as $argument) {
            $argument = (string) $argument;
            if ($argument === '--') {
                continue;
            }
            if ($argument !== '' && $argument[0] !== '-') {
                return $argument;
            }
        }
        return '';
    }

    private static function flush($final)
    {
        if (!$final && !self::$buffer) {
            return;
        }
        $body = json_encode([
            'version' => 1,
            'request_id' => self::$requestId,
            'payloads' => self::$buffer,
            'request' => self::envelope($final),
        ], JSON_UNESCAPED_SLASHES | JSON_INVALID_UTF8_SUBSTITUTE | JSON_PARTIAL_OUTPUT_ON_ERROR);
        self::$buffer = [];
        if (is_string($body)) {
            self::post($body);
        }
    }

    // The reply is awaited so that the batches of a run arrive in order. The extension keeps one connection per
    // process for every post of every run; without it each post takes a fresh connection.
    private static function post($body, $path = '/payloads')
    {
        $port = isset(self::$config['apiPort']) ? (int) self::$config['apiPort'] : 2304;
        if ($port <= 0 || $port > 65535) {
            return;
        }
        if (function_exists('plix_post')) {
            plix_post($port, $path, $body);
            return;
        }
        $socket = @stream_socket_client('tcp://127.0.0.1:' . $port, $errno, $errstr, 0.25);
        if (!is_resource($socket)) {
            return;
        }
        if (!self::ownServer($socket, $port)) {
            @fclose($socket);
            return;
        }
        @stream_set_timeout($socket, 2);
        $head = 'POST ' . $path . " HTTP/1.1\r\nHost: 127.0.0.1:" . $port . "\r\nContent-Type: application/json\r\n"
            . 'Content-Length: ' . strlen($body) . "\r\nConnection: close\r\n\r\n";
        $data = $head . $body;
        for ($written = 0, $size = strlen($data); $written < $size;) {
            $n = @fwrite($socket, substr($data, $written, 1 << 20));
            if ($n === false || $n === 0) {
                break;
            }
            $written += $n;
        }
        @fgets($socket, 128);
        @fclose($socket);
    }

    // Whether the server end of this fresh connection belongs to our own user: another user who took the port
    // first must not read what the application dumps. Without the extension, the kernel's socket table names
    // the owner of every loopback socket; the server end is the one whose local port is ours and whose peer is
    // our end. Asked once per connection: a listener that went away may have been replaced by anyone's.
    private static function ownServer($socket, $port)
    {
        // The extension asks the kernel directly, in microseconds; the socket table costs milliseconds to read.
        if (function_exists('plix_peer_is_own_user')) {
            return plix_peer_is_own_user($socket);
        }
        $local = stream_socket_get_name($socket, false);
        if (!is_string($local) || !preg_match('/:(\d+)$/', $local, $m)) {
            return false;
        }
        $self = function_exists('posix_geteuid') ? posix_geteuid() : self::effectiveUid();
        if ($self === null) {
            return false;
        }
        $table = @file_get_contents('/proc/net/tcp');
        if (!is_string($table)) {
            return false;
        }
        // "  5: 0100007F:0900 0100007F:D2F4 01 … uid …": local and remote address in hexadecimal.
        // The address is printed as the machine reads its bytes in network order: 0100007F on most machines.
        $loopback = sprintf('%08X', unpack('L', pack('N', 0x7F000001))[1]);
        $needle = sprintf(' %s:%04X %s:%04X ', $loopback, $port, $loopback, (int) $m[1]);
        $at = strpos($table, $needle);
        if ($at === false) {
            return false;
        }
        $end = strpos($table, "\n", $at);
        $fields = preg_split('/\s+/', trim(substr($table, $at, $end === false ? null : $end - $at)));
        // local, remote, state, queues, timer, retransmits, uid; state 06 (TIME_WAIT) carries no owner.
        return count($fields) > 6 && $fields[2] !== '06' && (int) $fields[6] === $self;
    }

    private static function effectiveUid()
    {
        $status = @file_get_contents('/proc/self/status');
        return is_string($status) && preg_match('/^Uid:\s+\d+\s+(\d+)/m', $status, $m) ? (int) $m[1] : null;
    }

    // A query is reported by the framework's event dispatcher, deep inside vendor/. Its place is the innermost
    // frame of the application's own code (views compiled into storage/ included); else of a package that
    // called into the framework; else of the entry script; else the frame that called the listener.
    private static function queryOrigin()
    {
        $root = self::sitePath();
        $root = $root === '' ? '' : rtrim($root, '/') . '/';
        $found = ['package' => '', 'entry' => '', 'listener' => ''];
        foreach (debug_backtrace(DEBUG_BACKTRACE_IGNORE_ARGS) as $frame) {
            if (!isset($frame['file']) || self::ours($frame['file'])) {
                continue;
            }
            $file = (string) $frame['file'];
            $place = $file . ':' . (isset($frame['line']) ? $frame['line'] : 0);
            if ($found['listener'] === '') {
                $found['listener'] = $place;
            }
            $inProject = $root !== '' && strncmp($file, $root, strlen($root)) === 0;
            $relative = $inProject ? substr($file, strlen($root)) : '';
            if ($inProject ? strncmp($relative, 'vendor/', 7) === 0 : strpos($file, '/vendor/') !== false) {
                $class = strpos($file, '/vendor/quandor/') === false ? 'package' : 'framework';
            } elseif ($inProject ? in_array($relative, ['public/index.php', 'tolvane', 'server.php'], true)
                : in_array(basename($file), ['index.php', 'tolvane', 'server.php'], true)) {
                $class = 'entry';
            } else {
                return $place;
            }
            if (isset($found[$class]) && $found[$class] === '') {
                $found[$class] = $place;
            }
        }
        foreach ($found as $place) {
            if ($place !== '') {
                return $place;
            }
        }
        return '';
    }

    // The loader's frames and ours are no place in the application.
    private static function ours($file)
    {
        return $file === __FILE__ || $file === __DIR__ . '/dump-loader.php';
    }

    // The first frame outside the loader and us: where the application called dump() or dd().
    private static function callerFrame()
    {
        foreach (debug_backtrace(DEBUG_BACKTRACE_IGNORE_ARGS, 12) as $frame) {
            if (isset($frame['file']) && !self::ours($frame['file'])) {
                return $frame;
            }
        }
        return null;
    }

    // The names of the dumped arguments that are a plain variable or property ($order, $user->name), read from the
    // calling line of the source file, by position; an argument of any other form has none. A line with the call
    // more than once, a call that goes on past its line, a spread or a named argument give no names at all.
    private static function variableNames($frame, $count)
    {
        if ($frame === null || !isset($frame['line'], $frame['function']) || isset($frame['class'])
            || !function_exists('token_get_all')) {
            return [];
        }
        $line = self::sourceLine($frame['file'], (int) $frame['line']);
        if ($line === null) {
            return [];
        }
        $tokens = [];
        foreach (@token_get_all('<?php ' . $line) as $token) {
            if (is_array($token) && in_array($token[0], [T_OPEN_TAG, T_WHITESPACE, T_COMMENT, T_DOC_COMMENT], true)) {
                continue;
            }
            $tokens[] = $token;
        }
        $start = null;
        foreach ($tokens as $at => $token) {
            $before = $at > 0 ? $tokens[$at - 1] : null;
            if (is_array($token) && in_array($token[0], self::tokenIds(['T_STRING', 'T_NAME_FULLY_QUALIFIED']), true)
                && strcasecmp(ltrim($token[1], '\\'), $frame['function']) === 0
                && isset($tokens[$at + 1]) && $tokens[$at + 1] === '('
                && !(is_array($before) && in_array($before[0], self::tokenIds(['T_OBJECT_OPERATOR', 'T_NULLSAFE_OBJECT_OPERATOR', 'T_DOUBLE_COLON', 'T_FUNCTION', 'T_NEW']), true))) {
                if ($start !== null) {
                    return [];
                }
                $start = $at + 2;
            }
        }
        if ($start === null) {
            return [];
        }
        $arguments = [[]];
        $depth = 0;
        for ($at = $start; ; $at++) {
            if (!isset($tokens[$at])) {
                return [];
            }
            $token = $tokens[$at];
            if (in_array($token, ['(', '[', '{'], true) || (is_array($token) && in_array($token[0], [T_CURLY_OPEN, T_DOLLAR_OPEN_CURLY_BRACES], true))) {
                $depth++;
            } elseif (in_array($token, [')', ']', '}'], true)) {
                if ($depth === 0) {
                    break;
                }
                $depth--;
            } elseif ($token === ',' && $depth === 0) {
                $arguments[] = [];
                continue;
            }
            $arguments[count($arguments) - 1][] = $token;
        }
        if ($arguments[count($arguments) - 1] === []) {
            array_pop($arguments);
        }
        if (count($arguments) !== $count) {
            return [];
        }
        $names = [];
        foreach ($arguments as $index => $argument) {
            if (isset($argument[0]) && ($argument[0] === ':' || (is_array($argument[0]) && $argument[0][0] === T_ELLIPSIS))
                || (isset($argument[1]) && $argument[1] === ':')) {
                return [];
            }
            $name = self::plainVariable($argument);
            if ($name !== null) {
                $names[$index] = $name;
            }
        }
        return $names;
    }

    // The token numbers of the names this PHP knows (PHP 7 has no nullsafe operator and no qualified-name token).
    private static function tokenIds(array $names)
    {
        $ids = [];
        foreach ($names as $name) {
            if (defined($name)) {
                $ids[] = constant($name);
            }
        }
        return $ids;
    }

    // "order" for $order, "user->name" for $user->name or $user?->name; none for anything else.
    private static function plainVariable(array $tokens)
    {
        if (!isset($tokens[0]) || !is_array($tokens[0]) || $tokens[0][0] !== T_VARIABLE) {
            return null;
        }
        $name = substr($tokens[0][1], 1);
        for ($at = 1; $at < count($tokens); $at += 2) {
            $arrow = $tokens[$at];
            $property = isset($tokens[$at + 1]) ? $tokens[$at + 1] : null;
            if (!is_array($arrow) || !in_array($arrow[0], self::tokenIds(['T_OBJECT_OPERATOR', 'T_NULLSAFE_OBJECT_OPERATOR']), true)
                || !is_array($property) || $property[0] !== T_STRING) {
                return null;
            }
            $name .= '->' . $property[1];
        }
        return $name;
    }

    // The line of the file, at most 4 KiB of it; none when the file cannot be read or is shorter.
    private static function sourceLine($file, $number)
    {
        if ($number < 1 || !is_file($file)) {
            return null;
        }
        $handle = @fopen($file, 'rb');
        if ($handle === false) {
            return null;
        }
        $text = null;
        for ($at = 1; ($read = fgets($handle, 4097)) !== false; $at++) {
            if ($at === $number) {
                $text = $read;
                break;
            }
            // A line longer than the piece read continues in the next read, which must not count as a line.
            while (substr($read, -1) !== "\n" && ($read = fgets($handle, 4097)) !== false) {
            }
            if ($read === false) {
                break;
            }
        }
        fclose($handle);
        return $text;
    }

    private static function bytes($value)
    {
        $value = trim((string) $value);
        if ($value === '' || $value === '-1') {
            return -1;
        }
        $number = (int) $value;
        switch (strtolower(substr($value, -1))) {
            case 'g':
                return $number * 1073741824;
            case 'm':
                return $number * 1048576;
            case 'k':
                return $number * 1024;
        }
        return $number;
    }

    private static function cut($text)
    {
        return strlen($text) > self::MAX_STRING ? substr($text, 0, self::MAX_STRING) . '…' : $text;
    }

    // A JSON-safe copy of a value: bounded depth, items and string length; objects by their public fields.
    private static function normalize($value, $depth)
    {
        if (is_string($value)) {
            return self::cut($value);
        }
        if ($value === null || is_bool($value) || is_int($value)) {
            return $value;
        }
        if (is_float($value)) {
            return is_finite($value) ? $value : (string) $value;
        }
        if (is_resource($value)) {
            return 'resource(' . get_resource_type($value) . ')';
        }
        if ($depth >= self::MAX_DEPTH) {
            return is_object($value) ? get_class($value) . ' {…}' : '[…]';
        }
        $items = is_object($value) ? ($value instanceof \Closure ? [] : get_object_vars($value)) : $value;
        if (!is_array($items)) {
            return gettype($value);
        }
        $out = [];
        $count = 0;
        foreach ($items as $key => $item) {
            if (++$count > self::MAX_ITEMS) {
                $out['…'] = (count($items) - self::MAX_ITEMS) . ' more';
                break;
            }
            $out[$key] = self::normalize($item, $depth + 1);
        }
        return is_object($value) ? ['class' => get_class($value), 'properties' => $out] : $out;
    }

    private static function render($value)
    {
        return self::renderNormal(self::normalize($value, 0));
    }

    private static function renderNormal($normal)
    {
        $text = print_r($normal, true);
        return self::cut(is_string($text) ? $text : '');
    }
}
