<?php
// Runs the cloud CLI's deploy for Plix: every question of the tool is posted to the prompt bridge ("/cli-prompt")
// and waits for its answer, and the tool's end is reported to "/cli-exit". The archive, the bridge's address and
// the run's session come from PLIX_CLOUD_PHAR, PLIX_BRIDGE_URL and PLIX_BRIDGE_SESSION; the only argument is "ship".
declare(strict_types=1);

const ANSWER_WAIT = 905;  // the bridge gives up after 900 s and answers cancelled

function runnerFail(string $message, int $code = 1): never
{
    fwrite(STDERR, "plix-cloud-runner: {$message}\n");
    exit($code);
}

if (PHP_VERSION_ID < 80200) {
    runnerFail('PHP 8.2 or newer is needed, this is ' . PHP_VERSION);
}
if (($argv[1] ?? '') !== 'ship' || count($argv) !== 2) {
    runnerFail('usage: plix-cloud-runner.php ship', 64);
}
$phar = (string) getenv('PLIX_CLOUD_PHAR');
$bridge = rtrim((string) getenv('PLIX_BRIDGE_URL'), '/');
$session = (string) getenv('PLIX_BRIDGE_SESSION');
if ($phar === '' || !is_file($phar)) {
    runnerFail('PLIX_CLOUD_PHAR does not name the cloud CLI archive');
}
if ($session === '') {
    runnerFail('PLIX_BRIDGE_SESSION is empty');
}
// The bridge is Plix's own internal API on this machine, nothing else.
if (!preg_match('#^http://127\.0\.0\.1:(\d{1,5})$#', $bridge, $match) || (int) $match[1] < 1 || (int) $match[1] > 65535) {
    runnerFail('PLIX_BRIDGE_URL must be http://127.0.0.1:<port>');
}
$bridgePort = (int) $match[1];

// Whether the server end of this fresh connection belongs to this user: another account that took the port while
// Plix was not running must neither read the questions nor answer them. Asked of the connection the request goes
// on, so a listener that went away between a look and the connection gets nothing either.
function bridgeIsOwnUser($socket, int $port): bool
{
    if (function_exists('plix_peer_is_own_user')) {
        return plix_peer_is_own_user($socket);
    }
    $local = stream_socket_get_name($socket, false);
    if (!is_string($local) || !preg_match('/^127\.0\.0\.1:(\d+)$/', $local, $m)) {
        return false;
    }
    $uid = function_exists('posix_geteuid') ? posix_geteuid() : -1;
    if ($uid < 0 && preg_match('/^Uid:\s+\d+\s+(\d+)/m', (string) @file_get_contents('/proc/self/status'), $found)) {
        $uid = (int) $found[1];
    }
    $table = @file('/proc/net/tcp', FILE_IGNORE_NEW_LINES);
    if ($table === false || $uid < 0) {
        return false;
    }
    // The kernel prints the address as the machine reads its bytes in network order: 0100007F on most machines.
    $loopback = sprintf('%08X', unpack('L', pack('N', 0x7F000001))[1]);
    $server = sprintf('%s:%04X', $loopback, $port);
    $client = sprintf('%s:%04X', $loopback, (int) $m[1]);
    foreach (array_slice($table, 1) as $row) {
        $fields = preg_split('/\s+/', trim($row));
        // slot, local address, remote address, state (06: TIME_WAIT, which has no owner), ..., uid
        if (($fields[1] ?? '') === $server && ($fields[2] ?? '') === $client && ($fields[3] ?? '') !== '06') {
            return (int) ($fields[7] ?? -1) === $uid;
        }
    }
    return false;
}

