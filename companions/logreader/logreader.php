<?php
// The log reader of Plix: lists a site's log files, reads pages of parsed entries newest first and tells which
// sites have logs. Commands: read-logs sitePath=…, read-log sitePath=… logFile=… page=… perPage=… query=… levels=…,
// check-for-logs sites={"name":"path",…}. Every reply is one JSON value on standard output; PHP's own notices go
// to standard error so that they never spoil a reply.

ini_set('display_errors', 'stderr');

const LOG_FOLDER = 'storage/logs';
// Files are read from the end in chunks of this size, so a large log is never held whole.
const CHUNK_BYTES = 1048576;
// Text before an entry's header is kept up to this size; a longer entry is cut.
const MAX_ENTRY_BYTES = 4194304;
const HEADER_PATTERN = '/^\[(\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}[^\]]*)\]/m';

function reply($value): void
{
    echo json_encode($value, JSON_UNESCAPED_SLASHES | JSON_INVALID_UTF8_SUBSTITUTE | JSON_PRESERVE_ZERO_FRACTION), "\n";
}

function arguments(array $argv): array
{
    $named = [];
    foreach (array_slice($argv, 2) as $argument) {
        $equals = strpos($argument, '=');
        if ($equals === false) continue;
        $named[substr($argument, 0, $equals)] = substr($argument, $equals + 1);
    }
    return $named;
}

// The site's log files: regular files ending in .log in its log folder whose real path stays inside the site.
function logFiles(string $sitePath): array
{
    $site = realpath($sitePath);
    if ($site === false || !is_dir($site)) return [];
    $folder = $site . '/' . LOG_FOLDER;
    if (!is_dir($folder)) return [];
    $realFolder = realpath($folder);
    if ($realFolder === false || !str_starts_with($realFolder . '/', $site . '/')) return [];
    $names = @scandir($realFolder);
    if ($names === false) return [];
    $files = [];
    foreach ($names as $name) {
        if (!str_ends_with($name, '.log')) continue;
        $real = realpath($realFolder . '/' . $name);
        if ($real === false || !is_file($real) || !str_starts_with($real, $site . '/')) continue;
        $files[] = [
            'id' => $name,
            'name' => $name,
            'path' => $realFolder . '/' . $name,
            'size' => filesize($real) / 1048576,
        ];
    }
    usort($files, fn($a, $b) => strcmp($a['name'], $b['name']));
    return $files;
}

// Calls $each with the raw text of every entry of the file, newest first, until it returns false.
function eachEntryFromEnd(string $path, callable $each): void
{
    $handle = @fopen($path, 'rb');
    if ($handle === false) return;
    $position = filesize($path);
    $carry = '';
    while ($position > 0) {
        $length = min(CHUNK_BYTES, $position);
        $position -= $length;
        fseek($handle, $position);
        $buffer = fread($handle, $length) . $carry;
        // A chunk that does not start the file may start inside a line: that line waits for the next chunk.
        $head = '';
        if ($position > 0) {
            $cut = strpos($buffer, "\n");
            if ($cut === false) {
                $carry = substr($buffer, 0, MAX_ENTRY_BYTES);
                continue;
            }
            $head = substr($buffer, 0, $cut + 1);
            $buffer = substr($buffer, $cut + 1);
        }
        preg_match_all(HEADER_PATTERN, $buffer, $matches, PREG_OFFSET_CAPTURE);
        $starts = array_column($matches[0], 1);
        if (!$starts) {
            $carry = substr($head . $buffer, 0, MAX_ENTRY_BYTES);
            continue;
        }
        $end = strlen($buffer);
        for ($i = count($starts) - 1; $i >= 0; $i--) {
            if ($each(substr($buffer, $starts[$i], $end - $starts[$i])) === false) {
                fclose($handle);
                return;
            }
            $end = $starts[$i];
        }
        $carry = substr($head . substr($buffer, 0, $starts[0]), 0, MAX_ENTRY_BYTES);
    }
    fclose($handle);
}

// The date and level of an entry's header line; the level is empty when the header names none.
function entryHeader(string $text): array
{
    if (!preg_match('/^\[([^\]]+)\]\s*(?:[\w.-]+\.)?([A-Za-z]+)?:?\s?/', $text, $m)) return ['', '', 0];
    return [$m[1], $m[2] ?? '', strlen($m[0])];
}

