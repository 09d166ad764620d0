<?php
// Our stand-in for the cloud service's command-line tool, packed as cloud.phar. `ship` deploys the folder it runs
// in as a terminal tool would show it: spinner lines redrawn in place, JSON events, framed messages, then a
// "shipped:" line or a "Deployment failed:" one. Its questions go to the prompter it is given: the terminal when
// run on its own, the application's prompt bridge when our runner embeds it. API tokens come from
// ~/.config/cloud/config.json ("api_tokens").
declare(strict_types=1);

namespace QuandorCloudCli;

const FRAMES = ['⠋', '⠙', '⠹', '⠸', '⠼', '⠴', '⠦', '⠧', '⠇', '⠏'];

final class Interrupted extends \RuntimeException {}

final class Ship
{
    private ?string $failure = null;

    /** @param callable(array): mixed $ask  the answer, or throws Interrupted when the question was cancelled */
    public function __construct(private $ask, private $out, private string $folder) {}

    /** What the last failure printed, as one line. */
    public function failure(): ?string
    {
        return $this->failure;
    }

    public function run(): int
    {
        $this->spin('Fetching token...');
        $tokens = $this->tokens();
        if ($tokens === []) {
            return $this->fail('No API token found.', 'Connect a Quandor Cloud account, then ship again.');
        }
        $this->spin('Checking for existing application');
        $this->spin('Fetching regions');
        $region = ($this->ask)([
            'promptType' => 'select',
            'label' => "\e[1mWhich region should the application run in?\e[0m",
            'options' => [['value' => 'eu-central', 'label' => 'Frankfurt'], ['value' => 'us-east', 'label' => 'Virginia']],
            'default' => 'eu-central',
        ]);
        $name = (string) ($this->ask)([
            'promptType' => 'text',
            'label' => 'Application name',
            'placeholder' => 'my-app',
            'default' => basename($this->folder),
        ]);
        $name = strtolower(trim(preg_replace('/[^A-Za-z0-9-]+/', '-', $name) ?? '', '-'));
        if ($name === '') {
            return $this->fail('The application needs a name.', 'Use letters, digits and dashes.');
        }
        $confirmed = ($this->ask)([
            'promptType' => 'confirm',
            'label' => "Ship {$name} to {$region} now?",
            'yes' => 'Ship',
            'no' => 'Not now',
            'default' => true,
        ]);
        if ($confirmed !== true) {
            throw new Interrupted('Deployment not confirmed.');
        }
        $this->spin('Creating application');
        $this->spin('Updating environment');
        $this->event(['event' => 'deployment', 'status' => 'pending', 'application' => $name, 'region' => $region]);
        $steps = ['0:01' => 'Build running', '0:02' => 'Build succeeded', '0:03' => 'Deployment running'];
        foreach ($steps as $elapsed => $status) {
            $this->spin("{$elapsed} {$status}");
        }
        if (str_contains($name, 'fail')) {
            $this->event(['event' => 'deployment', 'status' => 'failed']);
            return $this->fail('Build step "composer install" exited with 1.', 'Your requirements could not be resolved.');
        }
        $this->spin('0:04 Deployment succeeded');
        $this->event(['event' => 'deployment', 'status' => 'succeeded']);
        $this->write("\e[2K\r\e[32m✔\e[0m Deployment completed in 0:04\n");
        $this->write("shipped: https://{$name}.{$region}.quandor.cloud\n");
        return 0;
    }

    /** @return list<string> */
    private function tokens(): array
    {
        $home = getenv('HOME') ?: (posix_getpwuid(posix_geteuid())['dir'] ?? '');
        $config = json_decode((string) @file_get_contents($home . '/.config/cloud/config.json'), true);
        $tokens = is_array($config) && is_array($config['api_tokens'] ?? null) ? $config['api_tokens'] : [];
        return array_values(array_filter($tokens, fn ($token) => is_string($token) && $token !== ''));
    }

    private function spin(string $text): void
    {
        static $frame = 0;
        // Two frames of the same line, the second drawn over the first, as a live spinner leaves them.
        for ($i = 0; $i < 2; $i++) {
            $this->write("\r\e[2K\e[36m" . FRAMES[$frame++ % count(FRAMES)] . "\e[0m {$text}");
        }
        $this->write("\n");
    }

    private function event(array $event): void
    {
        $this->write(json_encode($event, JSON_UNESCAPED_SLASHES) . "\n");
    }

    private function fail(string $reason, string $detail): int
    {
        $this->failure = "{$reason} {$detail}";
        $this->write("╭─────────────────────────────────────────╮\n");
        $this->write("\e[31m✘ Deployment failed:\e[0m {$reason}\n");
        $this->write("│ {$detail}\n");
        $this->write("╰─────────────────────────────────────────╯\n");
        return 1;
    }

    private function write(string $text): void
    {
        fwrite($this->out, $text);
        fflush($this->out);
    }
}

/**
 * Runs a command; the exit code and, for a failure or an interruption, the reason.
 * @param list<string> $arguments
 * @return array{int, ?string}
 */
function run(array $arguments, callable $ask, $out, string $folder): array
{
    if (($arguments[0] ?? '') !== 'ship') {
        fwrite(STDERR, "usage: cloud ship\n");
        return [64, 'unknown command'];
    }
    try {
        $ship = new Ship($ask, $out, $folder);
        $code = $ship->run();
        return [$code, $code === 0 ? null : $ship->failure()];
    } catch (Interrupted $interrupted) {
        fwrite($out, "\n" . $interrupted->getMessage() . "\n");
        return [130, $interrupted->getMessage()];
    }
}

// Questions on the terminal when run on its own.
function terminalPrompt(array $question): mixed
{
    $label = preg_replace('/\e\[[0-9;?]*[ -\/]*[@-~]/', '', (string) ($question['label'] ?? ''));
    $options = $question['options'] ?? [];
    foreach ($options as $index => $option) {
        fwrite(STDOUT, sprintf("  %d) %s\n", $index + 1, $option['label']));
    }
    fwrite(STDOUT, $label . ' ');
    $line = fgets(STDIN);
    if ($line === false) {
        throw new Interrupted('Input ended.');
    }
    $line = trim($line);
    if ($line === '') {
        return $question['default'] ?? null;
    }
    return match ($question['promptType']) {
        'confirm' => in_array(strtolower($line), ['y', 'yes'], true),
        'select' => $options[(int) $line - 1]['value'] ?? $question['default'] ?? null,
        default => $line,
    };
}

if (!defined('PLIX_CLOUD_EMBEDDED')) {
    [$code] = run(array_slice($argv, 1), __NAMESPACE__ . '\terminalPrompt', STDOUT, getcwd() ?: '.');
    exit($code);
}
