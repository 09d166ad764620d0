<?php
// The site router: every request for <name>.<tld> that has no web-server file of its own comes here and is
// handed to the folder <name> in one of the site tool's parked folders (config/tessik/config.json, "paths").

function plix_not_found(string $message): void
{
    http_response_code(404);
    header('Content-Type: text/html; charset=utf-8');
    echo '<!DOCTYPE html><html><head><title>404 - Not Found</title></head><body><h1>404 - Not Found</h1><p>',
        htmlspecialchars($message), '</p></body></html>';
    exit;
}

$home = $_SERVER['PLIX_HOME_PATH'] ?? '';
$config = json_decode((string) @file_get_contents($home . '/config/tessik/config.json'), true);
if (!is_array($config)) {
    plix_not_found('The site configuration of Plix cannot be read.');
}
$tld = '.' . ($config['tld'] ?? 'test');

$host = strtolower(preg_replace('/:\d+$/', '', $_SERVER['HTTP_HOST'] ?? ''));
$name = str_ends_with($host, $tld) ? substr($host, 0, -strlen($tld)) : $host;
// www.blog.test and blog.test are the same site.
$candidates = array_unique([$name, substr($name, (int) strrpos('.' . $name, '.'))]);

// The folder of a parked folder that serves the lower-case name: the folder of that name, else the one with
// capitals Plix chose for it and wrote with the site map, so that the router serves what every lookup of Plix's
// names (BlogApp at blogapp.test, of two spellings always the same one) by one rule.
function plix_site_folder(string $parked, string $name): ?string
{
    if (is_dir($parked . '/' . $name)) {
        return $parked . '/' . $name;
    }
    static $choices = null;
    $choices ??= json_decode(
        (string) @file_get_contents($GLOBALS['home'] . '/config/nginx/site-roots/site-folders.json'),
        true
    );
    $entry = is_array($choices) ? ($choices[$parked][$name] ?? null) : null;
    if (!is_string($entry) || $entry === '' || str_contains($entry, '/') || str_starts_with($entry, '.')) {
        return null;
    }
    return is_dir($parked . '/' . $entry) ? $parked . '/' . $entry : null;
}

$siteRoot = null;
foreach ((array) ($config['paths'] ?? []) as $parked) {
    foreach ($candidates as $candidate) {
        if ($candidate === '' || str_contains($candidate, '/') || str_starts_with($candidate, '.')) {
            continue;
        }
        $folder = plix_site_folder(rtrim((string) $parked, '/'), $candidate);
        if ($folder !== null) {
            $siteRoot = realpath($folder);
            break 2;
        }
    }
}
if ($siteRoot === null || $siteRoot === false) {
    plix_not_found('No site is set up for ' . $host . '.');
}

// Compared by its real path, so that a public/ that is a symbolic link serves its files too.
$docRoot = is_dir($siteRoot . '/public') ? realpath($siteRoot . '/public') : $siteRoot;
$uri = rawurldecode((string) parse_url($_SERVER['REQUEST_URI'] ?? '/', PHP_URL_PATH));
if (str_contains($uri, "\0")) {
    plix_not_found('No such file on ' . $host . '.');
}
$target = realpath($docRoot . $uri);
$inside = $target !== false && ($target === $docRoot || str_starts_with($target, $docRoot . '/'));
// Hidden files and folders (.env, .git) are never sent; .well-known is public by convention.
$hidden = fn (string $path) => preg_match('~/\.(?!well-known(/|$))~', $path) === 1;
if ($inside && $hidden(substr($target, strlen($docRoot)))) {
    plix_not_found('No such file on ' . $host . '.');
}
// A link below the document root into the site's own folder (a framework's public/storage to storage/app/public)
// serves the files it leads to; a link that leaves the site's folder serves nothing. No part of the path asked for
// is hidden, which also keeps out a ".." (it would climb from where the link leads), nor of the file's real path
// below the site's folder.
$linked = !$inside && $target !== false && str_starts_with($target, $siteRoot . '/') && !$hidden($uri)
    && !$hidden(substr($target, strlen($siteRoot)));
// PHP files run or are not sent, whatever the letter case of their extension.
$isPhp = ($inside || $linked) && preg_match('/\.(php\d?|phtml|phar)$/i', $target);

// Static files go back to the web server, which sends them itself. Code reached through a link is not run.
if (($inside || $linked) && is_file($target) && !$isPhp) {
    header('X-Accel-Redirect: /plix-static-files' . implode('/', array_map('rawurlencode', explode('/', $target))));
    // No type of ours: the web server sets the file's own.
    header('Content-Type:');
    exit;
}

$script = null;
if ($inside && is_file($target) && preg_match('/\.php$/i', $target)) {
    $script = $target;
} elseif ($inside && is_file($target . '/index.php')) {
    $script = $target . '/index.php';
} elseif (is_file($docRoot . '/index.php')) {
    $script = $docRoot . '/index.php';
}
if ($script === null) {
    plix_not_found('The site ' . $host . ' has no index.php.');
}

$_SERVER['SCRIPT_FILENAME'] = $script;
$_SERVER['SCRIPT_NAME'] = substr($script, strlen($docRoot));
$_SERVER['PHP_SELF'] = $_SERVER['SCRIPT_NAME'];
$_SERVER['DOCUMENT_ROOT'] = $docRoot;
unset($_SERVER['PLIX_HOME_PATH']);
chdir(dirname($script));
// The run's recording was set up before the site was known: now it can watch the site's application.
if (!(function_exists('plix_site_chosen') && plix_site_chosen($docRoot)) && class_exists('PlixDumpLoader', false)) {
    PlixDumpLoader::siteChosen($docRoot);
}
require $script;
