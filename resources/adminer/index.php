<?php
// The front of the web database manager at database.plix.<tld>: Debian's Adminer, which signs in only with a
// one-time token made by Plix. Plix keeps the connection of each token in a file of its own in the base folder
// (the user's alone) and hands the browser nothing but the token; this file takes the token, removes its file (so
// it works once) and gives Adminer the connection it names. A login typed into a form, posted by another page or
// replayed is refused, whatever password it carries.

const PLIX_ADMINER_SCRIPT = '/usr/share/adminer/adminer.php';
// A token is made for a browser opening it at once.
const PLIX_ADMINER_TOKEN_LIFETIME = 120;

// The connection the token names, or null when there is none: a token that is malformed, used, expired or never
// made. The rename claims the file, so of two requests with one token only one gets it.
function plix_adminer_redeem($token)
{
    if (!is_string($token) || !preg_match('~^[A-Za-z0-9_-]{43}$~', $token)) {
        return null;
    }
    $home = isset($_SERVER['PLIX_HOME_PATH']) ? (string) $_SERVER['PLIX_HOME_PATH'] : '';
    if ($home === '') {
        return null;
    }
    $file = rtrim($home, '/') . '/adminer/tokens/' . hash('sha256', $token) . '.json';
    $claimed = $file . '.' . bin2hex(random_bytes(8)) . '.claimed';
    if (!@rename($file, $claimed)) {
        return null;
    }
    $modified = @filemtime($claimed);
    $text = @file_get_contents($claimed, false, null, 0, 65536);
    @unlink($claimed);
    if ($modified === false || $text === false || abs(time() - $modified) > PLIX_ADMINER_TOKEN_LIFETIME) {
        return null;
    }
    $record = json_decode($text, true);
    if (!is_array($record)) {
        return null;
    }
    $login = array();
    foreach (array('driver', 'server', 'username', 'password', 'db') as $key) {
        $login[$key] = isset($record[$key]) && is_string($record[$key]) ? $record[$key] : '';
    }
    return $login['driver'] !== '' && $login['server'] !== '' ? $login : null;
}

// This process's effective user, as the kernel knows it.
function plix_adminer_euid()
{
    if (function_exists('posix_geteuid')) {
        return posix_geteuid();
    }
    $status = @file_get_contents('/proc/self/status');
    return is_string($status) && preg_match('~^Uid:\s+\d+\s+(\d+)~m', $status, $m) ? (int) $m[1] : -1;
}

// Ends the request with a page saying why the manager does not connect; nothing has reached the server.
function plix_adminer_refuse($text)
{
    if (!headers_sent()) {
        http_response_code(403);
        header('Content-Type: text/html; charset=utf-8');
    }
    echo "<!DOCTYPE html>\n<title>Adminer did not connect</title>\n<h1>Adminer did not connect</h1>\n",
        '<p class="plix-refused">', htmlspecialchars($text, ENT_QUOTES, 'UTF-8'), "</p>\n";
    exit;
}

// The addresses a client library tries for the host (both loopback addresses for "localhost"), 16 bytes each
// (IPv4 as ::ffff:a.b.c.d).
function plix_adminer_addresses($host)
{
    $host = trim($host, '[]');
    if ($host === 'localhost') {
        $names = array('127.0.0.1', '::1');
    } elseif (filter_var($host, FILTER_VALIDATE_IP)) {
        $names = array($host);
    } else {
        $names = gethostbynamel($host) ?: array();
    }
    $addresses = array();
    foreach ($names as $name) {
        $packed = @inet_pton($name);
        if ($packed !== false) {
            $addresses[] = strlen($packed) === 4 ? str_repeat("\0", 10) . "\xff\xff" . $packed : $packed;
        }
    }
    return $addresses;
}

// Whether the address is one of this machine's, where another account could listen: loopback, or one a socket
// can be bound to here.
function plix_adminer_is_local($address)
{
    if (substr($address, 0, 12) === str_repeat("\0", 10) . "\xff\xff") {
        if (ord($address[12]) === 127) {
            return true;
        }
        $text = inet_ntop(substr($address, 12));
    } else {
        // ::1 too: a machine without it has nothing there that anyone could listen on.
        $text = '[' . inet_ntop($address) . ']';
    }
    $socket = @stream_socket_server("udp://$text:0", $errno, $error, STREAM_SERVER_BIND);
    if ($socket === false) {
        return false;
    }
    fclose($socket);
    return true;
}

