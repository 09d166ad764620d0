<?php
// Packs the stand-in cloud CLI as a PHP archive: php -d phar.readonly=0 pack.php <source> <archive>.
declare(strict_types=1);

[, $source, $archive] = $argv;
@unlink($archive);
$phar = new Phar($archive . '.tmp.phar', 0, 'cloud.phar');
$phar->addFile($source, 'cloud.php');
$phar->setStub("#!/usr/bin/env php\n<?php\nPhar::mapPhar('cloud.phar');\nrequire 'phar://cloud.phar/cloud.php';\n__HALT_COMPILER();\n");
unset($phar);
rename($archive . '.tmp.phar', $archive) || exit(1);
chmod($archive, 0755);
