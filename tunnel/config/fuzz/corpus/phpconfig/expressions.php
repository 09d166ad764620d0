<?php
declare(strict_types=1);
namespace App;
use Vendor\Pkg as P;
use function Foo\{bar, baz};
$host = env('HOST', 'localhost') ?? 'x';
$port = (int) getenv('PORT') ?: 8080;
$list = [...[1, 2], 'k' => $_ENV['K'] ?? null, -'5', +1.5e3, 0x1F, 0b11, 0o17, 1_000];
return [
    'a' => "interp {$host} and $list[0] ${port}",
    'b' => <<<EOT
      heredoc $host
      EOT,
    'c' => match ($port) { 1, 2 => 'x', default => 'y' },
    'd' => new P\Thing(1, name: 'n', ...$list),
    'e' => fn(int|string $x = 1): ?int => $x,
    'f' => static function (&$a) use ($host): array { return [$a]; },
    'g' => isset($list['k'], $host) ? P::class : \Foo::BAR,
    'h' => $list['k']['x'] ?? (1 ? 2 : 3) ? 4 : 5,
    'i' => (string) true . (bool) '0' . (float) '1.5abc',
];