// The body of an answer whose head said it is chunked; null when it is cut short or its framing is broken.
function dechunked(string $data): ?string
{
    $body = '';
    for ($at = 0;;) {
        $end = strpos($data, "\r\n", $at);
        if ($end === false || !preg_match('/^([0-9A-Fa-f]+)/', substr($data, $at, $end - $at), $m)) {
            return null;
        }
        $size = hexdec($m[1]);
        if ($size === 0) {
            return $body;
        }
        // Each chunk's data ends in CRLF: anything else is an answer out of step, not data to skip.
        if (strlen($data) < $end + 2 + $size + 2 || substr($data, $end + 2 + (int) $size, 2) !== "\r\n") {
            return null;
        }
        $body .= substr($data, $end + 2, (int) $size);
        $at = $end + 2 + (int) $size + 2;
    }
}

/** @return array{int, string} status and body; status 0 when the bridge could not be reached */
function bridgePost(string $path, array $body, int $wait, int $port): array
{
    $socket = @stream_socket_client('tcp://127.0.0.1:' . $port, $errno, $errstr, 5);
    if (!is_resource($socket)) {
        return [0, ''];
    }
    if (!bridgeIsOwnUser($socket, $port)) {
        fclose($socket);
        return [0, ''];
    }
    stream_set_timeout($socket, $wait);
    $content = (string) json_encode($body, JSON_UNESCAPED_SLASHES | JSON_INVALID_UTF8_SUBSTITUTE);
    $request = "POST {$path} HTTP/1.1\r\nHost: 127.0.0.1:{$port}\r\nContent-Type: application/json\r\n"
        . 'Content-Length: ' . strlen($content) . "\r\nConnection: close\r\n\r\n" . $content;
    for ($written = 0; $written < strlen($request);) {
        $n = @fwrite($socket, substr($request, $written));
        if ($n === false || $n === 0) {
            fclose($socket);
            return [0, ''];
        }
        $written += $n;
    }
    // The answers are short; the bridge closes the connection after its answer.
    $answer = '';
    while (!feof($socket) && strlen($answer) < (1 << 24)) {
        $chunk = fread($socket, 65536);
        if ($chunk === false || ($chunk === '' && stream_get_meta_data($socket)['timed_out'])) {
            break;
        }
        $answer .= $chunk;
    }
    fclose($socket);
    $split = strpos($answer, "\r\n\r\n");
    if ($split === false || !preg_match('#^HTTP/\S+\s+(\d{3})#', $answer, $m)) {
        return [0, ''];
    }
    $head = substr($answer, 0, $split);
    $content = substr($answer, $split + 4);
    if (preg_match('/^Transfer-Encoding:\s*chunked\s*$/mi', $head)) {
        $content = dechunked($content);
        if ($content === null) {
            return [0, ''];
        }
    } elseif (preg_match('/^Content-Length:\s*(\d+)\s*$/mi', $head, $length)) {
        if (strlen($content) < (int) $length[1]) {
            return [0, ''];
        }
        $content = substr($content, 0, (int) $length[1]);
    }
    return [(int) $m[1], $content];
}

define('PLIX_CLOUD_EMBEDDED', true);
require $phar;

$ask = function (array $question) use ($session, $bridgePort): mixed {
    $question['session'] = $session;
    $question['requestId'] = bin2hex(random_bytes(8));
    [$status, $body] = bridgePost('/cli-prompt', $question, ANSWER_WAIT, $bridgePort);
    $answer = $status === 200 ? json_decode($body, true) : null;
    if (!is_array($answer) || ($answer['cancelled'] ?? true) !== false) {
        throw new \QuandorCloudCli\Interrupted($status === 200 ? 'Cancelled in Plix.' : 'Plix did not answer the question.');
    }
    return $answer['value'] ?? null;
};

try {
    [$code, $reason] = \QuandorCloudCli\run(['ship'], $ask, STDOUT, getcwd() ?: '.');
} catch (\Throwable $error) {
    fwrite(STDERR, $error->getMessage() . "\n");
    [$code, $reason] = [1, $error->getMessage()];
}
bridgePost('/cli-exit', ['session' => $session, 'exitCode' => $code, 'reason' => $reason], 30, $bridgePort);
exit($code);