// The owners of the TCP listeners on the port that a connection to the address could reach: one bound to that
// address or to a wildcard of either family (the kernel's tables, /proc/net/tcp and tcp6).
function plix_adminer_listener_owners($address, $port)
{
    $v4 = substr($address, 0, 12) === str_repeat("\0", 10) . "\xff\xff";
    $owners = array();
    foreach (array('/proc/net/tcp' => 4, '/proc/net/tcp6' => 16) as $table => $size) {
        $lines = @file($table, FILE_IGNORE_NEW_LINES | FILE_SKIP_EMPTY_LINES);
        if ($lines === false) {
            continue;
        }
        array_shift($lines);
        foreach ($lines as $line) {
            $fields = preg_split('~\s+~', trim($line));
            // st 0A: listening.
            if (count($fields) < 8 || $fields[3] !== '0A') {
                continue;
            }
            list($hex, $portHex) = explode(':', $fields[1]);
            if (hexdec($portHex) !== $port) {
                continue;
            }
            // The kernel prints each 32-bit word of the address in the machine's byte order.
            $bound = '';
            foreach (str_split($hex, 8) as $word) {
                $bound .= pack('L', hexdec($word));
            }
            if ($size === 4) {
                $bound = str_repeat("\0", 10) . "\xff\xff" . $bound;
            }
            $any = $bound === str_repeat("\0", 10) . "\xff\xff\0\0\0\0" || $bound === str_repeat("\0", 16);
            // [::] takes IPv4 connections too, unless it is IPv6-only (which this table does not say).
            if ($bound === $address || ($any && ($size === 16 || $v4))) {
                $owners[] = (int) $fields[7];
            }
        }
    }
    return $owners;
}

// Why a connection to host:port over TCP must not be made, or null: every local address the client may try has
// a listener of this user's there, and none of another account's.
function plix_adminer_tcp_refusal($host, $port)
{
    $where = "$host:$port";
    $addresses = plix_adminer_addresses($host);
    if (!$addresses) {
        return "Not sending the password to $where: the name does not resolve.";
    }
    $me = plix_adminer_euid();
    $unheld = false;
    foreach ($addresses as $address) {
        if (!plix_adminer_is_local($address)) {
            continue;
        }
        $owners = plix_adminer_listener_owners($address, $port);
        foreach ($owners as $owner) {
            if ($owner !== $me) {
                return "Not sending the password to $where: the server listening there belongs to another account.";
            }
        }
        // Another account could take an address nobody holds between this check and the connection.
        $unheld = $unheld || !$owners;
    }
    return $unheld ? "Not sending the password to $where: no server is listening there. Start it, then open the database again from Plix." : null;
}

// The server a Unix socket names, reached through the working folder once that folder is checked to be the
// user's alone ("/proc/self/cwd/<name>": no socket address is too long for it, and the folder checked is the one
// connected through). The request's working folder is put back when it ends.
function plix_adminer_socket_folder($folder)
{
    static $original = null;
    if ($original === null) {
        $original = getcwd();
        register_shutdown_function(function () use (&$original) {
            if (is_string($original)) {
                @chdir($original);
            }
        });
    }
    $info = @chdir($folder) ? @stat('.') : false;
    if ($info === false || $info['uid'] !== plix_adminer_euid() || ($info['mode'] & 077) !== 0) {
        plix_adminer_refuse("Not sending the password to the server in $folder: that folder is not this user's alone.");
    }
    return '/proc/self/cwd';
}

