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

// Whether the listener on the bridge's port belongs to this user, as the kernel lists it: another account that
// took the port while Plix was not running must neither read the questions nor answer them.
function bridgeIsOwnUser(int $port): bool
{
    $table = @file('/proc/net/tcp', FILE_IGNORE_NEW_LINES);
    if ($table === false) {
        return false;
    }
    $local = sprintf('0100007F:%04X', $port);
    $uid = function_exists('posix_geteuid') ? posix_geteuid() : -1;
    if ($uid < 0 && preg_match('/^Uid:\s+\d+\s+(\d+)/m', (string) @file_get_contents('/proc/self/status'), $m)) {
        $uid = (int) $m[1];
    }
    foreach (array_slice($table, 1) as $row) {
        $fields = preg_split('/\s+/', trim($row));
        // local address, remote address, state (0A: listening), ..., uid
        if (($fields[1] ?? '') === $local && ($fields[3] ?? '') === '0A') {
            return (int) ($fields[7] ?? -1) === $uid;
        }
    }
    return false;
}

/** @return array{int, string} status and body; status 0 when the bridge could not be reached */
function bridgePost(string $url, array $body, int $wait, int $port): array
{
    if (!bridgeIsOwnUser($port)) {
        return [0, ''];
    }
    $context = stream_context_create(['http' => [
        'method' => 'POST',
        'header' => "Content-Type: application/json\r\nConnection: close\r\n",
        'content' => json_encode($body, JSON_UNESCAPED_SLASHES | JSON_INVALID_UTF8_SUBSTITUTE),
        'timeout' => $wait,
        'ignore_errors' => true,
        'proxy' => '',
    ]]);
    $answer = @file_get_contents($url, false, $context);
    $status = 0;
    foreach ($http_response_header ?? [] as $line) {
        if (preg_match('#^HTTP/\S+\s+(\d{3})#', $line, $m)) {
            $status = (int) $m[1];
        }
    }
    return [$status, $answer === false ? '' : $answer];
}

define('PLIX_CLOUD_EMBEDDED', true);
require $phar;

$ask = function (array $question) use ($bridge, $session, $bridgePort): mixed {
    $question['session'] = $session;
    $question['requestId'] = bin2hex(random_bytes(8));
    [$status, $body] = bridgePost($bridge . '/cli-prompt', $question, ANSWER_WAIT, $bridgePort);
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
bridgePost($bridge . '/cli-exit', ['session' => $session, 'exitCode' => $code, 'reason' => $reason], 30, $bridgePort);
exit($code);
