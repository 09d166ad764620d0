<?php
// Packs a one-file stand-in as a PHP archive named like its file: php -d phar.readonly=0 pack.php <source> <archive>.
declare(strict_types=1);

[, $source, $archive] = $argv;
$alias = basename($archive);
$entry = basename($source);
@unlink($archive);
$phar = new Phar($archive . '.tmp.phar', 0, $alias);
$phar->addFile($source, $entry);
$phar->setStub("#!/usr/bin/env php\n<?php\nPhar::mapPhar('$alias');\nrequire 'phar://$alias/$entry';\n__HALT_COMPILER();\n");
unset($phar);
rename($archive . '.tmp.phar', $archive) || exit(1);
chmod($archive, 0755);
