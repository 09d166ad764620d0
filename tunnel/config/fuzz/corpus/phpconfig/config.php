<?php
return [
  "a" => "x $b {$c['k']}",
  0x1F => <<<E
    t
    E,
  (int) 1.5e3,
];