// The server Adminer connects to for the driver's server text: a socket in a folder of the user's alone, or a
// TCP address whose listeners are the user's; every other request ends with a page saying why.
function plix_adminer_checked_server($driver, $server)
{
    $server = (string) $server;
    if ($driver === 'sqlite' || $driver === 'sqlite2') {
        return $server;
    }
    $parts = explode(':', $server, 2);
    $host = $parts[0];
    $rest = isset($parts[1]) ? $parts[1] : '';
    if ($driver === 'server') {
        // MySQL's "localhost" is a socket: the one named after the colon, else the library's default.
        if ($rest !== '' && !ctype_digit($rest)) {
            return 'localhost:' . plix_adminer_socket_folder(dirname($rest)) . '/' . basename($rest);
        }
        if ($host === '' || $host === 'localhost') {
            plix_adminer_refuse('Not sending the password to the default MySQL socket: open the database again from Plix.');
        }
        $port = $rest === '' ? 3306 : (int) $rest;
    } elseif ($driver === 'pgsql') {
        if (substr($host, 0, 1) === '/') {
            return plix_adminer_socket_folder($host) . ($rest === '' ? '' : ':' . $rest);
        }
        if ($host === '') {
            plix_adminer_refuse('Not sending the password to the default PostgreSQL socket: open the database again from Plix.');
        }
        $port = $rest === '' ? 5432 : (int) $rest;
    } elseif ($driver === 'mongo') {
        $port = $rest === '' ? 27017 : (int) $rest;
    } else {
        plix_adminer_refuse('Plix opens MySQL, MariaDB, PostgreSQL, MongoDB and SQLite databases only.');
    }
    if ($port < 1 || $port > 65535) {
        plix_adminer_refuse("Not connecting to $server: that is not a port.");
    }
    $refusal = plix_adminer_tcp_refusal($host, $port);
    if ($refusal !== null) {
        plix_adminer_refuse($refusal);
    }
    return $server;
}

if (!is_file(PLIX_ADMINER_SCRIPT)) {
    http_response_code(503);
    header('Content-Type: text/html; charset=utf-8');
    echo "<!DOCTYPE html>\n<title>Adminer is not installed</title>\n<h1>Adminer is not installed</h1>\n",
        "<p>The database manager of Plix is Debian's Adminer: install it with <code>sudo apt install adminer</code> ",
        "and open the database again from Plix.</p>\n";
    exit;
}

function adminer_object()
{
    // Adminer has started its session: the sign-in a token makes is kept there, as Adminer keeps its own.
    $GLOBALS['plix_adminer_refused'] = false;
    $posted = isset($_POST['plix_token']) ? $_POST['plix_token'] : null;
    unset($_POST['plix_token'], $_POST['auth']);
    if ($posted !== null) {
        $login = plix_adminer_redeem($posted);
        if ($login === null) {
            $GLOBALS['plix_adminer_refused'] = true;
        } else {
            // Adminer's own sign-in then stores the password (encrypted with its key cookie) and redirects.
            $_POST['auth'] = $login;
            $_SESSION['plix_signed_in'][$login['driver']][$login['server']][$login['username']] = true;
        }
    }

    class PlixAdminer extends Adminer
    {
        // Only a connection a token signed in: whatever else reaches Adminer with a password is refused.
        function login($login, $password)
        {
            $signed = isset($_SESSION['plix_signed_in'][DRIVER][SERVER][$login]) && $_SESSION['plix_signed_in'][DRIVER][SERVER][$login] === true;
            return $signed ? true : 'Sign in from Plix: open the database from the Plix menu or a database service.';
        }

        // No form to type a login into: signing in is Plix's.
        function loginForm()
        {
            $text = $GLOBALS['plix_adminer_refused']
                ? 'This sign-in was used already or has expired. Open the database again from Plix: each sign-in works once.'
                : 'Open the database from the Plix menu or a database service ("Adminer: Open"): Plix signs you in.';
            echo '<p class="plix-sign-in">' . h($text) . "</p>\n";
        }

        // The failed sign-ins Adminer counts lock out a whole address; here every sign-in comes from a token, so
        // they count per session and no one else's attempts can lock the user out.
        function bruteForceKey()
        {
            return 'session-' . hash('sha256', session_id());
        }

        // Every connection Adminer makes takes these: only to a socket in a folder of the user's alone or to a
        // listener of the user's, checked each time.
        function credentials()
        {
            return array(plix_adminer_checked_server(DRIVER, SERVER), $_GET['username'], get_password());
        }

        // A permanent login would outlive the token in a cookie.
        function permanentLogin($create = false)
        {
            return '';
        }
    }

    return new PlixAdminer();
}

// Adminer's page would ask adminer.org for its newest version on every visit; the version is the package's.
$_COOKIE['adminer_version'] = '0';

include PLIX_ADMINER_SCRIPT;