function formattedDatetime(string $raw): string
{
    $text = str_replace('T', ' ', substr($raw, 0, 19));
    return preg_match('/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/', $text) ? $text : $raw;
}

// Splits the text after the header into message and context: the context is the JSON value at the end, found at
// the first " {" or " [" from which the rest decodes (line breaks inside its strings included).
function parseEntry(string $text): array
{
    [$date, $level, $headerLength] = entryHeader($text);
    $body = rtrim(substr($text, $headerLength), "\r\n");
    $message = $body;
    $context = null;
    $offset = 0;
    while (preg_match('/ [\{\[]/', $body, $m, PREG_OFFSET_CAPTURE, $offset)) {
        $at = $m[0][1];
        $candidate = substr($body, $at + 1);
        $decoded = json_decode($candidate, true, 512, JSON_INVALID_UTF8_SUBSTITUTE);
        if ($decoded === null) {
            $decoded = json_decode(str_replace(["\r", "\n"], ['\r', '\n'], $candidate), true, 512, JSON_INVALID_UTF8_SUBSTITUTE);
        }
        if ($decoded !== null && is_array($decoded)) {
            $message = substr($body, 0, $at);
            $context = $decoded;
            // An exception with its trace is shown as the text it is.
            if (count($decoded) === 1 && isset($decoded['exception']) && is_string($decoded['exception'])) {
                $context = $decoded['exception'];
            }
            break;
        }
        $offset = $at + 1;
    }
    // A trailing "[]" (an empty extra) is no part of the message.
    $message = preg_replace('/ \[\]$/', '', rtrim($message));
    return [
        'level' => $level,
        'formattedDatetime' => formattedDatetime($date),
        'message' => $message,
        'context' => $context,
    ];
}

function readLog(array $args): array
{
    $sitePath = $args['sitePath'] ?? '';
    $id = $args['logFile'] ?? '';
    $page = max(1, (int)($args['page'] ?? 1));
    $perPage = max(1, (int)($args['perPage'] ?? 100));
    $query = $args['query'] ?? '';
    $levels = array_values(array_filter(explode(',', $args['levels'] ?? ''), fn($l) => $l !== ''));
    $empty = ['logs' => [], 'total' => 0, 'hasNextPage' => false, 'levels' => new stdClass()];
    $file = null;
    foreach (logFiles($sitePath) as $candidate) {
        if ($candidate['id'] === $id) $file = $candidate;
    }
    if ($file === null) return $empty;

    $skip = ($page - 1) * $perPage;
    $total = 0;
    $counts = [];
    $logs = [];
    eachEntryFromEnd($file['path'], function (string $text) use ($query, $levels, $skip, $perPage, &$total, &$counts, &$logs) {
        if ($query !== '' && stripos($text, $query) === false) return true;
        $level = entryHeader($text)[1];
        $counts[$level] = ($counts[$level] ?? 0) + 1;
        if ($levels && !in_array($level, $levels, true)) return true;
        $total++;
        if ($total > $skip && count($logs) < $perPage) $logs[] = parseEntry($text);
        return true;
    });
    $levelReply = (object)array_map(fn($count) => ['count' => $count], $counts);
    return ['logs' => $logs, 'total' => $total, 'hasNextPage' => $total > $page * $perPage, 'levels' => $levelReply];
}

function checkForLogs(array $args): stdClass
{
    $sites = json_decode($args['sites'] ?? '', true);
    $found = new stdClass();
    if (!is_array($sites)) return $found;
    foreach ($sites as $name => $path) {
        if (is_string($path) && logFiles($path)) $found->{(string)$name} = true;
    }
    return $found;
}

$args = arguments($argv);
switch ($argv[1] ?? '') {
    case 'read-logs':
        reply(logFiles($args['sitePath'] ?? ''));
        break;
    case 'read-log':
        reply(readLog($args));
        break;
    case 'check-for-logs':
        reply(checkForLogs($args));
        break;
    default:
        fwrite(STDERR, "Usage: logs.phar read-logs|read-log|check-for-logs name=value…\n");
        exit(2);
}
