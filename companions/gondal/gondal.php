<?php
// gondal: evaluates a PHP snippet inside a project's application, the way the framework's interactive shell does,
// and prints one JSON object describing the outcome.
//
//   gondal.phar cli data=<snippet file> project=<project folder> [--collisionGlobal=true]
//
// Success: exit status 0 and {"type", "result", "value", "output", "time"} on standard output: the debug type of
// the snippet's value, its printed form, its JSON form (null when it has none), what the snippet echoed, and the
// run time in milliseconds. The value is that of a `return`, else of the snippet's last expression. A snippet
// that throws, or exits, ends with what it echoed on standard output, the error on standard error, and a non-zero
// status (255 for an uncaught throwable, as PHP itself).
declare(strict_types=1);

function gondal_usage(string $problem, int $status = 64): never
{
    fwrite(STDERR, "gondal: $problem\nusage: gondal.phar cli data=<snippet file> project=<project folder> [--collisionGlobal=true]\n");
    exit($status);
}

/** @return array<string, string> */
function gondal_options(array $arguments): array
{
    if (($arguments[0] ?? '') !== 'cli') gondal_usage('the only command is "cli"');
    $options = [];
    foreach (array_slice($arguments, 1) as $argument) {
        $flag = str_starts_with($argument, '--');
        [$key, $value] = array_pad(explode('=', $flag ? substr($argument, 2) : $argument, 2), 2, $flag ? 'true' : '');
        $options[$key] = $value;
    }
    return $options;
}

// The code without an opening tag of its own.
function gondal_source(string $code): string
{
    $code = ltrim($code);
    if (str_starts_with($code, '<?php')) return substr($code, 5);
    if (str_starts_with($code, '<?')) return substr($code, 2);
    return $code;
}

// [statements before the last one, the last statement] when the last one can stand as an expression.
function gondal_split(string $code): ?array
{
    $tokens = @token_get_all('<?php ' . $code);
    array_shift($tokens);
    $depth = 0;
    $end = 0;       // byte offset in $code after the last complete top-level statement
    $offset = 0;
    foreach ($tokens as $token) {
        $text = is_array($token) ? $token[1] : $token;
        $offset += strlen($text);
        if ($text === '(' || $text === '[' || $text === '{' || (is_array($token) && in_array($token[0], [T_CURLY_OPEN, T_DOLLAR_OPEN_CURLY_BRACES], true))) {
            $depth++;
        } elseif ($text === ')' || $text === ']' || $text === '}') {
            $depth--;
            if ($depth === 0 && $text === '}') $end = $offset;
        } elseif ($depth === 0 && $text === ';') {
            $end = $offset;
        }
    }
    $last = trim(substr($code, $end));
    if ($last === '') {
        // The snippet ends with a semicolon: its last statement is the one before it.
        $body = rtrim(rtrim($code), ';');
        if ($body === rtrim($code)) return null;
        $split = gondal_split($body);
        return $split;
    }
    $first = @token_get_all('<?php ' . $last)[1] ?? null;
    $statements = [T_ECHO, T_PRINT, T_RETURN, T_IF, T_FOR, T_FOREACH, T_WHILE, T_DO, T_SWITCH, T_FUNCTION, T_CLASS, T_INTERFACE,
                   T_TRAIT, T_ENUM, T_TRY, T_UNSET, T_GLOBAL, T_STATIC, T_NAMESPACE, T_USE, T_ABSTRACT, T_FINAL, T_CONST, T_DECLARE,
                   T_GOTO, T_BREAK, T_CONTINUE, T_INLINE_HTML];
    if (is_array($first) && in_array($first[0], $statements, true)) return null;
    return [substr($code, 0, $end), $last];
}

function gondal_printed(mixed $value): string
{
    if (is_array($value) || is_object($value)) return rtrim(print_r($value, true));
    if (is_resource($value)) return get_debug_type($value);
    return var_export($value, true);
}

function gondal_json(mixed $value): mixed
{
    $text = json_encode($value, JSON_PARTIAL_OUTPUT_ON_ERROR | JSON_INVALID_UTF8_SUBSTITUTE | JSON_PRESERVE_ZERO_FRACTION);
    return $text === false ? null : json_decode($text, false);
}

$options = gondal_options(array_slice($argv, 1));
$data = $options['data'] ?? gondal_usage('data= names no snippet file');
$project = $options['project'] ?? getcwd();
$code = @file_get_contents($data);
if ($code === false) gondal_usage("the snippet file $data cannot be read", 66);
if (!is_dir($project)) gondal_usage("the project folder $project does not exist", 66);

ini_set('display_errors', 'stderr');
if (($options['collisionGlobal'] ?? 'false') === 'true') {
    // Uncaught throwables of the snippet and of the application are reported the same way, whoever throws them.
    set_exception_handler(static function (Throwable $error): void {
        fwrite(STDERR, sprintf("%s: %s in %s:%d\n", get_class($error), $error->getMessage(), $error->getFile(), $error->getLine()));
        exit(255);
    });
}

// The project's application, as its own entry points boot it.
chdir($project);
if (is_file("$project/vendor/autoload.php")) require "$project/vendor/autoload.php";
$app = null;
if (is_file("$project/bootstrap/app.php")) {
    $app = require "$project/bootstrap/app.php";
    if (is_object($app) && method_exists($app, 'boot')) $app->boot();
}

$gondal_source = gondal_source($code);
$gondal_started = hrtime(true);
ob_start();
$gondal_value = (static function (string $gondal_source) use ($app): mixed {
    if (trim($gondal_source) === '') return null;
    $split = gondal_split($gondal_source);
    if ($split !== null) {
        try {
            return eval($split[0] . "\nreturn (" . $split[1] . ");");
        } catch (ParseError) {
            // Not an expression after all: the snippet runs as it stands.
        }
    }
    return eval($gondal_source);
})($gondal_source);
$gondal_output = ob_get_clean();

echo json_encode([
    'type' => get_debug_type($gondal_value),
    'result' => gondal_printed($gondal_value),
    'value' => gondal_json($gondal_value),
    'output' => $gondal_output,
    'time' => round((hrtime(true) - $gondal_started) / 1e6, 3),
], JSON_INVALID_UTF8_SUBSTITUTE | JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE | JSON_PARTIAL_OUTPUT_ON_ERROR), "\n";
