<?php
namespace App;
use Ravlin\Client\Logger\Plugins\BasePlugin as Base;
class P extends Base { function f() { $s = "{$a["x"]}"; } }
