<?php
/** d */
$x = <<<'N'
  raw\n
  N;
// c ?>
html