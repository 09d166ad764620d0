<?php switch ($x) { case 1: class A {} } $h = <<<EOT
{$y} class B
EOT;
#[Attr] final class C {} __halt_compiler();